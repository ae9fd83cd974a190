// The notification table of tavikctl: every name the driver posts, with a
// reader of the state it announces.
#include "notifications.h"

#include <strings.h>

#include <cstdio>

#include "format.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavikctl {

namespace {

constexpr const char* kRadio = "-{7049499B-0480-44f9-BF71-4AE91FA0443C}";
constexpr const char* kPhone = "-{AE47AD94-3790-40b7-A0D2-AF478F233104}";
constexpr const char* kSystem = "-{20E33C37-C776-40ad-9AB0-D80BD031DB13}";

std::string Num(const char* label, long v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%s %ld", label, v);
  return buf;
}

std::string Nothing(uint32_t) { return ""; }

std::string Presets() {
  std::string s = "presets";
  const uint32_t band = Radio_GetCurrentBand();
  for (uint32_t n = 1; n <= 18; ++n) {
    char buf[32];
    uint32_t f = Radio_GetPresetFreq(n);
    if (band == 2)
      snprintf(buf, sizeof buf, " %u", f);
    else
      snprintf(buf, sizeof buf, " %u.%02u", f / 100, f % 100);
    s += buf;
  }
  return s;
}

std::string AfList() {
  const uint8_t* af = API_RadioAFFreq();
  std::string s = "AF list:";
  const unsigned count = af[20] > 20 ? 20 : af[20];
  if (count == 0) return s + " empty";
  for (unsigned i = 0; i < count; ++i) {
    // RDS AF codes: 1 is 87.6 MHz, in steps of 0.1 MHz.
    const unsigned f = 8750 + 10u * af[i];
    char buf[24];
    snprintf(buf, sizeof buf, " %u.%u", f / 100, (f % 100) / 10);
    s += buf;
  }
  return s;
}

std::string Tuned() {
  char buf[96];
  snprintf(buf, sizeof buf, "frequency %s, preset %u", CurrentFrequency().c_str(),
           Radio_GetPresetNum());
  return buf;
}

Notification g_table[] = {
    // radio and RDS
    {"UWM_RADIO_AUTOSEARCH_END", kRadio, [](uint32_t) { return "search ended on " + Tuned(); }},
    {"UWM_RADIO_TUNED_OK", kRadio, Nothing},
    {"UWM_RADIO_AMS_END", kRadio, [](uint32_t) { return "AMS ended on " + Tuned(); }},
    {"UWM_RADIO_NEW_FREQ", kRadio, [](uint32_t) { return Tuned(); }},
    {"UWM_RADIO_BAND", kRadio,
     [](uint32_t) {
       return Num("band", Radio_GetCurrentBand()) + " " + BandName(Radio_GetCurrentBand());
     }},
    {"UWM_RADIO_STEREO_UPDATE", kRadio,
     [](uint32_t) { return Num("stereo indicator", Radio_GetStereoMsg()); }},
    {"UWM_RADIO_LODX_MOD", kRadio,
     [](uint32_t) { return Num("local (sensitivity)", Radio_GetSearchLevel()); }},
    {"UWM_RADIO_PTY_SEARCH_END", kRadio,
     [](uint32_t) { return "PTY search ended on " + Tuned() + Num(", PTY", Rds_GetPTYMsg()); }},
    {"UWM_RADIO_NEW_PS", kRadio,
     [](uint32_t) { return "PS name \"" + Utf8(Rds_GetPSdata()) + "\""; }},
    {"UWM_RADIO_NEW_PTY", kRadio, [](uint32_t) { return Num("PTY", Rds_GetPTYMsg()); }},
    {"UWM_RADIO_TP_UPDATE", kRadio, [](uint32_t) { return Num("TP", Rds_GetTPStatus()); }},
    {"UWM_RADIO_TA_UPDATE", kRadio,
     [](uint32_t) {
       return Num("TA switch", Rds_GetTAStatus()) + Num(", announcement", Rds_GetTAmsg());
     }},
    {"UWM_RADIO_AF_UPDATE", kRadio, [](uint32_t) { return Num("AF switch", Rds_GetAFStatus()); }},
    {"UWM_RADIO_EON_UPDATE", kRadio, [](uint32_t) { return Num("EON", Rds_GetEONStatus()); }},
    {"UWM_RADIO_RT_UPDATE", kRadio,
     [](uint32_t) { return "radio text \"" + Utf8(Rds_GetRTStatus()) + "\""; }},
    {"UWM_RADIO_PREFREQ_UPDATE", kRadio, [](uint32_t) { return Presets(); }},
    {"UWM_RADIO_LOC_SEN", kRadio,
     [](uint32_t) {
       return Num("level", API_RadioStationLevel()) + Num(", IFC", API_RadioStationIfc()) +
              Num(", USN", API_RadioStationUsn()) + Num(", WAM", API_RadioStationWam());
     }},
    {"UWM_RADIO_IC_MSG", kRadio, [](uint32_t) { return Num("radio value", API_GetRadioValue(0)); }},
    {"UWM_RADIO_AF_FREQ", kRadio, [](uint32_t) { return AfList(); }},
    // telephone
    {"UWM_BT_DIAL_START", kPhone, Nothing},
    {"UWM_BT_NEW_CALL", kPhone, Nothing},
    // audio, video, keys, system
    {"UWM_AUD_SOUND_READY", kSystem, Nothing},
    {"UMW_AUD_BASS", kSystem, [](uint32_t) { return Num("bass", Aud_GetBass()); }},
    {"UWM_AUD_VOL", kSystem, [](uint32_t) { return Num("volume", Aud_GetVolume()); }},
    {"UWM_AUD_MID", kSystem, [](uint32_t) { return Num("middle", Aud_GetMid()); }},
    {"UWM_AUD_TREBLE", kSystem, [](uint32_t) { return Num("treble", Aud_GetTreble()); }},
    {"UWM_AUD_BALANCE", kSystem, [](uint32_t) { return Num("balance", Aud_GetBalance()); }},
    {"UWM_AUD_FADER", kSystem, [](uint32_t) { return Num("fader", Aud_GetFader()); }},
    {"UWM_AUD_LOUD", kSystem, [](uint32_t) { return Num("loudness", Aud_GetLoud()); }},
    {"UWM_AUD_EQ", kSystem, Nothing},
    {"UWM_AUD_MIXVOL", kSystem, [](uint32_t) { return Num("mix volume", Aud_GetMixVol()); }},
    {"UWM_AUD_SUBWOOF", kSystem, Nothing},
    {"UWM_AUD_MIXACT", kSystem, [](uint32_t) { return Num("mix", Aud_GetMixAct()); }},
    {"UWM_AUD_LOUDC", kSystem, [](uint32_t) { return Num("loudness centre", Aud_GetLoudCFre()); }},
    {"UMW_AUD_BASSC", kSystem, [](uint32_t) { return Num("bass centre", Aud_GetBassCFre()); }},
    {"UWM_AUD_MIDC", kSystem, [](uint32_t) { return Num("middle centre", Aud_GetMiddleCFre()); }},
    {"UWM_AUD_TREBLEC", kSystem,
     [](uint32_t) { return Num("treble centre", Aud_GetTrebleCFre()); }},
    {"UMW_AUD_BASSQ", kSystem, [](uint32_t) { return Num("bass Q", Aud_GetBassQ()); }},
    {"UWM_AUD_MIDQ", kSystem, [](uint32_t) { return Num("middle Q", Aud_GetMiddleQ()); }},
    {"UWM_AUD_MUTE", kSystem, [](uint32_t) { return Num("mute", Api_GetMuteState()); }},
    {"UWM_VID_CONTRAST", kSystem, [](uint32_t) { return Num("contrast", Vid_getContrast()); }},
    {"UWM_VID_BRIGHT", kSystem, [](uint32_t) { return Num("brightness", Vid_GetBright()); }},
    {"UWM_VID_COLOR", kSystem, [](uint32_t) { return Num("colour", Vid_GetColor()); }},
    {"UWM_VID_LIGHTMODE", kSystem, [](uint32_t) { return Num("light mode", Vid_GetLightMode()); }},
    {"UWM_VID_BACKLIGHT", kSystem, Nothing},
    {"UWM_KEY_MUTE", kSystem, [](uint32_t) { return std::string("key: mute"); }},
    {"UMW_KEY_VOL", kSystem, [](uint32_t) { return std::string("key: volume"); }},
    {"UWM_KEY_MODE", kSystem, [](uint32_t) { return std::string("key: mode"); }},
    {"UWM_KEY_PUSHENC", kSystem, [](uint32_t) { return std::string("key: encoder pushed"); }},
    {"UWM_KEY_PLAY", kSystem, [](uint32_t) { return std::string("key: play"); }},
    {"UWM_KEY_STOP", kSystem, [](uint32_t) { return std::string("key: stop"); }},
    {"UWM_KEY_PRE", kSystem, [](uint32_t) { return std::string("key: previous"); }},
    {"UWM_KEY_NEXT", kSystem, [](uint32_t) { return std::string("key: next"); }},
    {"UWM_SYS_INIT_END", kSystem,
     [](uint32_t) { return Num("MCU initialisation ended; initialised", Api_GetSysInitState()); }},
    {"UWM_RDS_TIME_UPDATA", kSystem,
     [](uint32_t) { return "RDS clock " + UtcTime(Api_GetRDSTime()); }},
    {"UWM_MCU_TIME_UPDATA", kSystem,
     [](uint32_t) { return "MCU clock " + UtcTime(Api_GetCurrentTime()); }},
    {"UWM_PAGE_UPDATA", kSystem, [](uint32_t) { return Num("page", Api_GetActivateMode()); }},
    {"UWM_SYS_POWER_DOWN", kSystem, [](uint32_t) { return std::string("MCU powered down"); }},
    {"UWM_SYS_POWER_UP", kSystem, [](uint32_t) { return std::string("MCU powered up"); }},
    {"UWM_SYS_USB", kSystem, [](uint32_t w) { return Num("USB state", w); }},
    {"UWM_SYS_EEPROM", kSystem, [](uint32_t w) { return Num("EEPROM page", w) + " arrived"; }},
};

constexpr size_t kCount = sizeof(g_table) / sizeof(g_table[0]);
static_assert(kCount == 61, "the driver posts 61 notifications");

}  // namespace

bool RegisterNotifications() {
  bool ok = true;
  for (auto& n : g_table) {
    const std::string full = std::string(n.name) + n.family;
    n.id = tavik_register_message(full.c_str());
    ok = ok && n.id != 0;
  }
  return ok;
}

const Notification* FindById(uint32_t id) {
  for (const auto& n : g_table)
    if (n.id == id) return &n;
  return nullptr;
}

const Notification* FindByName(const std::string& name) {
  for (const auto& n : g_table)
    if (strcasecmp(n.name, name.c_str()) == 0) return &n;
  return nullptr;
}

uint32_t IdOf(const char* short_name) {
  const Notification* n = FindByName(short_name);
  return n ? n->id : 0;
}

const Notification* AllNotifications(size_t* count) {
  *count = kCount;
  return g_table;
}

}  // namespace tavikctl

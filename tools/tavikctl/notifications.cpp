// SPDX-License-Identifier: Apache-2.0
// The notification table of tavikctl: every name the driver posts, with a
// reader of the state it announces.
#include "notifications.h"

#include <strings.h>

#include <cstdio>

#include "format.h"
#include "tavik.h"
#include "tavik_notifications.h"
#include "tavik_platform.h"

namespace tavikctl {

namespace {

// A row's short name and registered name, both from the public header.
#define N(short_name) #short_name, TAVIK_NOTIFICATION_NAME(short_name)

// Ties the message ids the driver hands out to names and to a text of the state each one
// announces. RegisterNotifications has to run first, since the lookups by id and IdOf depend on
// the ids it stores in g_table. Most readers ignore the message's parameter and ask the driver's
// getters when they are called, so the text shows the state at that moment, which may be newer
// than the one that caused the message.
std::string Num(const char* label, long v) {
  // The longest label in this table has 37 characters; with a space, a 64-bit number of up to 20
  // characters and the NUL that makes 59 bytes. A longer label would be cut by snprintf, not
  // overflow.
  char buf[64];
  snprintf(buf, sizeof buf, "%s %ld", label, v);
  return buf;
}

// For messages whose name says it all or that have no value to read; the empty text stands for no
// state.
std::string Nothing(uint32_t) { return ""; }

std::string Presets() {
  std::string s = "presets";
  // The band is read once, so all 18 entries are written in the same format even if the band
  // changes during the loop.
  const uint32_t band = Radio_GetCurrentBand();
  for (uint32_t n = 1; n <= 18; ++n) {
    char buf[32];
    uint32_t f = Radio_GetPresetFreq(n);
    // Band 2 holds whole kHz, printed as they are. The other bands count hundredths of a MHz:
    // 10390 becomes "103.90", and %02u keeps the zero in 10005, "100.05".
    if (band == 2)
      snprintf(buf, sizeof buf, " %u", f);
    else
      snprintf(buf, sizeof buf, " %u.%02u", f / 100, f % 100);
    s += buf;
  }
  return s;
}

// Reads an array of up to 20 one-byte codes whose count is stored behind them, at index 20.
std::string AfList() {
  const uint8_t* af = API_RadioAFFreq();
  std::string s = "AF list:";
  // The count comes from the driver's data, so it is capped at 20; a larger one would make the
  // loop read the count byte itself, and bytes beyond it, as codes.
  const unsigned count = af[20] > 20 ? 20 : af[20];
  if (count == 0) return s + " empty";
  for (unsigned i = 0; i < count; ++i) {
    // RDS AF codes: 1 is 87.6 MHz, in steps of 0.1 MHz.
    const unsigned f = 8750 + 10u * af[i];
    char buf[24];
    // f is in hundredths of a MHz and always a multiple of ten, so one decimal loses nothing: code
    // 1 gives 8760 and "87.6", code 204 gives 10790 and "107.9".
    snprintf(buf, sizeof buf, " %u.%u", f / 100, (f % 100) / 10);
    s += buf;
  }
  return s;
}

// Shared by the rows that announce a new station, so that search, AMS and frequency messages word
// it alike.
std::string Tuned() {
  char buf[96];
  snprintf(buf, sizeof buf, "frequency %s, preset %u", CurrentFrequency().c_str(),
           Radio_GetPresetNum());
  return buf;
}

// N fills the first two fields of a row, the short name and the registered one; the function after
// it makes the state text. The table is not const because RegisterNotifications writes the ids
// into it. Row order has no meaning to the lookups, which scan from the top and take the first
// match. The UMW_ spellings must stay as they are, since N passes them on to the header's macro.
Notification g_table[] = {
    // radio and RDS
    {N(UWM_RADIO_AUTOSEARCH_END), [](uint32_t) { return "search ended on " + Tuned(); }},
    {N(UWM_RADIO_TUNED_OK), Nothing},
    {N(UWM_RADIO_AMS_END), [](uint32_t) { return "AMS ended on " + Tuned(); }},
    {N(UWM_RADIO_NEW_FREQ), [](uint32_t) { return Tuned(); }},
    {N(UWM_RADIO_BAND),
     [](uint32_t) {
       return Num("band", Radio_GetCurrentBand()) + " " + BandName(Radio_GetCurrentBand());
     }},
    {N(UWM_RADIO_STEREO_UPDATE),
     [](uint32_t) { return Num("stereo indicator", Radio_GetStereoMsg()); }},
    {N(UWM_RADIO_LODX_MOD),
     [](uint32_t) { return Num("local (sensitivity)", Radio_GetSearchLevel()); }},
    {N(UWM_RADIO_PTY_SEARCH_END),
     [](uint32_t) { return "PTY search ended on " + Tuned() + Num(", PTY", Rds_GetPTYMsg()); }},
    {N(UWM_RADIO_NEW_PS), [](uint32_t) { return "PS name \"" + Utf8(Rds_GetPSdata()) + "\""; }},
    {N(UWM_RADIO_NEW_PTY), [](uint32_t) { return Num("PTY", Rds_GetPTYMsg()); }},
    {N(UWM_RADIO_TP_UPDATE), [](uint32_t) { return Num("TP", Rds_GetTPStatus()); }},
    {N(UWM_RADIO_TA_UPDATE),
     [](uint32_t) {
       // Two separate values: whether the TA function is switched on, and the announcement state.
       return Num("TA switch", Rds_GetTAStatus()) + Num(", announcement", Rds_GetTAmsg());
     }},
    {N(UWM_RADIO_AF_UPDATE), [](uint32_t) { return Num("AF switch", Rds_GetAFStatus()); }},
    // No getter reads the EON switch (Rds_GetEONStatus is the station's EON
    // data, which this notification is not about).
    {N(UWM_RADIO_EON_UPDATE), [](uint32_t) { return std::string("EON switch changed"); }},
    {N(UWM_RADIO_RT_UPDATE),
     [](uint32_t) { return "radio text \"" + Utf8(Rds_GetRTStatus()) + "\""; }},
    {N(UWM_RADIO_PREFREQ_UPDATE), [](uint32_t) { return Presets(); }},
    {N(UWM_RADIO_LOC_SEN),
     [](uint32_t) {
       return Num("level", API_RadioStationLevel()) + Num(", IFC", API_RadioStationIfc()) +
              Num(", USN", API_RadioStationUsn()) + Num(", WAM", API_RadioStationWam());
     }},
    {N(UWM_RADIO_IC_MSG), [](uint32_t) { return Num("radio value", API_GetRadioValue(0)); }},
    {N(UWM_RADIO_AF_FREQ), [](uint32_t) { return AfList(); }},
    // telephone
    {N(UWM_BT_DIAL_START), Nothing},
    {N(UWM_BT_NEW_CALL), Nothing},
    // audio, video, keys, system
    {N(UWM_AUD_SOUND_READY), Nothing},
    {N(UMW_AUD_BASS), [](uint32_t) { return Num("bass", Aud_GetBass()); }},
    {N(UWM_AUD_VOL), [](uint32_t) { return Num("volume", Aud_GetVolume()); }},
    {N(UWM_AUD_MID), [](uint32_t) { return Num("middle", Aud_GetMid()); }},
    {N(UWM_AUD_TREBLE), [](uint32_t) { return Num("treble", Aud_GetTreble()); }},
    {N(UWM_AUD_BALANCE), [](uint32_t) { return Num("balance", Aud_GetBalance()); }},
    {N(UWM_AUD_FADER), [](uint32_t) { return Num("fader", Aud_GetFader()); }},
    {N(UWM_AUD_LOUD), [](uint32_t) { return Num("loudness", Aud_GetLoud()); }},
    {N(UWM_AUD_EQ), Nothing},
    {N(UWM_AUD_MIXVOL), [](uint32_t) { return Num("mix volume", Aud_GetMixVol()); }},
    {N(UWM_AUD_SUBWOOF), Nothing},
    {N(UWM_AUD_MIXACT), [](uint32_t) { return Num("mix", Aud_GetMixAct()); }},
    {N(UWM_AUD_LOUDC), [](uint32_t) { return Num("loudness centre", Aud_GetLoudCFre()); }},
    {N(UMW_AUD_BASSC), [](uint32_t) { return Num("bass centre", Aud_GetBassCFre()); }},
    {N(UWM_AUD_MIDC), [](uint32_t) { return Num("middle centre", Aud_GetMiddleCFre()); }},
    {N(UWM_AUD_TREBLEC), [](uint32_t) { return Num("treble centre", Aud_GetTrebleCFre()); }},
    {N(UMW_AUD_BASSQ), [](uint32_t) { return Num("bass Q", Aud_GetBassQ()); }},
    {N(UWM_AUD_MIDQ), [](uint32_t) { return Num("middle Q", Aud_GetMiddleQ()); }},
    {N(UWM_AUD_MUTE), [](uint32_t) { return Num("mute", Api_GetMuteState()); }},
    {N(UWM_VID_CONTRAST), [](uint32_t) { return Num("contrast", Vid_getContrast()); }},
    {N(UWM_VID_BRIGHT), [](uint32_t) { return Num("brightness", Vid_GetBright()); }},
    {N(UWM_VID_COLOR), [](uint32_t) { return Num("colour", Vid_GetColor()); }},
    {N(UWM_VID_LIGHTMODE), [](uint32_t) { return Num("light mode", Vid_GetLightMode()); }},
    {N(UWM_VID_BACKLIGHT), Nothing},
    {N(UWM_KEY_MUTE), [](uint32_t) { return std::string("key: mute"); }},
    {N(UMW_KEY_VOL), [](uint32_t) { return std::string("key: volume"); }},
    {N(UWM_KEY_MODE), [](uint32_t) { return std::string("key: mode"); }},
    {N(UWM_KEY_PUSHENC), [](uint32_t) { return std::string("key: encoder pushed"); }},
    {N(UWM_KEY_PLAY), [](uint32_t) { return std::string("key: play"); }},
    {N(UWM_KEY_STOP), [](uint32_t) { return std::string("key: stop"); }},
    {N(UWM_KEY_PRE), [](uint32_t) { return std::string("key: previous"); }},
    {N(UWM_KEY_NEXT), [](uint32_t) { return std::string("key: next"); }},
    {N(UWM_SYS_INIT_END),
     [](uint32_t) { return Num("MCU initialisation ended; initialised", Api_GetSysInitState()); }},
    {N(UWM_RDS_TIME_UPDATA), [](uint32_t) { return "RDS clock " + UtcTime(Api_GetRDSTime()); }},
    {N(UWM_MCU_TIME_UPDATA), [](uint32_t) { return "MCU clock " + UtcTime(Api_GetCurrentTime()); }},
    {N(UWM_PAGE_UPDATA), [](uint32_t) { return Num("page", Api_GetActivateMode()); }},
    {N(UWM_SYS_POWER_DOWN), [](uint32_t) { return std::string("MCU powered down"); }},
    {N(UWM_SYS_POWER_UP), [](uint32_t) { return std::string("MCU powered up"); }},
    {N(UWM_SYS_USB), [](uint32_t w) { return Num("USB state", w); }},
    {N(UWM_SYS_EEPROM), [](uint32_t w) { return Num("EEPROM page", w) + " arrived"; }},
};
#undef N

constexpr size_t kCount = sizeof(g_table) / sizeof(g_table[0]);
// Stops the build when the header's count and the number of rows differ, for instance after a name
// was added there without a row here. It compares only the numbers, not which names are present.
static_assert(kCount == TAVIK_NOTIFICATION_COUNT, "one row per notification name");

}  // namespace

// Asks the platform for the id of each full name, at run time, so the ids must not be written down
// as constants. Returns false if any name got id 0.
bool RegisterNotifications() {
  bool ok = true;
  for (auto& n : g_table) {
    n.id = tavik_register_message(n.full_name);
    // The call above is a statement of its own, so one failure does not keep the remaining rows
    // from being registered.
    ok = ok && n.id != 0;
  }
  return ok;
}

// Null means the message is not one of the table's, which callers have to expect.
const Notification* FindById(uint32_t id) {
  for (const auto& n : g_table)
    if (n.id == id) return &n;
  return nullptr;
}

// Matches the short name only, in any case but in full: "uwm_aud_vol" finds UWM_AUD_VOL, "aud_vol"
// finds nothing.
const Notification* FindByName(const std::string& name) {
  for (const auto& n : g_table)
    if (strcasecmp(n.name, name.c_str()) == 0) return &n;
  return nullptr;
}

// 0 stands both for an unknown name and for a row whose registration failed, so it must not be
// taken as an id to wait for.
uint32_t IdOf(const char* short_name) {
  const Notification* n = FindByName(short_name);
  return n ? n->id : 0;
}

// Hands out the table itself, not a copy: it lives as long as the program and is not the caller's
// to free. count is written unconditionally and must not be null.
const Notification* AllNotifications(size_t* count) {
  *count = kCount;
  return g_table;
}

}  // namespace tavikctl

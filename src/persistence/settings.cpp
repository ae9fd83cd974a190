// Settings load and save: moves the keyed store slots between the stores and
// "\My Documents\ZEL.ini". The save writes a temporary file, checks every
// write, flushes it and renames it over the settings file, so the settings
// file is always either the old one or the complete new one.
#include "persistence/settings.h"

#include <cstdint>

#include "persistence/ini_engine.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "state/radio_state.h"
#include "state/system_state.h"
#include "state/video_settings.h"
#include "state/wide_text.h"

namespace tavik {
namespace {

constexpr char16_t kSettingsPath[] = u"\\My Documents\\ZEL.ini";
constexpr char16_t kTemporaryPath[] = u"\\My Documents\\ZEL.ini.tmp";
constexpr char16_t kRadioSection[] = u"radio";
constexpr char16_t kSetupSection[] = u"setup";

enum class Store : uint8_t { kRadio, kSystem, kVideo };
enum class Kind : uint8_t { kByte, kFlag, kNumber, kText };

struct SettingKey {
  const char16_t* section;
  const char16_t* key;
  Store store;
  uint32_t slot;
  Kind kind;
};

// The keys in file order: the first key of each section starts it.
constexpr SettingKey kKeys[] = {
    {kRadioSection, u"m_first_run_flag", Store::kRadio, SearchStatus, Kind::kByte},
    {kRadioSection, u"m_current_freq", Store::kRadio, Frequency, Kind::kNumber},
    {kRadioSection, u"m_current_band", Store::kRadio, Band, Kind::kByte},
    {kRadioSection, u"m_current_channel", Store::kRadio, PresetNumber, Kind::kByte},
    {kRadioSection, u"m_current_ST", Store::kRadio, StereoIndicator, Kind::kByte},
    {kRadioSection, u"m_channel_freq0", Store::kRadio, Preset1 + 0, Kind::kNumber},
    {kRadioSection, u"m_channel_freq1", Store::kRadio, Preset1 + 1, Kind::kNumber},
    {kRadioSection, u"m_channel_freq2", Store::kRadio, Preset1 + 2, Kind::kNumber},
    {kRadioSection, u"m_channel_freq3", Store::kRadio, Preset1 + 3, Kind::kNumber},
    {kRadioSection, u"m_channel_freq4", Store::kRadio, Preset1 + 4, Kind::kNumber},
    {kRadioSection, u"m_channel_freq5", Store::kRadio, Preset1 + 5, Kind::kNumber},
    {kRadioSection, u"m_channel_freq6", Store::kRadio, Preset1 + 6, Kind::kNumber},
    {kRadioSection, u"m_channel_freq7", Store::kRadio, Preset1 + 7, Kind::kNumber},
    {kRadioSection, u"m_channel_freq8", Store::kRadio, Preset1 + 8, Kind::kNumber},
    {kRadioSection, u"m_channel_freq9", Store::kRadio, Preset1 + 9, Kind::kNumber},
    {kRadioSection, u"m_channel_freq10", Store::kRadio, Preset1 + 10, Kind::kNumber},
    {kRadioSection, u"m_channel_freq11", Store::kRadio, Preset1 + 11, Kind::kNumber},
    {kRadioSection, u"m_channel_freq12", Store::kRadio, Preset1 + 12, Kind::kNumber},
    {kRadioSection, u"m_channel_freq13", Store::kRadio, Preset1 + 13, Kind::kNumber},
    {kRadioSection, u"m_channel_freq14", Store::kRadio, Preset1 + 14, Kind::kNumber},
    {kRadioSection, u"m_channel_freq15", Store::kRadio, Preset1 + 15, Kind::kNumber},
    {kRadioSection, u"m_channel_freq16", Store::kRadio, Preset1 + 16, Kind::kNumber},
    {kRadioSection, u"m_channel_freq17", Store::kRadio, Preset1 + 17, Kind::kNumber},
    {kRadioSection, u"m_SW_LOC", Store::kRadio, LocSwitch, Kind::kFlag},
    {kRadioSection, u"m_cur_PTY", Store::kRadio, Pty, Kind::kByte},
    {kRadioSection, u"m_set_PTY", Store::kRadio, PtySearchType, Kind::kByte},
    {kRadioSection, u"m_manual_flag", Store::kRadio, ManualMode, Kind::kFlag},
    {kRadioSection, u"m_NO_PTY_flag", Store::kRadio, NoPty, Kind::kFlag},
    {kRadioSection, u"m_SW_ST", Store::kRadio, StereoSwitch, Kind::kFlag},
    {kRadioSection, u"m_SW_TA", Store::kRadio, TaSwitch, Kind::kFlag},
    {kRadioSection, u"m_SW_AF", Store::kRadio, AfSwitch, Kind::kFlag},
    {kRadioSection, u"m_SW_EON", Store::kRadio, EonSwitch, Kind::kFlag},
    {kRadioSection, u"m_SW_REG", Store::kRadio, RegSwitch, Kind::kFlag},
    {kRadioSection, u"m_cur_TA", Store::kRadio, TaActive, Kind::kFlag},
    {kRadioSection, u"m_cur_TP", Store::kRadio, TpStation, Kind::kFlag},
    {kRadioSection, u"m_cur_EON", Store::kRadio, EonPresent, Kind::kFlag},
    {kRadioSection, u"m_flick_TA", Store::kRadio, TaFlicker, Kind::kByte},
    {kRadioSection, u"m_flick_AF", Store::kRadio, AfFlicker, Kind::kByte},
    {kSetupSection, u"m_MCU_version", Store::kSystem, McuVersion, Kind::kText},
    {kSetupSection, u"m_disp_loud", Store::kSystem, Loudness, Kind::kFlag},
    {kSetupSection, u"m_disp_eq", Store::kSystem, EqPreset, Kind::kNumber},
    {kSetupSection, u"m_disp_volume", Store::kSystem, Volume, Kind::kNumber},
    {kSetupSection, u"m_disp_mixvol", Store::kSystem, MixVolume, Kind::kNumber},
    {kSetupSection, u"m_disp_balance", Store::kSystem, Balance, Kind::kByte},
    {kSetupSection, u"m_disp_fader", Store::kSystem, Fader, Kind::kByte},
    {kSetupSection, u"m_disp_bass", Store::kSystem, Bass, Kind::kByte},
    {kSetupSection, u"m_disp_middle", Store::kSystem, Middle, Kind::kByte},
    {kSetupSection, u"m_disp_treble", Store::kSystem, Treble, Kind::kByte},
    {kSetupSection, u"m_disp_subwoof", Store::kSystem, Subwoofer, Kind::kNumber},
    {kSetupSection, u"m_mcu_time", Store::kSystem, McuTime, Kind::kNumber},
    {kSetupSection, u"m_disp_mixact", Store::kSystem, MixActive, Kind::kFlag},
    {kSetupSection, u"m_disp_loudc", Store::kSystem, LoudnessCentre, Kind::kNumber},
    {kSetupSection, u"m_disp_bassc", Store::kSystem, BassCentre, Kind::kNumber},
    {kSetupSection, u"m_disp_middlec", Store::kSystem, MiddleCentre, Kind::kNumber},
    {kSetupSection, u"m_disp_treblec", Store::kSystem, TrebleCentre, Kind::kNumber},
    {kSetupSection, u"m_disp_bassq", Store::kSystem, BassQ, Kind::kNumber},
    {kSetupSection, u"m_disp_middleq", Store::kSystem, MiddleQ, Kind::kNumber},
    {kSetupSection, u"m_contrast", Store::kVideo, Contrast, Kind::kNumber},
    {kSetupSection, u"m_brightness", Store::kVideo, Brightness, Kind::kNumber},
    {kSetupSection, u"m_color", Store::kVideo, Colour, Kind::kNumber},
    {kSetupSection, u"cam_onoff", Store::kSystem, CameraState, Kind::kFlag},
};
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 61, "38 radio keys and 23 setup keys");

// The version text holds at most 19 characters when loaded.
constexpr uint32_t kVersionCapacity = 20;

void StoreNumber(const SettingKey& k, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  switch (k.store) {
    case Store::kRadio:
      if (k.kind == Kind::kNumber) RadioState::Instance().SetValue(bits, k.slot);
      if (k.kind == Kind::kByte) RadioState::Instance().SetByte(bits & 0xFF, k.slot);
      if (k.kind == Kind::kFlag) RadioState::Instance().SetFlag(bits != 0 ? 1 : 0, k.slot);
      break;
    case Store::kSystem:
      if (k.kind == Kind::kNumber) SystemState::Instance().SetValue(bits, k.slot);
      if (k.kind == Kind::kByte) SystemState::Instance().SetByte(bits & 0xFF, k.slot);
      if (k.kind == Kind::kFlag) SystemState::Instance().SetFlag(bits != 0 ? 1 : 0, k.slot);
      break;
    case Store::kVideo:
      VideoSettings::Instance().SetValue(bits, k.slot);
      break;
  }
}

// The value of a number slot as signed 32 bits, of a byte or flag slot as
// its unsigned 8 bits.
int32_t ReadNumber(const SettingKey& k) {
  switch (k.store) {
    case Store::kRadio:
      if (k.kind == Kind::kNumber)
        return static_cast<int32_t>(RadioState::Instance().GetValue(k.slot));
      if (k.kind == Kind::kByte) return RadioState::Instance().GetByte(k.slot);
      return RadioState::Instance().GetFlag(k.slot);
    case Store::kSystem:
      if (k.kind == Kind::kNumber)
        return static_cast<int32_t>(SystemState::Instance().GetValue(k.slot));
      if (k.kind == Kind::kByte) return SystemState::Instance().GetByte(k.slot);
      return SystemState::Instance().GetFlag(k.slot);
    case Store::kVideo:
      return static_cast<int32_t>(VideoSettings::Instance().GetValue(k.slot));
  }
  return 0;
}

// Formats a value with "%d" into `out` (room for 12 characters).
void FormatDecimal(int32_t value, char16_t (&out)[12]) {
  char16_t digits[11];
  int n = 0;
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int used = 0;
  if (value < 0) out[used++] = u'-';
  while (n > 0) out[used++] = digits[--n];
  out[used] = 0;
}

// Writes every key of the table; false at the first line that fails.
bool WriteAllKeys(platform::FileHandle file) {
  const char16_t* section_written = nullptr;
  for (const SettingKey& k : kKeys) {
    const char16_t* section = k.section != section_written ? k.section : nullptr;
    section_written = k.section;
    bool ok = false;
    if (k.kind == Kind::kText) {
      // "%s": the stored text up to its first zero character.
      const WideText text = SystemState::Instance().GetText(k.slot);
      ok = WriteKeyLine(file, section, k.key, text.data());
    } else {
      char16_t value[12];
      FormatDecimal(ReadNumber(k), value);
      ok = WriteKeyLine(file, section, k.key, value);
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void LoadSettings() {
  const IniReadOnce read_once;  // the 61 lookups read the file once
  for (const SettingKey& k : kKeys) {
    if (k.kind == Kind::kText) continue;
    StoreNumber(k, GetIniInt(k.section, k.key, 0, kSettingsPath));
  }
  char16_t version[kVersionCapacity];
  GetIniString(kSetupSection, u"m_MCU_version", nullptr, version, kVersionCapacity, kSettingsPath);
  SystemState::Instance().SetText(WideText(version), McuVersion);
}

void SaveSettings() {
  platform::FileHandle file = platform::FileCreateForWrite(kTemporaryPath);
  if (file == platform::kInvalidFileHandle) return;

  bool ok = WriteAllKeys(file);
  ok = ok && platform::FileSetEnd(file);
  ok = ok && platform::FileFlush(file);
  platform::FileClose(file);

  const bool replaced = ok && platform::FileReplace(kTemporaryPath, kSettingsPath);
  platform::DebugPrintf(u"WritePrivateProfileString  cccccc! %d \n", replaced ? 1 : 0);
  // After a replacement the temporary file is the settings file; otherwise it
  // is removed and the settings file stays as it was.
  if (!replaced) platform::FileDelete(kTemporaryPath);
}

}  // namespace tavik

// SPDX-License-Identifier: Apache-2.0
// Settings load and save: moves the keyed store slots between the stores and
// "\My Documents\ZEL.ini". The save writes a temporary file, checks every
// write, flushes it and renames it over the settings file, so the settings
// file is always either the old one or the complete new one.
#include "persistence/settings.h"

#include <cstdint>
#include <type_traits>
#include <variant>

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

// A key's slot: one of a store's own slots, so the store follows from it.
using AnySlot = std::variant<RadioSlot, SystemSlot, VideoSlot>;

struct SettingKey {
  const char16_t* section;
  const char16_t* key;
  AnySlot slot;
  SlotKind kind;
};

// The keys in file order: the first key of each section starts it.
constexpr SettingKey kKeys[] = {
    {kRadioSection, u"m_first_run_flag", SearchStatus, SlotKind::kByte},
    {kRadioSection, u"m_current_freq", Frequency, SlotKind::kNumber},
    {kRadioSection, u"m_current_band", Band, SlotKind::kByte},
    {kRadioSection, u"m_current_channel", PresetNumber, SlotKind::kByte},
    {kRadioSection, u"m_current_ST", StereoIndicator, SlotKind::kByte},
    {kRadioSection, u"m_channel_freq0", PresetSlot(1), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq1", PresetSlot(2), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq2", PresetSlot(3), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq3", PresetSlot(4), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq4", PresetSlot(5), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq5", PresetSlot(6), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq6", PresetSlot(7), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq7", PresetSlot(8), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq8", PresetSlot(9), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq9", PresetSlot(10), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq10", PresetSlot(11), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq11", PresetSlot(12), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq12", PresetSlot(13), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq13", PresetSlot(14), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq14", PresetSlot(15), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq15", PresetSlot(16), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq16", PresetSlot(17), SlotKind::kNumber},
    {kRadioSection, u"m_channel_freq17", PresetSlot(18), SlotKind::kNumber},
    {kRadioSection, u"m_SW_LOC", LocSwitch, SlotKind::kFlag},
    {kRadioSection, u"m_cur_PTY", Pty, SlotKind::kByte},
    {kRadioSection, u"m_set_PTY", PtySearchType, SlotKind::kByte},
    {kRadioSection, u"m_manual_flag", ManualMode, SlotKind::kFlag},
    {kRadioSection, u"m_NO_PTY_flag", NoPty, SlotKind::kFlag},
    {kRadioSection, u"m_SW_ST", StereoSwitch, SlotKind::kFlag},
    {kRadioSection, u"m_SW_TA", TaSwitch, SlotKind::kFlag},
    {kRadioSection, u"m_SW_AF", AfSwitch, SlotKind::kFlag},
    {kRadioSection, u"m_SW_EON", EonSwitch, SlotKind::kFlag},
    {kRadioSection, u"m_SW_REG", RegSwitch, SlotKind::kFlag},
    {kRadioSection, u"m_cur_TA", TaActive, SlotKind::kFlag},
    {kRadioSection, u"m_cur_TP", TpStation, SlotKind::kFlag},
    {kRadioSection, u"m_cur_EON", EonPresent, SlotKind::kFlag},
    {kRadioSection, u"m_flick_TA", TaFlicker, SlotKind::kByte},
    {kRadioSection, u"m_flick_AF", AfFlicker, SlotKind::kByte},
    {kSetupSection, u"m_MCU_version", McuVersion, SlotKind::kText},
    {kSetupSection, u"m_disp_loud", Loudness, SlotKind::kFlag},
    {kSetupSection, u"m_disp_eq", EqPreset, SlotKind::kNumber},
    {kSetupSection, u"m_disp_volume", Volume, SlotKind::kNumber},
    {kSetupSection, u"m_disp_mixvol", MixVolume, SlotKind::kNumber},
    {kSetupSection, u"m_disp_balance", Balance, SlotKind::kByte},
    {kSetupSection, u"m_disp_fader", Fader, SlotKind::kByte},
    {kSetupSection, u"m_disp_bass", Bass, SlotKind::kByte},
    {kSetupSection, u"m_disp_middle", Middle, SlotKind::kByte},
    {kSetupSection, u"m_disp_treble", Treble, SlotKind::kByte},
    {kSetupSection, u"m_disp_subwoof", Subwoofer, SlotKind::kNumber},
    {kSetupSection, u"m_mcu_time", McuTime, SlotKind::kNumber},
    {kSetupSection, u"m_disp_mixact", MixActive, SlotKind::kFlag},
    {kSetupSection, u"m_disp_loudc", LoudnessCentre, SlotKind::kNumber},
    {kSetupSection, u"m_disp_bassc", BassCentre, SlotKind::kNumber},
    {kSetupSection, u"m_disp_middlec", MiddleCentre, SlotKind::kNumber},
    {kSetupSection, u"m_disp_treblec", TrebleCentre, SlotKind::kNumber},
    {kSetupSection, u"m_disp_bassq", BassQ, SlotKind::kNumber},
    {kSetupSection, u"m_disp_middleq", MiddleQ, SlotKind::kNumber},
    {kSetupSection, u"m_contrast", Contrast, SlotKind::kNumber},
    {kSetupSection, u"m_brightness", Brightness, SlotKind::kNumber},
    {kSetupSection, u"m_color", Colour, SlotKind::kNumber},
    {kSetupSection, u"cam_onoff", CameraState, SlotKind::kFlag},
};
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 61, "38 radio keys and 23 setup keys");

// The version text holds at most 19 characters when loaded.
constexpr uint32_t kVersionCapacity = 20;

// The store that holds a slot.
RadioState& StoreOf(RadioSlot) { return RadioState::Instance(); }
SystemState& StoreOf(SystemSlot) { return SystemState::Instance(); }
VideoSettings& StoreOf(VideoSlot) { return VideoSettings::Instance(); }

// Writes a loaded value into a number, byte or flag slot (VideoSettings has
// number slots only).
template <class Slot>
void StoreNumber(Slot slot, SlotKind kind, uint32_t bits) {
  auto& store = StoreOf(slot);
  if constexpr (std::is_same_v<Slot, VideoSlot>) {
    store.SetValue(bits, slot);
  } else {
    if (kind == SlotKind::kNumber) store.SetValue(bits, slot);
    if (kind == SlotKind::kByte) store.SetByte(bits & 0xFF, slot);
    if (kind == SlotKind::kFlag) store.SetFlag(bits != 0 ? 1 : 0, slot);
  }
}

// The value of a number slot as signed 32 bits, of a byte or flag slot as
// its unsigned 8 bits.
template <class Slot>
int32_t ReadNumber(Slot slot, SlotKind kind) {
  auto& store = StoreOf(slot);
  if constexpr (std::is_same_v<Slot, VideoSlot>) {
    return static_cast<int32_t>(store.GetValue(slot));
  } else {
    if (kind == SlotKind::kNumber) return static_cast<int32_t>(store.GetValue(slot));
    if (kind == SlotKind::kByte) return store.GetByte(slot);
    return store.GetFlag(slot);
  }
}

void StoreNumber(const SettingKey& k, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  std::visit([&](auto slot) { StoreNumber(slot, k.kind, bits); }, k.slot);
}

int32_t ReadNumber(const SettingKey& k) {
  return std::visit([&](auto slot) { return ReadNumber(slot, k.kind); }, k.slot);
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
    if (k.kind == SlotKind::kText) {
      // "%s": the stored text up to its first zero character.
      const WideText text = SystemState::Instance().GetText(std::get<SystemSlot>(k.slot));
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
    if (k.kind == SlotKind::kText) continue;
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

  // After a replacement the temporary file is the settings file; otherwise it
  // is removed and the settings file stays as it was. The file is held until
  // then, so that another process saving at the same moment cannot have its
  // half-written file put in place by this one.
  bool replaced = false;
  if (ok)
    replaced = platform::FileCloseReplacing(file, kTemporaryPath, kSettingsPath);
  else
    platform::FileCloseDiscarding(file, kTemporaryPath);
  platform::DebugPrintf(u"WritePrivateProfileString  cccccc! %d \n", replaced ? 1 : 0);
}

}  // namespace tavik

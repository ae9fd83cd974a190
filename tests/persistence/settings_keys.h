/* SPDX-License-Identifier: Apache-2.0 */
// Test support: the settings file's keys with their store slots, and the
// file text a save of given values must produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/radio_state.h"
#include "state/system_state.h"
#include "state/video_settings.h"
#include "state/wide_text.h"

namespace tavik::test {

// StoreSlot and ReadSlot switch on this to choose the state object; the slot number of a row has
// no meaning without it.
enum class KeyStore { kRadio, kSystem, kVideo };
// Decides which setter and getter a slot goes through and how a generation number is reduced for
// it. kText is used by m_MCU_version alone, which StoreSlot cannot set: it goes through SetVersion
// and Version.
enum class KeyKind { kByte, kFlag, kNumber, kText };

// The slot is kept as its number (as the file's key table gives it), and
// named as its store's slot where a store is called.
struct KeyRow {
  // A template so that a row can take a slot constant of any of the stores or a plain number such
  // as 14 + n. It is not explicit, because the tables below build rows from bare braces.
  template <class Slot>
  KeyRow(const char* section_, const char* key_, KeyStore store_, Slot slot_, KeyKind kind_)
      : section(section_),
        key(key_),
        store(store_),
        slot(static_cast<uint32_t>(slot_)),
        kind(kind_) {}

  // Only the pointers are kept, so the strings must live as long as the table; the string literals
  // used below do.
  const char* section;
  const char* key;
  KeyStore store;
  uint32_t slot;
  KeyKind kind;

  // These casts do not look at `store`: call the one that matches it, as the switches below do.
  RadioSlot Radio() const { return static_cast<RadioSlot>(slot); }
  SystemSlot System() const { return static_cast<SystemSlot>(slot); }
  VideoSlot Video() const { return static_cast<VideoSlot>(slot); }
};

// The order of the rows is the order of the lines in a saved file: 38 radio keys, then 23 setup
// keys. Tests pair values with rows by index, for instance m_MCU_version at 38, so a row added or
// moved here means changing those lists too.
inline const std::vector<KeyRow>& SettingKeys() {
  using S = KeyStore;
  using K = KeyKind;
  // Built once, on the first call; later calls return the same vector, so references to it and its
  // rows stay valid.
  static const std::vector<KeyRow> rows = [] {
    std::vector<KeyRow> r = {
        {"radio", "m_first_run_flag", S::kRadio, SearchStatus, K::kByte},
        {"radio", "m_current_freq", S::kRadio, Frequency, K::kNumber},
        {"radio", "m_current_band", S::kRadio, Band, K::kByte},
        {"radio", "m_current_channel", S::kRadio, PresetNumber, K::kByte},
        {"radio", "m_current_ST", S::kRadio, StereoIndicator, K::kByte},
    };
    static const char* const kPresetKeys[18] = {
        "m_channel_freq0",  "m_channel_freq1",  "m_channel_freq2",  "m_channel_freq3",
        "m_channel_freq4",  "m_channel_freq5",  "m_channel_freq6",  "m_channel_freq7",
        "m_channel_freq8",  "m_channel_freq9",  "m_channel_freq10", "m_channel_freq11",
        "m_channel_freq12", "m_channel_freq13", "m_channel_freq14", "m_channel_freq15",
        "m_channel_freq16", "m_channel_freq17"};
    // Preset keys count from 0 and their slots from 14: m_channel_freq0 is slot 14 and
    // m_channel_freq17 is slot 31. They become rows 5 to 22.
    for (uint32_t n = 0; n < 18; ++n) {
      r.push_back({"radio", kPresetKeys[n], S::kRadio, 14 + n, K::kNumber});
    }
    const std::vector<KeyRow> rest = {
        {"radio", "m_SW_LOC", S::kRadio, LocSwitch, K::kFlag},
        {"radio", "m_cur_PTY", S::kRadio, Pty, K::kByte},
        {"radio", "m_set_PTY", S::kRadio, PtySearchType, K::kByte},
        {"radio", "m_manual_flag", S::kRadio, ManualMode, K::kFlag},
        {"radio", "m_NO_PTY_flag", S::kRadio, NoPty, K::kFlag},
        {"radio", "m_SW_ST", S::kRadio, StereoSwitch, K::kFlag},
        {"radio", "m_SW_TA", S::kRadio, TaSwitch, K::kFlag},
        {"radio", "m_SW_AF", S::kRadio, AfSwitch, K::kFlag},
        {"radio", "m_SW_EON", S::kRadio, EonSwitch, K::kFlag},
        {"radio", "m_SW_REG", S::kRadio, RegSwitch, K::kFlag},
        {"radio", "m_cur_TA", S::kRadio, TaActive, K::kFlag},
        {"radio", "m_cur_TP", S::kRadio, TpStation, K::kFlag},
        {"radio", "m_cur_EON", S::kRadio, EonPresent, K::kFlag},
        {"radio", "m_flick_TA", S::kRadio, TaFlicker, K::kByte},
        {"radio", "m_flick_AF", S::kRadio, AfFlicker, K::kByte},
        {"setup", "m_MCU_version", S::kSystem, McuVersion, K::kText},
        {"setup", "m_disp_loud", S::kSystem, Loudness, K::kFlag},
        {"setup", "m_disp_eq", S::kSystem, EqPreset, K::kNumber},
        {"setup", "m_disp_volume", S::kSystem, Volume, K::kNumber},
        {"setup", "m_disp_mixvol", S::kSystem, MixVolume, K::kNumber},
        {"setup", "m_disp_balance", S::kSystem, Balance, K::kByte},
        {"setup", "m_disp_fader", S::kSystem, Fader, K::kByte},
        {"setup", "m_disp_bass", S::kSystem, Bass, K::kByte},
        {"setup", "m_disp_middle", S::kSystem, Middle, K::kByte},
        {"setup", "m_disp_treble", S::kSystem, Treble, K::kByte},
        {"setup", "m_disp_subwoof", S::kSystem, Subwoofer, K::kNumber},
        {"setup", "m_mcu_time", S::kSystem, McuTime, K::kNumber},
        {"setup", "m_disp_mixact", S::kSystem, MixActive, K::kFlag},
        {"setup", "m_disp_loudc", S::kSystem, LoudnessCentre, K::kNumber},
        {"setup", "m_disp_bassc", S::kSystem, BassCentre, K::kNumber},
        {"setup", "m_disp_middlec", S::kSystem, MiddleCentre, K::kNumber},
        {"setup", "m_disp_treblec", S::kSystem, TrebleCentre, K::kNumber},
        {"setup", "m_disp_bassq", S::kSystem, BassQ, K::kNumber},
        {"setup", "m_disp_middleq", S::kSystem, MiddleQ, K::kNumber},
        {"setup", "m_contrast", S::kVideo, Contrast, K::kNumber},
        {"setup", "m_brightness", S::kVideo, Brightness, K::kNumber},
        {"setup", "m_color", S::kVideo, Colour, K::kNumber},
        {"setup", "cam_onoff", S::kSystem, CameraState, K::kFlag},
    };
    // Appended after the presets, since the saved file has them between m_current_ST and m_SW_LOC.
    r.insert(r.end(), rest.begin(), rest.end());
    return r;
  }();
  return rows;
}

// Sets a number, byte or flag slot through its store's setter of that kind.
inline void StoreSlot(const KeyRow& row, uint32_t value) {
  // A kText row of the radio or system store matches none of the conditions and is left unchanged.
  switch (row.store) {
    case KeyStore::kRadio:
      if (row.kind == KeyKind::kNumber) RadioState::Instance().SetValue(value, row.Radio());
      if (row.kind == KeyKind::kByte) RadioState::Instance().SetByte(value, row.Radio());
      if (row.kind == KeyKind::kFlag) RadioState::Instance().SetFlag(value, row.Radio());
      break;
    case KeyStore::kSystem:
      if (row.kind == KeyKind::kNumber) SystemState::Instance().SetValue(value, row.System());
      if (row.kind == KeyKind::kByte) SystemState::Instance().SetByte(value, row.System());
      if (row.kind == KeyKind::kFlag) SystemState::Instance().SetFlag(value, row.System());
      break;
    case KeyStore::kVideo:
      // The kind is not looked at here, as all three video rows are numbers.
      VideoSettings::Instance().SetValue(value, row.Video());
      break;
  }
}

// A number slot's 32 bits, a byte or flag slot's 8 bits.
inline uint32_t ReadSlot(const KeyRow& row) {
  switch (row.store) {
    case KeyStore::kRadio:
      if (row.kind == KeyKind::kNumber) return RadioState::Instance().GetValue(row.Radio());
      if (row.kind == KeyKind::kByte) return RadioState::Instance().GetByte(row.Radio());
      return RadioState::Instance().GetFlag(row.Radio());
    case KeyStore::kSystem:
      if (row.kind == KeyKind::kNumber) return SystemState::Instance().GetValue(row.System());
      if (row.kind == KeyKind::kByte) return SystemState::Instance().GetByte(row.System());
      // Whatever is neither number nor byte is read as a flag, a text row included, so callers
      // leave out kText rows before calling.
      return SystemState::Instance().GetFlag(row.System());
    case KeyStore::kVideo:
      return VideoSettings::Instance().GetValue(row.Video());
  }
  // Not reached for the three stores; it gives the function a value on the path after the switch.
  return 0;
}

inline void SetVersion(const std::u16string& text) {
  SystemState::Instance().SetText(WideText(text.c_str()), McuVersion);
}

inline std::u16string Version() {
  // Built from the pointer, so the string ends at the first zero character whatever the size of
  // the object GetText returns.
  return std::u16string(SystemState::Instance().GetText(McuVersion).data());
}

// The file a save writes: the header of each section before its first key,
// then "key=value" lines, every line ended by CR LF. `values` holds one text
// (UTF-8) per key, in key order.
inline std::string SettingsFileText(const std::vector<std::string>& values) {
  // Works from the rows and the given texts alone and never asks the stores, so a saved file can
  // be compared with it.
  std::string text;
  const auto& keys = SettingKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    // Compares the names as text, not as pointers. A header is written whenever the section
    // changes from one row to the next, so the rows of a section must stand together or it would
    // get a second header. The test for i == 0 also keeps keys[i - 1] inside the vector.
    if (i == 0 || std::string(keys[i].section) != keys[i - 1].section) {
      text += std::string("[") + keys[i].section + "]\r\n";
    }
    // at() throws if there are fewer values than keys; values beyond the last key are ignored.
    text += std::string(keys[i].key) + "=" + values.at(i) + "\r\n";
  }
  return text;
}

// The values of save generation `g`: numbers g, bytes g mod 256, flags g
// mod 2, the version text "gen" followed by g.
inline uint32_t GenerationValue(const KeyRow& row, uint32_t g) {
  // For g = 300 a byte key gets 44, a flag 0 and a number 300. Neighbouring generations differ in
  // every key, so a file mixed from two of them can be told from a whole one.
  if (row.kind == KeyKind::kByte) return g % 256;
  if (row.kind == KeyKind::kFlag) return g % 2;
  return g;
}

// Only fills the stores; nothing reaches the file until SaveSettings is called.
inline void StoreGeneration(uint32_t g) {
  for (const KeyRow& row : SettingKeys()) {
    if (row.kind != KeyKind::kText) StoreSlot(row, GenerationValue(row, g));
  }
  const std::string version = "gen" + std::to_string(g);
  // Copying char by char into 16-bit characters is right only because the text is plain ASCII.
  SetVersion(std::u16string(version.begin(), version.end()));
}

// The text a save must give after StoreGeneration(g). Numbers are printed unsigned here while the
// file holds them signed, so the two agree for g up to 2147483647; above that the file has a
// negative number.
inline std::string GenerationFileText(uint32_t g) {
  std::vector<std::string> values;
  for (const KeyRow& row : SettingKeys()) {
    values.push_back(row.kind == KeyKind::kText ? "gen" + std::to_string(g)
                                                : std::to_string(GenerationValue(row, g)));
  }
  return SettingsFileText(values);
}

}  // namespace tavik::test

/* SPDX-License-Identifier: Apache-2.0 */
// RadioState: the mirror of the tuner and RDS state, with the radio value
// table and the AF list.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "state/slot_store.h"
#include "state/wide_text.h"

namespace tavik {

enum class RadioSlot : uint32_t {
  Frequency = 0,
  SearchStatus = 1,
  Band = 2,
  StereoIndicator = 3,
  LocSwitch = 4,
  Pty = 5,
  ManualMode = 6,
  NoPty = 7,
  StereoSwitch = 8,
  TaSwitch = 9,
  AfSwitch = 10,
  EonSwitch = 11,
  RegSwitch = 12,
  TaActive = 13,
  Preset1 = 14,  // Preset1 + n - 1 is preset n, up to Preset18 = 31
  Preset18 = 31,
  PresetNumber = 32,
  PtySearchType = 35,
  TpStation = 36,
  EonPresent = 37,
  TaFlicker = 39,
  AfFlicker = 40,
  PsName = 41,
  RadioText = 42,
  StationLevel = 43,
  StationIfc = 44,
  StationUsn = 45,
  StationWam = 46,
  RadioSlotCount = 47,  // the end: the table's size
};
using enum RadioSlot;

// Preset n (1..18).
constexpr RadioSlot PresetSlot(uint32_t n) {
  return static_cast<RadioSlot>(static_cast<uint32_t>(Preset1) + n - 1);
}

class RadioState : public SlotStore<RadioState, RadioSlot, RadioSlotCount> {
 public:
  static constexpr uint32_t kPresetCount = 18;
  static constexpr uint32_t kAfListEntries = 20;  // AfList[20] holds the count
  static constexpr uint32_t kRadioValueEntries = 12;

  virtual ~RadioState() = default;

  // GetByte .. SetText (SlotStore): the slots above; the texts are PsName
  // and RadioText.

  // Entry 0 of the radio value table: the value the MCU last reported.
  void StoreReportedRadioValue(uint32_t value);
  // Parameter indexes 23..33 record at entry index - 22; others are ignored.
  void SetRadioValue(uint32_t index, uint32_t value);
  // Entry 0 for indexes 0..22, entry index - 22 for 23..33, 0 above 33.
  uint8_t GetRadioValue(uint32_t index);
  // Copies up to 20 bytes to the AF list and sets its count; more than 20
  // keep the first 20 and the count 20.
  void StoreAfList(const uint8_t* bytes, uint32_t count);
  // The fixed address of the 21-byte AF list.
  const uint8_t* AfListAddress();

 private:
  friend SlotStore;
  RadioState();
  static const Table& Slots();

  uint32_t m_current_freq = 8750;
  uint8_t m_preset_number = 0;
  uint8_t m_search_status = 0;
  uint8_t m_band = 0;
  uint8_t m_stereo_indicator = 0;
  uint32_t m_preset_freq[kPresetCount];
  uint8_t m_loc_switch = 0;
  WideText m_ps_name;
  uint8_t m_pty = 0;
  uint8_t m_pty_search_type = 0;
  WideText m_radio_text;
  uint8_t m_manual_mode = 0;
  uint8_t m_no_pty = 0;
  uint8_t m_stereo_switch = 0;
  uint8_t m_ta_switch = 0;
  uint8_t m_af_switch = 0;
  uint8_t m_eon_switch = 0;
  uint8_t m_reg_switch = 0;
  uint8_t m_ta_active = 0;
  uint8_t m_tp_station = 0;
  uint8_t m_eon_present = 0;
  uint8_t m_ta_flicker = 0;
  uint8_t m_af_flicker = 0;
  uint8_t m_station_level = 20;
  uint8_t m_station_ifc = 20;
  uint8_t m_station_usn = 20;
  uint8_t m_station_wam = 20;

  uint8_t m_radio_value_table[kRadioValueEntries] = {};
  uint8_t m_af_list[kAfListEntries + 1] = {};
};

}  // namespace tavik

// SPDX-License-Identifier: Apache-2.0
// RadioState: slot table and the two companion tables.
#include "state/radio_state.h"

#include <cstring>

namespace tavik {

// Keeps the tuner's values in one object and ties each slot to its kind and member through a table
// built at compile time. The inherited getters and setters find values through that table under
// the store's lock, so a new member stays out of their reach until it has a row. The radio value
// table and the AF list lie outside the slots; their own methods read and write them under the
// same lock, except that AfListAddress hands out a bare address.
template class SlotStore<RadioState, RadioSlot, RadioSlotCount>;

RadioState::RadioState() {
  // The array has no initialiser in the class, so without this loop its entries would start
  // indeterminate.
  for (auto& f : m_preset_freq) f = 8750;
}

const RadioState::Table& RadioState::Slots() {
  using S = RadioState;
  // The kind must match the member's type, since access goes through void* and the compiler cannot
  // check it: kByte and kFlag need uint8_t, kNumber uint32_t, kText WideText. Row order is free.
  // Slots 33, 34 and 38 have no row, so they read as 0 and ignore writes. Preset n lives at
  // element n - 1.
  static constexpr SlotEntry<S, RadioSlot> kEntries[] = {
      TAVIK_SLOT(S, Frequency, kNumber, m_current_freq),
      TAVIK_SLOT(S, SearchStatus, kByte, m_search_status),
      TAVIK_SLOT(S, Band, kByte, m_band),
      TAVIK_SLOT(S, StereoIndicator, kByte, m_stereo_indicator),
      TAVIK_SLOT(S, LocSwitch, kFlag, m_loc_switch),
      TAVIK_SLOT(S, Pty, kByte, m_pty),
      TAVIK_SLOT(S, ManualMode, kFlag, m_manual_mode),
      TAVIK_SLOT(S, NoPty, kFlag, m_no_pty),
      TAVIK_SLOT(S, StereoSwitch, kFlag, m_stereo_switch),
      TAVIK_SLOT(S, TaSwitch, kFlag, m_ta_switch),
      TAVIK_SLOT(S, AfSwitch, kFlag, m_af_switch),
      TAVIK_SLOT(S, EonSwitch, kFlag, m_eon_switch),
      TAVIK_SLOT(S, RegSwitch, kFlag, m_reg_switch),
      TAVIK_SLOT(S, TaActive, kFlag, m_ta_active),
      TAVIK_SLOT(S, PresetSlot(1), kNumber, m_preset_freq[0]),
      TAVIK_SLOT(S, PresetSlot(2), kNumber, m_preset_freq[1]),
      TAVIK_SLOT(S, PresetSlot(3), kNumber, m_preset_freq[2]),
      TAVIK_SLOT(S, PresetSlot(4), kNumber, m_preset_freq[3]),
      TAVIK_SLOT(S, PresetSlot(5), kNumber, m_preset_freq[4]),
      TAVIK_SLOT(S, PresetSlot(6), kNumber, m_preset_freq[5]),
      TAVIK_SLOT(S, PresetSlot(7), kNumber, m_preset_freq[6]),
      TAVIK_SLOT(S, PresetSlot(8), kNumber, m_preset_freq[7]),
      TAVIK_SLOT(S, PresetSlot(9), kNumber, m_preset_freq[8]),
      TAVIK_SLOT(S, PresetSlot(10), kNumber, m_preset_freq[9]),
      TAVIK_SLOT(S, PresetSlot(11), kNumber, m_preset_freq[10]),
      TAVIK_SLOT(S, PresetSlot(12), kNumber, m_preset_freq[11]),
      TAVIK_SLOT(S, PresetSlot(13), kNumber, m_preset_freq[12]),
      TAVIK_SLOT(S, PresetSlot(14), kNumber, m_preset_freq[13]),
      TAVIK_SLOT(S, PresetSlot(15), kNumber, m_preset_freq[14]),
      TAVIK_SLOT(S, PresetSlot(16), kNumber, m_preset_freq[15]),
      TAVIK_SLOT(S, PresetSlot(17), kNumber, m_preset_freq[16]),
      TAVIK_SLOT(S, PresetSlot(18), kNumber, m_preset_freq[17]),
      TAVIK_SLOT(S, PresetNumber, kByte, m_preset_number),
      TAVIK_SLOT(S, PtySearchType, kByte, m_pty_search_type),
      TAVIK_SLOT(S, TpStation, kFlag, m_tp_station),
      TAVIK_SLOT(S, EonPresent, kFlag, m_eon_present),
      TAVIK_SLOT(S, TaFlicker, kByte, m_ta_flicker),
      TAVIK_SLOT(S, AfFlicker, kByte, m_af_flicker),
      TAVIK_SLOT(S, PsName, kText, m_ps_name),
      TAVIK_SLOT(S, RadioText, kText, m_radio_text),
      TAVIK_SLOT(S, StationLevel, kByte, m_station_level),
      TAVIK_SLOT(S, StationIfc, kByte, m_station_ifc),
      TAVIK_SLOT(S, StationUsn, kByte, m_station_usn),
      TAVIK_SLOT(S, StationWam, kByte, m_station_wam),
  };
  static constexpr Table kTable(kEntries);
  return kTable;
}

void RadioState::StoreReportedRadioValue(uint32_t value) {
  platform::CriticalSectionGuard guard(Lock());
  m_radio_value_table[0] = static_cast<uint8_t>(value);
}

void RadioState::SetRadioValue(uint32_t index, uint32_t value) {
  // Index 22 is refused as well, because it would map to entry 0, which holds the reported value.
  if (index < 23 || index > 33) return;
  platform::CriticalSectionGuard guard(Lock());
  m_radio_value_table[index - 22] = static_cast<uint8_t>(value);
}

uint8_t RadioState::GetRadioValue(uint32_t index) {
  if (index > 33) return 0;
  platform::CriticalSectionGuard guard(Lock());
  // Index 22 reads entry 0, 23 reads entry 1, and 33 reads entry 11, the last one.
  return m_radio_value_table[index <= 22 ? 0 : index - 22];
}

void RadioState::StoreAfList(const uint8_t* bytes, uint32_t count) {
  if (count > kAfListEntries) count = kAfListEntries;
  platform::CriticalSectionGuard guard(Lock());
  if (bytes != nullptr && count > 0) std::memcpy(m_af_list, bytes, count);
  // The count sits behind the entries. Storing 5 bytes after 20 leaves old bytes at 5 to 19, so
  // only the first count entries are current.
  m_af_list[kAfListEntries] = static_cast<uint8_t>(count);
}

// The address is fixed, but StoreAfList rewrites the bytes behind it; a reader that needs entries
// and count to match must hold Lock().
const uint8_t* RadioState::AfListAddress() { return m_af_list; }

}  // namespace tavik

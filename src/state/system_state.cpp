// SPDX-License-Identifier: Apache-2.0
// SystemState: slot table, sender and client window, companion tables.
#include "state/system_state.h"

#include <cstring>

namespace tavik {

// Mirrors the MCU's settings in one object whose fields are read and changed under one lock. This
// line emits the SlotStore code for the class here; that shared code reaches the slot fields
// through the table from Slots(). State that fits no slot, such as the sender, the window, the
// last touch point and the EEPROM pages, has its own methods below, which use the same Lock(). The
// two touch methods form a pair: TakeTouchPoint claims a point before it is sent, and
// ReturnTouchPoint undoes the claim when sending fails.
template class SlotStore<SystemState, SystemSlot, SystemSlotCount>;

SystemState::SystemState() : m_dll_version(u"ORBEK_TAVIK_DLL_030") {}

// Entries stand in ascending slot order, and slot numbers without a field, such as 20 and 32, have
// none. The kind must match the field's type: kNumber goes with uint32_t, kByte and kFlag with
// uint8_t, kText with WideText.
const SystemState::Table& SystemState::Slots() {
  using S = SystemState;
  static constexpr SlotEntry<S, SystemSlot> kEntries[] = {
      TAVIK_SLOT(S, ActivateMode, kByte, m_activate_mode),
      TAVIK_SLOT(S, McuVersion, kText, m_mcu_version),
      TAVIK_SLOT(S, Mute, kFlag, m_mute),
      TAVIK_SLOT(S, Loudness, kFlag, m_loudness),
      TAVIK_SLOT(S, EqPreset, kNumber, m_eq_preset),
      TAVIK_SLOT(S, Volume, kNumber, m_volume),
      TAVIK_SLOT(S, MixVolume, kNumber, m_mix_volume),
      TAVIK_SLOT(S, Balance, kByte, m_balance),
      TAVIK_SLOT(S, Fader, kByte, m_fader),
      TAVIK_SLOT(S, Bass, kByte, m_bass),
      TAVIK_SLOT(S, Middle, kByte, m_middle),
      TAVIK_SLOT(S, Treble, kByte, m_treble),
      TAVIK_SLOT(S, Subwoofer, kNumber, m_subwoofer),
      TAVIK_SLOT(S, SystemPhase, kNumber, m_system_phase),
      TAVIK_SLOT(S, McuTime, kNumber, m_mcu_time),
      TAVIK_SLOT(S, MixActive, kFlag, m_mix_active),
      TAVIK_SLOT(S, LoudnessCentre, kNumber, m_loudness_centre),
      TAVIK_SLOT(S, BassCentre, kNumber, m_bass_centre),
      TAVIK_SLOT(S, MiddleCentre, kNumber, m_middle_centre),
      TAVIK_SLOT(S, TrebleCentre, kNumber, m_treble_centre),
      TAVIK_SLOT(S, BassQ, kNumber, m_bass_q),
      TAVIK_SLOT(S, MiddleQ, kNumber, m_middle_q),
      TAVIK_SLOT(S, DllVersion, kText, m_dll_version),
      TAVIK_SLOT(S, RdsTime, kNumber, m_rds_time),
      TAVIK_SLOT(S, CameraState, kFlag, m_camera_state),
      TAVIK_SLOT(S, SoftmuteHighcut, kFlag, m_softmute_highcut),
  };
  static constexpr Table kTable(kEntries);
  return kTable;
}

// Null until SetSender is called. The lock covers the pointer itself, not the lifetime of the
// sender behind it.
rmtBusSender* SystemState::GetSender() {
  platform::CriticalSectionGuard guard(Lock());
  return m_sender;
}

void SystemState::SetSender(rmtBusSender* sender) {
  platform::CriticalSectionGuard guard(Lock());
  m_sender = sender;
}

// Hides the inherited SetText, so the base version needs its qualified name; a plain call would
// recurse.
void SystemState::SetText(const WideText& text, SystemSlot slot) {
  if (slot != McuVersion) return;  // the library's own version text is read-only
  SlotStore::SetText(text, slot);
}

bool SystemState::TakeTouchPoint(int32_t a, int32_t b, int64_t dead_zone, int32_t* prev_a,
                                 int32_t* prev_b) {
  platform::CriticalSectionGuard guard(Lock());
  const int64_t da = int64_t{a} - m_last_touch_a;
  const int64_t db = int64_t{b} - m_last_touch_b;
  // A refused point leaves the stored one alone, so slow drift adds up: with a dead zone of 10 and
  // a stored a of 100, 105 and 110 are refused and 111 is taken. A negative dead zone refuses
  // nothing.
  if (da <= dead_zone && -da <= dead_zone && db <= dead_zone && -db <= dead_zone) return false;
  if (prev_a != nullptr) *prev_a = m_last_touch_a;
  if (prev_b != nullptr) *prev_b = m_last_touch_b;
  m_last_touch_a = a;
  m_last_touch_b = b;
  return true;
}

void SystemState::ReturnTouchPoint(int32_t a, int32_t b, int32_t prev_a, int32_t prev_b) {
  platform::CriticalSectionGuard guard(Lock());
  if (m_last_touch_a != a || m_last_touch_b != b) return;  // another touch was taken since
  m_last_touch_a = prev_a;
  m_last_touch_b = prev_b;
}

uint32_t SystemState::GetClientWindow() {
  platform::CriticalSectionGuard guard(Lock());
  return m_client_window;
}

void SystemState::SetClientWindow(uint32_t window) {
  platform::CriticalSectionGuard guard(Lock());
  m_client_window = window;
}

void SystemState::StoreEepromPage(uint32_t page, const uint8_t* bytes32) {
  if (page >= kEepromPageCount || bytes32 == nullptr) return;
  platform::CriticalSectionGuard guard(Lock());
  std::memcpy(m_eeprom_pages[page], bytes32, kEepromPageSize);
}

// Readers that need the 32 bytes unchanged while they look must hold Lock() themselves.
const uint8_t* SystemState::EepromPage(uint32_t page) {
  if (page >= kEepromPageCount) return nullptr;
  return m_eeprom_pages[page];  // fixed address; the lock guards contents, not the address
}

void SystemState::StoreAudioSettings(const uint8_t* bytes18) {
  if (bytes18 == nullptr) return;
  platform::CriticalSectionGuard guard(Lock());
  std::memcpy(m_audio_setting_table, bytes18, kAudioSettingCount);
}

uint8_t SystemState::GetAudioSetting(uint32_t entry) {
  if (entry >= kAudioSettingCount) return 0;
  platform::CriticalSectionGuard guard(Lock());
  return m_audio_setting_table[entry];
}

void SystemState::SetAudioSetting(uint32_t entry, uint32_t value) {
  if (entry >= kAudioSettingCount) return;
  platform::CriticalSectionGuard guard(Lock());
  // Keeps the low 8 bits: 256 is stored as 0.
  m_audio_setting_table[entry] = static_cast<uint8_t>(value);
}

}  // namespace tavik

/* SPDX-License-Identifier: Apache-2.0 */
// SystemState: the mirror of the MCU's system and audio state, plus the
// registered sender, the client window and the two version texts.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "platform/window_messages.h"
#include "state/slot_store.h"
#include "state/wide_text.h"

namespace tavik {

class rmtBusSender;

// Values of the SystemPhase slot: where the MCU's start-up stands.
inline constexpr uint32_t kPhaseStart = 0;
inline constexpr uint32_t kPhaseAwaitingInit = 1;  // the host (re)started and waits for the report
inline constexpr uint32_t kPhaseInitialising = 2;
inline constexpr uint32_t kPhaseInitialised = 3;
inline constexpr uint32_t kPhasePoweredDown = 6;

enum class SystemSlot : uint32_t {
  ActivateMode = 3,
  McuVersion = 8,
  Mute = 9,
  Loudness = 10,
  EqPreset = 11,
  Volume = 12,
  MixVolume = 13,
  Balance = 14,
  Fader = 15,
  Bass = 16,
  Middle = 17,
  Treble = 18,
  Subwoofer = 19,
  SystemPhase = 21,
  McuTime = 22,
  MixActive = 23,
  LoudnessCentre = 24,
  BassCentre = 25,
  MiddleCentre = 26,
  TrebleCentre = 27,
  BassQ = 28,
  MiddleQ = 29,
  DllVersion = 30,
  RdsTime = 31,
  CameraState = 33,
  SoftmuteHighcut = 34,
  SystemSlotCount = 35,  // the end: the table's size
};
using enum SystemSlot;

class SystemState : public SlotStore<SystemState, SystemSlot, SystemSlotCount> {
 public:
  static constexpr uint32_t kEepromPageCount = 13;
  static constexpr uint32_t kEepromPageSize = 32;
  static constexpr uint32_t kAudioSettingCount = 18;

  virtual ~SystemState() = default;

  rmtBusSender* GetSender();
  void SetSender(rmtBusSender* sender);

  // GetByte .. GetText (SlotStore): the slots above; the texts are
  // McuVersion and DllVersion. SetText writes McuVersion only: the
  // library's own version text is read-only.
  void SetText(const WideText& text, SystemSlot slot);

  // The raw point of the touch last sent, (0, 0) at load: true when (a, b)
  // lies more than `dead_zone` raw units away from it in either coordinate,
  // and (a, b) then becomes that point; one compare-and-replace under the
  // lock. The distances are taken in 64 bits so that far-apart values
  // cannot wrap.
  // When (a, b) is taken, *prev_a and *prev_b (when given) receive the point
  // it replaced.
  bool TakeTouchPoint(int32_t a, int32_t b, int64_t dead_zone, int32_t* prev_a = nullptr,
                      int32_t* prev_b = nullptr);
  // For a touch taken but then not sent (the sender's queue refused it):
  // (prev_a, prev_b) becomes the point last sent again, if (a, b) still is.
  void ReturnTouchPoint(int32_t a, int32_t b, int32_t prev_a, int32_t prev_b);

  uint32_t GetClientWindow();
  void SetClientWindow(uint32_t window);

  // Pages 0..12; other pages are ignored.
  void StoreEepromPage(uint32_t page, const uint8_t* bytes32);
  // The fixed address of a page's 32 bytes; nullptr for a page above 12.
  const uint8_t* EepromPage(uint32_t page);
  void StoreAudioSettings(const uint8_t* bytes18);
  // Entries 0..17; 0 (or ignored) for others.
  uint8_t GetAudioSetting(uint32_t entry);
  void SetAudioSetting(uint32_t entry, uint32_t value);

 private:
  friend SlotStore;
  SystemState();
  static const Table& Slots();

  rmtBusSender* m_sender = nullptr;
  uint32_t m_system_phase = 0;
  uint8_t m_activate_mode = 0;
  WideText m_mcu_version;
  WideText m_dll_version;
  uint8_t m_mute = 0;
  uint8_t m_loudness = 0;
  uint32_t m_eq_preset = 0;
  uint32_t m_volume = 15;
  uint32_t m_mix_volume = 15;
  uint8_t m_balance = 0;
  uint8_t m_fader = 0;
  uint8_t m_bass = 0;
  uint8_t m_middle = 0;
  uint8_t m_treble = 0;
  uint32_t m_subwoofer = 0;
  uint8_t m_mix_active = 0;
  uint32_t m_loudness_centre = 0;
  uint32_t m_bass_centre = 0;
  uint32_t m_middle_centre = 0;
  uint32_t m_treble_centre = 0;
  uint32_t m_bass_q = 0;
  uint32_t m_middle_q = 0;
  uint32_t m_mcu_time = 0;
  uint32_t m_rds_time = 0;
  uint8_t m_camera_state = 0;
  uint8_t m_softmute_highcut = 0;
  uint32_t m_client_window = platform::kBroadcastWindow;
  int32_t m_last_touch_a = 0;
  int32_t m_last_touch_b = 0;

  uint8_t m_eeprom_pages[kEepromPageCount][kEepromPageSize] = {};
  uint8_t m_audio_setting_table[kAudioSettingCount] = {};
};

}  // namespace tavik

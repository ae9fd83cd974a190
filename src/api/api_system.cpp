// SPDX-License-Identifier: Apache-2.0
// The system exports: client window, version texts, activate mode, power and
// reset, clock, mute, touch input, EEPROM pages, USB state, two radio-audio
// controls, and the exports kept only for their names.
#include <cstdint>

#include "api/api_helpers.h"
#include "platform/sync.h"
#include "protocol/outbound.h"
#include "state/system_state.h"
#include "state/wide_text.h"
#include "tavik.h"

namespace tavik {
namespace {

SystemState& Sys() { return SystemState::Instance(); }

// Settings of the system group (kind 0x85, group 0xF0).
constexpr uint32_t kSettingPower = 0;  // sub 1: the host is ready to sleep
constexpr uint32_t kSubSleepReady = 1;
constexpr uint32_t kSettingActivateMode = 1;  // sub: the mode

// Commands of the system group (kind 0x82, group 0xF0).
constexpr uint32_t kCommandReset = 0x20;
constexpr uint32_t kCommandBtReset = 0x26;

// Settings of the settings group (kind 0x85, group 0x80).
constexpr uint32_t kSettingAudio = 1;  // the audio processor's sub-commands:
constexpr uint32_t kSubMute = 15;
constexpr uint32_t kSubBtMute = 16;
constexpr uint32_t kSettingRadioAudio = 3;  // the radio-audio controls:
constexpr uint32_t kSubSoftmuteHighcut = 5;
constexpr uint32_t kSubGpsMuteTime = 6;
constexpr uint32_t kSubGpsReleaseTime = 7;
constexpr uint32_t kSettingClock = 6;  // 32-bit value: the time
constexpr uint32_t kSettingUsb = 9;    // sub 1: report the USB state
constexpr uint32_t kSubUsbState = 1;

char16_t g_mcu_version_text[WideText::kCapacity + 1];
char16_t g_dll_version_text[WideText::kCapacity + 1];

// True when (a, b) lies more than 25 raw units away from the point last sent
// in either coordinate; the point then becomes the last point sent, and the
// one it replaced is given back through prev_a, prev_b.
bool TakeTouchPoint(int32_t a, int32_t b, int32_t* prev_a, int32_t* prev_b) {
  constexpr int64_t kDeadZone = 25;
  return Sys().TakeTouchPoint(a, b, kDeadZone, prev_a, prev_b);
}

// (817920 - 240 * raw) in wrapping 32-bit arithmetic, then a signed division
// that truncates toward zero: the panel's raw range onto 0..240 pixels.
int32_t TouchX(int32_t a) {
  const auto n = static_cast<int32_t>(817920u - 240u * static_cast<uint32_t>(a));
  return n / 2672;
}

int32_t TouchY(int32_t b) {
  const auto n = static_cast<int32_t>(240u * static_cast<uint32_t>(b) - 312240u);
  return n / 1531;
}

}  // namespace
}  // namespace tavik

using tavik::kGroupSettings;
using tavik::kGroupSystem;

extern "C" {

TAVIK_API int32_t Api_SetHwnd(uint32_t window) {
  tavik::Sys().SetClientWindow(window);
  return 1;
}

TAVIK_API uint32_t Api_GetHwnd(void) { return tavik::Sys().GetClientWindow(); }

TAVIK_API const tavik_char16* Api_GetMCUversion(void) {
  return tavik::CopyTextSlot(tavik::Sys(), tavik::g_mcu_version_text, tavik::McuVersion);
}

TAVIK_API const tavik_char16* Api_GetDLLversion(void) {
  return tavik::CopyTextSlot(tavik::Sys(), tavik::g_dll_version_text, tavik::DllVersion);
}

TAVIK_API int32_t Api_SetActivateMode(uint32_t mode) {
  const tavik::Sent sent = tavik::SendSetting(kGroupSystem, tavik::kSettingActivateMode, mode, 0);
  tavik::Sys().SetByte(tavik::Low8(mode), tavik::ActivateMode);
  return tavik::Status(sent);
}

TAVIK_API uint32_t Api_GetActivateMode(void) { return tavik::Sys().GetByte(tavik::ActivateMode); }

TAVIK_API int32_t Api_SetSleepReady(void) {
  return tavik::Status(
      tavik::SendSetting(kGroupSystem, tavik::kSettingPower, tavik::kSubSleepReady, 0));
}

TAVIK_API int32_t Api_GetSysInitState(void) {
  return tavik::Sys().GetValue(tavik::SystemPhase) == tavik::kPhaseInitialised ? 1 : 0;
}

TAVIK_API int32_t Api_Reset(void) {
  return tavik::Status(tavik::SendCommand(kGroupSystem, tavik::kCommandReset));
}

TAVIK_API int32_t Api_BtReset(void) {
  return tavik::Status(tavik::SendCommand(kGroupSystem, tavik::kCommandBtReset));
}

TAVIK_API int32_t Api_SetCurrentTime(uint32_t time) {
  return tavik::Status(tavik::SendSetting32(kGroupSettings, tavik::kSettingClock, time));
}

TAVIK_API uint32_t Api_GetCurrentTime(void) { return tavik::Sys().GetValue(tavik::McuTime); }

TAVIK_API uint32_t Api_GetRDSTime(void) { return tavik::Sys().GetValue(tavik::RdsTime); }

TAVIK_API int32_t Api_SetMuteState(uint32_t state) {
  return tavik::Status(
      tavik::SendSetting(kGroupSettings, tavik::kSettingAudio, tavik::kSubMute, state));
}

TAVIK_API uint32_t Api_GetMuteState(void) { return tavik::Sys().GetFlag(tavik::Mute); }

TAVIK_API int32_t Api_SetBTMuteState(uint32_t state) {
  return tavik::Status(
      tavik::SendSetting(kGroupSettings, tavik::kSettingAudio, tavik::kSubBtMute, state));
}

TAVIK_API int32_t Api_SetTouch(int32_t a, int32_t b) {
  int32_t prev_a = 0;
  int32_t prev_b = 0;
  if (!tavik::TakeTouchPoint(a, b, &prev_a, &prev_b)) return 0;
  const int32_t x = tavik::TouchX(a);
  const int32_t y = tavik::TouchY(b);
  const tavik::Sent sent = tavik::SendTouch(static_cast<uint32_t>(y), static_cast<uint32_t>(x));
  // A touch the queue refused was not sent: the dead zone stays around the
  // point that was, so that the same touch asked again is sent.
  if (sent == tavik::Sent::kQueueFull) tavik::Sys().ReturnTouchPoint(a, b, prev_a, prev_b);
  return tavik::Status(sent);
}

TAVIK_API int32_t Api_CallEepromData(uint32_t page) {
  return tavik::Status(tavik::RequestEepromPage(page));
}

TAVIK_API const uint8_t* Api_GetEepromData(uint32_t page) {
  return tavik::Sys().EepromPage(tavik::Low8(page));
}

TAVIK_API int32_t Api_SetEepromData(uint32_t page, const uint8_t* data) {
  if (data == nullptr) return 0;
  return tavik::Status(tavik::WriteEepromPage(page, data));
}

TAVIK_API int32_t Api_GetUsbState(void) {
  return tavik::Status(
      tavik::SendSetting(kGroupSettings, tavik::kSettingUsb, tavik::kSubUsbState, 0));
}

TAVIK_API int32_t API_SetRaidoSoftmuteHighcutState(uint32_t state) {
  const tavik::Sent sent = tavik::SendSetting(kGroupSettings, tavik::kSettingRadioAudio,
                                              tavik::kSubSoftmuteHighcut, state);
  tavik::Sys().SetFlag(tavik::Low8(state) != 0 ? 1 : 0, tavik::SoftmuteHighcut);
  return tavik::Status(sent);
}

TAVIK_API uint32_t API_GetRaidoSoftmuteHighcutState(void) {
  return tavik::Sys().GetFlag(tavik::SoftmuteHighcut);
}

TAVIK_API int32_t API_SetGpsAudioTimeMute(uint32_t time) {
  return tavik::Status(
      tavik::SendSetting(kGroupSettings, tavik::kSettingRadioAudio, tavik::kSubGpsMuteTime, time));
}

TAVIK_API int32_t API_SetGpsAudioTimeRelease(uint32_t time) {
  return tavik::Status(tavik::SendSetting(kGroupSettings, tavik::kSettingRadioAudio,
                                          tavik::kSubGpsReleaseTime, time));
}

// Kept for the clients that call them; they neither send nor store.
TAVIK_API int32_t RegisterFunc(uint32_t, uint32_t, uint32_t, uint32_t) { return 1; }
TAVIK_API int32_t Api_SetOffTime(uint32_t) { return 1; }
TAVIK_API uint32_t Api_GetOffTime(void) { return 0; }
TAVIK_API int32_t Api_SetEncoderMode(uint32_t) { return 1; }
TAVIK_API int32_t Api_SetNavAudioState(uint32_t) { return 1; }
TAVIK_API int32_t Api_SetNavReset(void) { return 1; }

}  // extern "C"

// The system exports: client window, version texts, activate mode, power and
// reset, clock, mute, touch input, EEPROM pages, USB state, two radio-audio
// controls, and the exports kept only for their names.
#include <cstdint>

#include "platform/sync.h"
#include "protocol/outbound.h"
#include "state/system_state.h"
#include "state/wide_text.h"
#include "tavik.h"

namespace tavik {
namespace {

SystemState& Sys() { return SystemState::Instance(); }

uint32_t Low8(uint32_t v) { return v & 0xFF; }

// Each version-text export owns one buffer with a fixed address; a call
// copies the slot's current text into it under the store's lock, so two
// callers never write the buffer at the same time.
template <size_t N>
const char16_t* CopyTextSlot(char16_t (&buffer)[N], uint32_t slot) {
  platform::CriticalSectionGuard guard(SystemState::Lock());
  Sys().GetText(slot).CopyTo(buffer, N);
  return buffer;
}

char16_t g_mcu_version_text[WideText::kCapacity + 1];
char16_t g_dll_version_text[WideText::kCapacity + 1];

// The raw coordinates of the touch last sent (0, 0 at load); read and
// replaced under the SystemState lock.
int32_t g_last_touch_a = 0;
int32_t g_last_touch_b = 0;

// True when (a, b) lies more than 25 raw units away from the point last sent
// in either coordinate; the point then becomes the last point sent. The
// distances are taken in 64 bits so that far-apart values cannot wrap.
bool TakeTouchPoint(int32_t a, int32_t b) {
  constexpr int64_t kDeadZone = 25;
  platform::CriticalSectionGuard guard(SystemState::Lock());
  const int64_t da = int64_t{a} - g_last_touch_a;
  const int64_t db = int64_t{b} - g_last_touch_b;
  if (da <= kDeadZone && -da <= kDeadZone && db <= kDeadZone && -db <= kDeadZone) return false;
  g_last_touch_a = a;
  g_last_touch_b = b;
  return true;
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
  return tavik::CopyTextSlot(tavik::g_mcu_version_text, tavik::McuVersion);
}

TAVIK_API const tavik_char16* Api_GetDLLversion(void) {
  return tavik::CopyTextSlot(tavik::g_dll_version_text, tavik::DllVersion);
}

TAVIK_API int32_t Api_SetActivateMode(uint32_t mode) {
  tavik::SendSetting(kGroupSystem, 1, mode, 0);
  tavik::Sys().SetByte(tavik::Low8(mode), tavik::ActivateMode);
  return 1;
}

TAVIK_API uint32_t Api_GetActivateMode(void) { return tavik::Sys().GetByte(tavik::ActivateMode); }

TAVIK_API int32_t Api_SetSleepReady(void) {
  tavik::SendSetting(kGroupSystem, 0, 1, 0);
  return 1;
}

TAVIK_API int32_t Api_GetSysInitState(void) {
  return tavik::Sys().GetValue(tavik::SystemPhase) == tavik::kPhaseInitialised ? 1 : 0;
}

TAVIK_API int32_t Api_Reset(void) {
  tavik::SendCommand(kGroupSystem, 0x20);
  return 1;
}

TAVIK_API int32_t Api_BtReset(void) {
  tavik::SendCommand(kGroupSystem, 0x26);
  return 1;
}

TAVIK_API int32_t Api_SetCurrentTime(uint32_t time) {
  tavik::SendSetting32(kGroupSettings, 6, time);
  return 1;
}

TAVIK_API uint32_t Api_GetCurrentTime(void) { return tavik::Sys().GetValue(tavik::McuTime); }

TAVIK_API uint32_t Api_GetRDSTime(void) { return tavik::Sys().GetValue(tavik::RdsTime); }

TAVIK_API int32_t Api_SetMuteState(uint32_t state) {
  tavik::SendSetting(kGroupSettings, 1, 15, state);
  return 1;
}

TAVIK_API uint32_t Api_GetMuteState(void) { return tavik::Sys().GetFlag(tavik::Mute); }

TAVIK_API int32_t Api_SetBTMuteState(uint32_t state) {
  tavik::SendSetting(kGroupSettings, 1, 16, state);
  return 1;
}

TAVIK_API int32_t Api_SetTouch(int32_t a, int32_t b) {
  if (!tavik::TakeTouchPoint(a, b)) return 0;
  const int32_t x = tavik::TouchX(a);
  const int32_t y = tavik::TouchY(b);
  tavik::SendTouch(static_cast<uint32_t>(y), static_cast<uint32_t>(x));
  return 1;
}

TAVIK_API int32_t Api_CallEepromData(uint32_t page) {
  tavik::RequestEepromPage(page);
  return 1;
}

TAVIK_API const uint8_t* Api_GetEepromData(uint32_t page) {
  return tavik::Sys().EepromPage(tavik::Low8(page));
}

TAVIK_API int32_t Api_SetEepromData(uint32_t page, const uint8_t* data) {
  if (data == nullptr) return 0;
  tavik::WriteEepromPage(page, data);
  return 1;
}

TAVIK_API int32_t Api_GetUsbState(void) {
  tavik::SendSetting(kGroupSettings, 9, 1, 0);
  return 1;
}

TAVIK_API int32_t API_SetRaidoSoftmuteHighcutState(uint32_t state) {
  tavik::SendSetting(kGroupSettings, 3, 5, state);
  tavik::Sys().SetFlag(tavik::Low8(state) != 0 ? 1 : 0, tavik::SoftmuteHighcut);
  return 1;
}

TAVIK_API uint32_t API_GetRaidoSoftmuteHighcutState(void) {
  return tavik::Sys().GetFlag(tavik::SoftmuteHighcut);
}

TAVIK_API int32_t API_SetGpsAudioTimeMute(uint32_t time) {
  tavik::SendSetting(kGroupSettings, 3, 6, time);
  return 1;
}

TAVIK_API int32_t API_SetGpsAudioTimeRelease(uint32_t time) {
  tavik::SendSetting(kGroupSettings, 3, 7, time);
  return 1;
}

// Kept for the clients that call them; they neither send nor store.
TAVIK_API int32_t RegisterFunc(uint32_t, uint32_t, uint32_t, uint32_t) { return 1; }
TAVIK_API int32_t Api_SetOffTime(uint32_t) { return 1; }
TAVIK_API uint32_t Api_GetOffTime(void) { return 0; }
TAVIK_API int32_t Api_SetEncoderMode(uint32_t) { return 1; }
TAVIK_API int32_t Api_SetNavAudioState(uint32_t) { return 1; }
TAVIK_API int32_t Api_SetNavReset(void) { return 1; }

}  // extern "C"

// SPDX-License-Identifier: Apache-2.0
// The video and camera exports: display levels, light and backlight modes,
// touch calibration, the rear camera and the audio channel.
#include <cstdint>

#include "api/api_helpers.h"
#include "platform/diagnostics.h"
#include "protocol/outbound.h"
#include "state/system_state.h"
#include "state/video_settings.h"
#include "tavik.h"

namespace tavik {
namespace {

VideoSettings& Video() { return VideoSettings::Instance(); }

constexpr uint32_t kCommandDisplay = 0;
constexpr uint32_t kCommandCamera = 3;
constexpr uint32_t kCommandAudioChannel = 5;
constexpr uint32_t kSubContrast = 0;
constexpr uint32_t kSubBrightness = 1;
constexpr uint32_t kSubColour = 2;
constexpr uint32_t kSubLightMode0 = 3;  // modes 0..2 are sub-commands 3..5
constexpr uint32_t kSubCamera = 2;
constexpr uint32_t kLevelMax = 60;

// Requests a display level; the store follows when the MCU reports it.
int32_t SendDisplayLevel(uint32_t level, uint32_t sub) {
  const uint32_t v = Low8(level);
  if (v > kLevelMax) return 0;
  return Status(SendSetting(kGroupSettings, kCommandDisplay, sub, v));
}

}  // namespace
}  // namespace tavik

extern "C" {

TAVIK_API int32_t Vid_SetContrast(uint32_t contrast) {
  return tavik::SendDisplayLevel(contrast, tavik::kSubContrast);
}

TAVIK_API uint32_t Vid_getContrast(void) {
  return tavik::Low8(tavik::Video().GetValue(tavik::Contrast));
}

TAVIK_API int32_t Vid_SetBright(uint32_t brightness) {
  return tavik::SendDisplayLevel(brightness, tavik::kSubBrightness);
}

TAVIK_API uint32_t Vid_GetBright(void) {
  return tavik::Low8(tavik::Video().GetValue(tavik::Brightness));
}

TAVIK_API int32_t Vid_SetColor(uint32_t colour) {
  return tavik::SendDisplayLevel(colour, tavik::kSubColour);
}

TAVIK_API uint32_t Vid_GetColor(void) {
  return tavik::Low8(tavik::Video().GetValue(tavik::Colour));
}

TAVIK_API int32_t Vid_SetLightMode(uint32_t mode) {
  const uint32_t m = tavik::Low8(mode);
  tavik::Sent sent = tavik::Sent::kQueued;
  if (m <= 2) {
    sent = tavik::SendSetting(tavik::kGroupSettings, tavik::kCommandDisplay,
                              tavik::kSubLightMode0 + m, 0);
  }
  // Recorded even when no such mode exists to send.
  tavik::Video().SetValue(m, tavik::LightMode);
  return tavik::Status(sent);
}

TAVIK_API uint32_t Vid_GetLightMode(void) {
  return tavik::Low8(tavik::Video().GetValue(tavik::LightMode));
}

TAVIK_API int32_t Vid_SetBackLightMode(uint32_t mode) {
  const uint32_t m = tavik::Low8(mode);
  const uint32_t level = m == 0 ? 30 : 10;
  const int32_t contrast = Vid_SetContrast(level);
  const int32_t brightness = Vid_SetBright(level);
  tavik::Video().SetValue(m, tavik::BacklightMode);
  return contrast & brightness;  // 0 when either message was refused
}

TAVIK_API uint32_t Vid_GetBackLightMode(void) {
  return tavik::Low8(tavik::Video().GetValue(tavik::BacklightMode));
}

// Kept for the clients that call them; they neither send nor store.
TAVIK_API int32_t Vid_SetBackLight(uint32_t) { return 1; }
TAVIK_API uint32_t Vid_GetBackLight(void) { return 0; }

TAVIK_API int32_t Vid_SetTouchCalibrate(int32_t a, int32_t b, int32_t c, int32_t d) {
  return tavik::platform::TouchCalibrate(a, b, c, d);
}

TAVIK_API int32_t API_SetCAMState(uint32_t state) {
  const tavik::Sent sent =
      tavik::SendSetting(tavik::kGroupSettings, tavik::kCommandCamera, tavik::kSubCamera, state);
  // The byte itself is kept, not reduced to 0 or 1.
  tavik::SystemState::Instance().SetFlag(tavik::Low8(state), tavik::CameraState);
  return tavik::Status(sent);
}

TAVIK_API uint32_t API_GetCAMState(void) {
  return tavik::SystemState::Instance().GetFlag(tavik::CameraState);
}

TAVIK_API int32_t API_SetAuidoChannel(uint32_t channel) {
  return tavik::Status(
      tavik::SendSetting(tavik::kGroupSystem, tavik::kCommandAudioChannel, channel, 0));
}

}  // extern "C"

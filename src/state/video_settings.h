// VideoSettings: the mirror of the display settings the MCU controls.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "state/slot_store.h"

namespace tavik {

enum VideoSlot : uint32_t {
  Contrast = 0,
  Brightness = 1,
  Colour = 2,
  LightMode = 3,
  BacklightMode = 4,
};

class VideoSettings {
 public:
  static VideoSettings& Instance();
  static platform::CriticalSection& Lock();

  virtual ~VideoSettings() = default;

  uint32_t GetValue(uint32_t index);
  void SetValue(uint32_t value, uint32_t index);

 private:
  friend VideoSettings& CreateOnce<VideoSettings>(platform::CriticalSection&);
  VideoSettings() = default;
  static const SlotTable<VideoSettings, 5>& Slots();

  uint32_t m_contrast = 30;
  uint32_t m_brightness = 30;
  uint32_t m_color = 30;
  uint32_t m_light_mode = 0;
  uint32_t m_backlight_mode = 0;
};

}  // namespace tavik

/* SPDX-License-Identifier: Apache-2.0 */
// VideoSettings: the mirror of the display settings the MCU controls.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "state/slot_store.h"

namespace tavik {

enum class VideoSlot : uint32_t {
  Contrast = 0,
  Brightness = 1,
  Colour = 2,
  LightMode = 3,
  BacklightMode = 4,
  VideoSlotCount = 5,  // the end: the table's size
};
using enum VideoSlot;

// Number slots only: of the SlotStore accessors it offers the two for
// numbers.
class VideoSettings : private SlotStore<VideoSettings, VideoSlot, VideoSlotCount> {
 public:
  using SlotStore::GetValue;
  using SlotStore::Instance;
  using SlotStore::Lock;
  using SlotStore::SetValue;

  virtual ~VideoSettings() = default;

 private:
  friend SlotStore;
  VideoSettings() = default;
  static const Table& Slots();

  uint32_t m_contrast = 30;
  uint32_t m_brightness = 30;
  uint32_t m_color = 30;
  uint32_t m_light_mode = 0;
  uint32_t m_backlight_mode = 0;
};

}  // namespace tavik

// SPDX-License-Identifier: Apache-2.0
// VideoSettings: five number slots.
#include "state/video_settings.h"

namespace tavik {

// Instantiates the slot store for the display settings and supplies the constant table that pairs
// each of the five number slots with its member.
template class SlotStore<VideoSettings, VideoSlot, VideoSlotCount>;

const VideoSettings::Table& VideoSettings::Slots() {
  using S = VideoSettings;
  static constexpr SlotEntry<S, VideoSlot> kEntries[] = {
      TAVIK_SLOT(S, Contrast, kNumber, m_contrast),
      TAVIK_SLOT(S, Brightness, kNumber, m_brightness),
      TAVIK_SLOT(S, Colour, kNumber, m_color),
      TAVIK_SLOT(S, LightMode, kNumber, m_light_mode),
      TAVIK_SLOT(S, BacklightMode, kNumber, m_backlight_mode),
  };
  // Static, so the reference returned below stays valid after the call.
  static constexpr Table kTable(kEntries);
  return kTable;
}

}  // namespace tavik

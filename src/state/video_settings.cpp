// VideoSettings: five number slots.
#include "state/video_settings.h"

namespace tavik {

platform::CriticalSection& VideoSettings::Lock() {
  // Never destroyed, so that static destructors (the bus manager's) can still
  // use the store at unload.
  static platform::CriticalSection* lock = new platform::CriticalSection();
  return *lock;
}

namespace {
// The lock exists from the moment the library is loaded.
platform::CriticalSection* const g_lock_created_at_load = &VideoSettings::Lock();
}  // namespace

VideoSettings& VideoSettings::Instance() { return CreateOnce<VideoSettings>(Lock()); }

const SlotTable<VideoSettings, 5>& VideoSettings::Slots() {
  using S = VideoSettings;
  static constexpr SlotEntry<S> kEntries[] = {
      TAVIK_SLOT(S, Contrast, kNumber, m_contrast),
      TAVIK_SLOT(S, Brightness, kNumber, m_brightness),
      TAVIK_SLOT(S, Colour, kNumber, m_color),
      TAVIK_SLOT(S, LightMode, kNumber, m_light_mode),
      TAVIK_SLOT(S, BacklightMode, kNumber, m_backlight_mode),
  };
  static constexpr SlotTable<S, 5> kTable(kEntries);
  return kTable;
}

uint32_t VideoSettings::GetValue(uint32_t index) {
  return slot_access::Get32(*this, Slots(), Lock(), index);
}
void VideoSettings::SetValue(uint32_t value, uint32_t index) {
  slot_access::Set32(*this, Slots(), Lock(), value, index);
}

}  // namespace tavik

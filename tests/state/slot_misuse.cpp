// SPDX-License-Identifier: Apache-2.0
// Compiled by the compile-fail checks (compile_fails.cmake), never linked:
// with CASE 0 every use is right and the file must compile; each other CASE
// adds one misuse of the typed slots, which must not compile, and the
// error must point at the line marked "fails: CASE n".
#include "state/radio_state.h"
#include "state/slot_store.h"
#include "state/system_state.h"
#include "state/video_settings.h"

namespace tavik {

// A store-like type with a table of its own, to build tables at compile time.
enum class ProbeSlot : uint32_t { kFirst = 0, kSecond = 1, kEnd = 2 };
struct Probe {
  uint32_t first = 0;
  uint32_t second = 0;
};

uint32_t UseTheSlots() {
  SystemState& system = SystemState::Instance();
  RadioState& radio = RadioState::Instance();
  system.SetValue(20, Volume);
  radio.SetByte(1, Band);
  VideoSettings::Instance().SetValue(30, Contrast);
  static constexpr SlotEntry<Probe, ProbeSlot> kRows[] = {
    TAVIK_SLOT(Probe, ProbeSlot::kFirst, kNumber, first),
    TAVIK_SLOT(Probe, ProbeSlot::kSecond, kNumber, second),
#if CASE == 3
    TAVIK_SLOT(Probe, ProbeSlot::kFirst, kNumber, second),
#endif
#if CASE == 4
    TAVIK_SLOT(Probe, ProbeSlot::kEnd, kNumber, second),
#endif
  };
#if CASE == 3 || CASE == 4
  static constexpr SlotTable<Probe, ProbeSlot, ProbeSlot::kEnd> kTable(kRows);  // fails: CASE 3 4
#else
  static constexpr SlotTable<Probe, ProbeSlot, ProbeSlot::kEnd> kTable(kRows);
#endif
  Probe probe;
  uint32_t sum = *static_cast<uint32_t*>(kTable.Find(probe, ProbeSlot::kSecond, SlotKind::kNumber));
#if CASE == 1
  sum += system.GetValue(Frequency);  // fails: CASE 1
#endif
#if CASE == 2
  system.SetValue(Volume, 20);  // fails: CASE 2
#endif
#if CASE == 5
  sum += radio.GetValue(14);  // fails: CASE 5
#endif
#if CASE == 6
  sum += VideoSettings::Instance().GetByte(Contrast);  // fails: CASE 6
#endif
  return sum + system.GetValue(Volume) + radio.GetByte(Band);
}

}  // namespace tavik

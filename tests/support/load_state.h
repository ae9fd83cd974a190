/* SPDX-License-Identifier: Apache-2.0 */
// For test programs that reach the driver's internals: puts the
// process-wide state back to that of a freshly loaded library before every
// test (the link stopped without saving, the three stores as constructed,
// the decoders' search-status memory cleared), so that every case passes
// on its own, in any order and repeated, in one process.
//   TAVIK_LOAD_STATE_BEFORE_EACH_TEST();   // once per test program
#pragma once

#include <gtest/gtest.h>

#include "bus/bus_manager.h"
#include "bus_test_access.h"
#include "protocol/inbound.h"
#include "state/radio_state.h"
#include "state/slot_store.h"
#include "state/system_state.h"
#include "state/video_settings.h"

namespace tavik {

// The tests' way to recreate a store (the friend named in SlotStore).
struct StateTestAccess {
  template <class Store, class Slot, Slot kEnd>
  static void Recreate() {
    SlotStore<Store, Slot, kEnd>::Recreate();
  }
};

namespace test {

inline void ReturnToLoadState() {
  // Nothing runs any more that could use the stores.
  BusTestAccess::StopWithoutSaving(rmtBusManager::Instance());
  StateTestAccess::Recreate<SystemState, SystemSlot, SystemSlotCount>();
  StateTestAccess::Recreate<RadioState, RadioSlot, RadioSlotCount>();
  StateTestAccess::Recreate<VideoSettings, VideoSlot, VideoSlotCount>();
  g_last_search_state = 0;
}

class LoadStateBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ReturnToLoadState(); }
};

}  // namespace test
}  // namespace tavik

// Installs the listener when the program starts (before main runs the
// tests); the listener runs before each test's fixture is constructed.
#define TAVIK_LOAD_STATE_BEFORE_EACH_TEST()                                     \
  [[maybe_unused]] static const bool tavik_load_state_listener_installed = [] { \
    ::testing::UnitTest::GetInstance()->listeners().Append(                     \
        new ::tavik::test::LoadStateBeforeEachTest);                            \
    return true;                                                                \
  }()

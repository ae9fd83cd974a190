/* SPDX-License-Identifier: Apache-2.0 */
// End-to-end test fixture: the simulated MCU on a pseudo-terminal as
// "COM1:", a client window, a private settings root and the started link.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mcu_peer.h"
#include "simulator.h"

namespace tavik::e2e {

using std::chrono::milliseconds;

// The registered id of a notification's short name (family looked up).
uint32_t Id(const std::string& short_name);

// Simulator options for tests: a fixed clock, no periodic readings, radio
// text rarely, so that what arrives is what a test asks for.
sim::SimOptions TestOptions();

class SimLink : public ::testing::Test {
 protected:
  ~SimLink() override;

  // Starts the simulator and the link; waits for the MCU's start-up reports
  // unless the simulator boots manually.
  void StartLink(const sim::SimOptions& options = TestOptions());
  // TAVIK_uninit and the simulator stopped.
  void StopLink();

  // Takes notifications until `short_name` arrives and `done` holds (checked
  // after each arrival of it); false on time-out. The last wParam of it is kept.
  bool WaitFor(const std::string& short_name, const std::function<bool()>& done,
               milliseconds timeout = milliseconds(3000));
  bool WaitFor(const std::string& short_name, milliseconds timeout = milliseconds(3000)) {
    return WaitFor(
        short_name, [] { return true; }, timeout);
  }
  // Takes notifications until none came for `quiet`.
  void Settle(milliseconds quiet = milliseconds(200));
  // Drops what is pending.
  void Drain();

  test::TempRoot root;
  sim::McuSimulator sim;
  std::unique_ptr<test::ClientWindow> window;
  uint32_t last_wparam = 0;
  int count_of_last = 0;  // arrivals of the awaited notification in the last WaitFor
  bool started = false;
};

}  // namespace tavik::e2e

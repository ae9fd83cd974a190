// SPDX-License-Identifier: Apache-2.0
// The end-to-end fixture: simulator, mapping, client window, link.
#include "sim_link.h"

#include "../protocol/notification_names.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik::e2e {

namespace {
using Clock = std::chrono::steady_clock;
}

// The "-" after the short name is part of the match, so UMW_AUD_BASS does not pick up
// UMW_AUD_BASSC. An unknown name fails the test but does not stop it; the caller gets 0.
uint32_t Id(const std::string& short_name) {
  for (const auto& full : test::AllNotificationNames())
    if (full.compare(0, short_name.size() + 1, short_name + "-") == 0)
      return tavik_register_message(full.c_str());
  ADD_FAILURE() << "no notification " << short_name;
  return 0;
}

sim::SimOptions TestOptions() {
  sim::SimOptions o;
  o.clock = 1356093000;  // 2012-12-21 12:30:00
  o.quality_period_ms = 600'000;
  o.rt_period_ms = 600'000;
  o.search_step_ms = 12;
  return o;
}

// Runs before the members are destroyed, so the window and the simulator still exist while
// TAVIK_uninit works.
SimLink::~SimLink() { StopLink(); }

void SimLink::StartLink(const sim::SimOptions& options) {
  const std::string path = sim.Start(options);
  ASSERT_FALSE(path.empty()) << sim.Error();
  ASSERT_EQ(tavik_map_device("COM1:", path.c_str()), 1);
  window = std::make_unique<test::ClientWindow>();
  // The window is set before TAVIK_init so that the start-up notifications awaited below have
  // somewhere to go.
  Api_SetHwnd(window->Handle());
  ASSERT_EQ(TAVIK_init(), 1);
  started = true;
  if (options.boot != sim::BootTrigger::kManual) {
    ASSERT_TRUE(WaitFor("UWM_SYS_INIT_END")) << "the MCU did not boot";
    Settle();
  }
}

void SimLink::StopLink() {
  if (started) TAVIK_uninit();
  started = false;
  sim.Stop();
}

bool SimLink::WaitFor(const std::string& short_name, const std::function<bool()>& done,
                      milliseconds timeout) {
  const uint32_t id = Id(short_name);
  // One deadline covers the whole wait; other notifications are consumed without extending it.
  const auto deadline = Clock::now() + timeout;
  count_of_last = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    tavik_msg m{};
    if (tavik_window_get_message(window->Handle(), &m, static_cast<int>(left.count())) != 1)
      continue;
    if (m.message != id) continue;
    last_wparam = m.wparam;
    ++count_of_last;
    if (done()) return true;
  }
}

void SimLink::Settle(milliseconds quiet) {
  tavik_msg m{};
  // Every message restarts the quiet period, so a source reporting more often than `quiet` would
  // keep this loop running.
  while (tavik_window_get_message(window->Handle(), &m, static_cast<int>(quiet.count())) == 1) {
  }
}

void SimLink::Drain() {
  tavik_msg m{};
  while (tavik_window_get_message(window->Handle(), &m, 0) == 1) {
  }
}

}  // namespace tavik::e2e

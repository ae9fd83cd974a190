// SPDX-License-Identifier: Apache-2.0
// The timer observer switched on and off while expiries are reported, as a
// measurement starts and stops it with the worker threads ticking (the
// reporting function is compiled in: the library does not export it).
#include "platform/timer_observer.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>

#include "platform/thread.h"

namespace tp = tavik::platform;

namespace {

// A measurement's state: in use while it is set as the observer's context.
struct Measurement {
  std::atomic<bool> in_use{false};
};

std::atomic<long> g_calls{0}, g_bad_calls{0};

void Observe(const tp::CWinThread*, uint32_t, int64_t, int64_t, void* context) {
  g_calls.fetch_add(1);
  auto* m = static_cast<Measurement*>(context);
  // Each call gets the context its function was set with, and uses it only
  // while that is set: once SetTimerObserver has returned, the owner may
  // free it. The call takes a while, as recording an expiry does.
  if (m == nullptr) {
    g_bad_calls.fetch_add(1);
    return;
  }
  std::atomic<int> work{0};
  for (int i = 0; i < 1000; ++i) work.fetch_add(1, std::memory_order_relaxed);
  if (!m->in_use.load()) g_bad_calls.fetch_add(1);
}

// Expiries reported from one thread while another starts and stops
// measurements without pause: no call with a null context, none with a
// measurement that was stopped.
TEST(TimerObserver, StoppedObserverIsNotCalledAndEachCallGetsItsContext) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof cpus, &cpus));
  // On one CPU a stop waits for a preempted report's next time slice.
  if (CPU_COUNT(&cpus) < 2) GTEST_SKIP() << "needs two CPUs to report and stop at once";
  constexpr long kMeasurements = 20'000;
  Measurement measurement;
  std::atomic<long> reported{0};
  std::atomic<bool> done{false};
  std::thread measurer([&] {
    for (long i = 0; i < kMeasurements; ++i) {
      measurement.in_use = true;
      tp::SetTimerObserver(&Observe, &measurement);
      // Stopped once an expiry has been reported since (while others are),
      // or after a while.
      const long before = reported.load();
      for (int spin = 0; spin < 100 && reported.load() == before; ++spin) std::this_thread::yield();
      tp::SetTimerObserver(nullptr, nullptr);
      measurement.in_use = false;
    }
    done = true;
  });
  while (!done.load()) {
    tp::ReportTimerExpiry(nullptr, 1, 0, 0);
    reported.fetch_add(1);
  }
  measurer.join();
  EXPECT_GT(g_calls.load(), 0) << "the observer was never on while expiries came";
  EXPECT_EQ(0, g_bad_calls.load()) << "of " << g_calls.load() << " calls";
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// Wall-clock and CPU bounds of the library with the MCU gone or silent:
// every client call returns within 50 ms, and the stuck link costs less
// than 5% of one core (it never spins).
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "call_timer.h"
#include "sim_link.h"

namespace tavik::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int64_t kCallLimitUs = 50'000;
constexpr double kStuckCpuLimit = 0.05;  // of one core

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU of the whole process (library threads, and the simulator's, which is
// idle too) over `window` of wall-clock time, as a fraction of one core.
double CpuShare(milliseconds window) {
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return (ProcessCpuSeconds() - cpu0) / wall;
}

TEST(McuGoneTiming, CallsReturnWithin50msAndTheLinkDoesNotSpin) {
  SimLink link;
  ASSERT_TRUE(link.Start(QuietMcu()));
  ASSERT_TRUE(link.Sim().Disconnect());
  ASSERT_TRUE(link.WaitSim([](const sim::SimObservation& o) { return o.line_closed; }, seconds(5)));
  {
    CallingClient client(std::chrono::microseconds(200), false);
    std::this_thread::sleep_for(milliseconds(1000));
    client.Stop();
    EXPECT_LT(client.LongestCallUs(), kCallLimitUs) << "over " << client.Calls() << " calls";
    printf("longest of %llu calls with the MCU gone: %lld us\n",
           static_cast<unsigned long long>(client.Calls()),
           static_cast<long long>(client.LongestCallUs()));
  }
  // With no client, nothing to send or read: the link waits.
  const double share = CpuShare(milliseconds(1000));
  EXPECT_LT(share, kStuckCpuLimit) << "CPU with the MCU gone";
  printf("CPU with the MCU gone: %.3f%% of one core\n", share * 100);
}

TEST(SilentMcuTiming, CallsReturnWithin50msAndRetriesDoNotSpin) {
  SimLink link;
  sim::SimOptions options = QuietMcu();
  options.faults.no_ack = true;
  ASSERT_TRUE(link.Start(options));
  CallingClient client(std::chrono::microseconds(200), false);
  std::this_thread::sleep_for(milliseconds(1000));
  client.Stop();
  EXPECT_LT(client.LongestCallUs(), kCallLimitUs) << "over " << client.Calls() << " calls";
  printf("longest of %llu calls with the MCU silent: %lld us\n",
         static_cast<unsigned long long>(client.Calls()),
         static_cast<long long>(client.LongestCallUs()));
  // The ring is full and the sender retries every 170 ms: 10 ms ticks only.
  const double share = CpuShare(milliseconds(1000));
  EXPECT_LT(share, kStuckCpuLimit) << "CPU while the MCU never acknowledges";
  printf("CPU while the MCU never acknowledges: %.3f%% of one core\n", share * 100);
}

}  // namespace
}  // namespace tavik::test

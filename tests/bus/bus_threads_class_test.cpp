// SPDX-License-Identifier: Apache-2.0
// The scheduling the bus threads take, said once on the diagnostics channel
// when the link starts, and (on Linux) what the threads run with and, with
// TAVIK_BUS_CPUS, where.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "bus_cpus.h"
#include "mcu_peer.h"
#include "platform/thread.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik {
namespace {

using test::milliseconds;

struct Lines {
  std::mutex lock;
  std::vector<std::string> lines;
};

void Collect(const char* line, void* context) {
  auto* lines = static_cast<Lines*>(context);
  std::lock_guard<std::mutex> guard(lines->lock);
  lines->lines.emplace_back(line);
}

#ifdef __linux__
std::set<int> ThreadIds() {
  std::set<int> ids;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(std::stoi(e.path().filename().string()));
  return ids;
}
#endif

class BusThreadsClass : public ::testing::Test {
 protected:
  void TearDown() override { tavik_set_log_handler(nullptr, nullptr); }
  test::TempRoot root;
  test::PtyLine line;
  test::McuPeer mcu{line};
  Lines log;
};

TEST_F(BusThreadsClass, StartSaysInOneLineWhichClassTheBusThreadsTook) {
  tavik_set_log_handler(&Collect, &log);
#ifdef __linux__
  // A first thread lets runtimes that add a helper thread of their own with
  // it (the ThreadSanitizer's) do so before the threads are listed.
  std::thread([] {}).join();
  const std::set<int> before = ThreadIds();
#endif
  ASSERT_EQ(1, TAVIK_init());
  // The MCU's frame is read by the receiver and acknowledged by the sender:
  // both threads run, with their class applied first.
  mcu.SendFrame({0x05, 0x00});
  uint8_t ack = 0;
  ASSERT_TRUE(mcu.NextLooseByte(&ack, milliseconds(1000)));
  char how[160];
  platform::DescribeThreadPriority(platform::kPriorityHighest, how, sizeof how);
#ifdef __linux__
  const bool realtime = std::string(how).rfind("real-time SCHED_FIFO", 0) == 0;
  int bus_threads = 0;
  for (int id : ThreadIds()) {
    if (before.count(id)) continue;
    ++bus_threads;
    const int policy = sched_getscheduler(id);
    ASSERT_GE(policy, 0) << "thread " << id;
    EXPECT_EQ(realtime ? SCHED_FIFO : SCHED_OTHER, policy & ~SCHED_RESET_ON_FORK) << how;
  }
  EXPECT_EQ(2, bus_threads);
#endif
  EXPECT_EQ(1, TAVIK_uninit());
  tavik_set_log_handler(nullptr, nullptr);
  int said = 0;
  for (const std::string& l : log.lines) {
    if (l.rfind("bus threads: ", 0) != 0) continue;
    ++said;
    EXPECT_EQ(std::string("bus threads: ") + how, l);
  }
  EXPECT_EQ(1, said);
}

#ifdef __linux__
// TAVIK_BUS_CPUS puts both bus threads on the CPU it names, and the start's
// line says so.
TEST_F(BusThreadsClass, TavikBusCpusPinsBothBusThreadsAndTheStartSaysSo) {
  const int last = test::LastAllowedCpu();
  ASSERT_GE(last, 0);
  const test::BusCpusVariable pinned(last);
  tavik_set_log_handler(&Collect, &log);
  std::thread([] {}).join();  // as above
  const std::set<int> before = ThreadIds();
  ASSERT_EQ(1, TAVIK_init());
  mcu.SendFrame({0x05, 0x00});  // both threads run, pinned first
  uint8_t ack = 0;
  ASSERT_TRUE(mcu.NextLooseByte(&ack, milliseconds(1000)));
  int bus_threads = 0;
  for (int id : ThreadIds()) {
    if (before.count(id)) continue;
    ++bus_threads;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(0, sched_getaffinity(id, sizeof cpus, &cpus)) << "thread " << id;
    EXPECT_EQ(1, CPU_COUNT(&cpus)) << "thread " << id;
    EXPECT_TRUE(CPU_ISSET(last, &cpus)) << "thread " << id;
  }
  EXPECT_EQ(2, bus_threads);
  EXPECT_EQ(1, TAVIK_uninit());
  tavik_set_log_handler(nullptr, nullptr);
  char how[160];
  platform::DescribeThreadPriority(platform::kPriorityHighest, how, sizeof how);
  int said = 0;
  for (const std::string& l : log.lines) {
    if (l.rfind("bus threads: ", 0) != 0) continue;
    ++said;
    EXPECT_EQ(std::string("bus threads: ") + how + ", on CPUs " + std::to_string(last), l);
  }
  EXPECT_EQ(1, said);
}
#endif

}  // namespace
}  // namespace tavik

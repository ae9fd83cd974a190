// SPDX-License-Identifier: Apache-2.0
// Idle support of worker threads: suspended and resumed timers, and the
// watch that posts a message once a serial device has input or hangs up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "descriptors_exhausted.h"
#include "platform/serial.h"
#include "platform/thread.h"
#include "tavik_platform.h"

namespace tp = tavik::platform;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kInputReady = 0x0401;
constexpr uint32_t kOther = 0x0402;

// Records the messages it gets; the test waits on their number.
class Watcher : public tp::CWinThread {
 public:
  // Runs on the worker thread while the test reads from its own, so both vectors change under one
  // lock; index i then names the same message in each.
  bool PreTranslateMessage(const tp::ThreadMessage& msg) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_seen.push_back(msg.message);
    m_times.push_back(Clock::now());
    m_changed.notify_all();
    return false;
  }
  // Counts all messages since the start, not new ones, so those that came before the call count
  // too. False means the timeout passed first, which the tests use to show that nothing more
  // arrived.
  bool WaitCount(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_seen.size() >= n; });
  }
  std::vector<uint32_t> Seen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen;
  }
  // Message i must already have arrived, so wait for i + 1 messages first; at() throws otherwise.
  Clock::time_point TimeOf(size_t i) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_times.at(i);
  }
  void Stop() {
    PostQuitMessage();
    WaitForEnd();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<uint32_t> m_seen;
  std::vector<Clock::time_point> m_times;
};

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(tavik_map_device("COM1:", name), 1);
    port = tp::SerialOpen(u"COM1:");
    ASSERT_NE(port, tp::kInvalidSerialHandle);
    // The fixture owns the thread as a member, so the thread must not delete itself when its loop
    // ends.
    thread.m_bAutoDelete = false;
    ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  }
  void TearDown() override {
    // The loop ends before the port closes, so it never watches a closed handle.
    thread.Stop();
    tp::SerialClose(port);
    // A test that closes the master itself sets it to -1; closing the number again could hit an
    // unrelated descriptor that has reused it.
    if (master >= 0) close(master);
    close(slave);
  }
  int master = -1, slave = -1;
  tp::SerialHandle port = tp::kInvalidSerialHandle;
  Watcher thread;
};

TEST_F(WatchTest, InputPostsTheMessageOnceAndEndsTheWatch) {
  thread.PostWhenReadable(port, kInputReady);
  EXPECT_FALSE(thread.WaitCount(1, std::chrono::milliseconds(50)));  // nothing arrived yet
  ASSERT_EQ(write(master, "a", 1), 1);
  ASSERT_TRUE(thread.WaitCount(1));
  ASSERT_EQ(write(master, "b", 1), 1);  // still unread, but the watch has ended
  // Nothing reads the port, so a watch that was still active would find input waiting and post
  // again.
  EXPECT_FALSE(thread.WaitCount(2, std::chrono::milliseconds(50)));
  EXPECT_EQ(thread.Seen(), std::vector<uint32_t>{kInputReady});
}

TEST_F(WatchTest, ALaterWatchReplacesTheEarlierOne) {
  thread.PostWhenReadable(port, kOther);
  thread.PostWhenReadable(port, kInputReady);
  ASSERT_EQ(write(master, "a", 1), 1);
  ASSERT_TRUE(thread.WaitCount(1));
  // One byte would satisfy both watches; the extra wait gives a surviving earlier one time to show
  // itself.
  EXPECT_FALSE(thread.WaitCount(2, std::chrono::milliseconds(50)));
  EXPECT_EQ(thread.Seen(), std::vector<uint32_t>{kInputReady});
}

TEST_F(WatchTest, HangUpEndsTheWatchToo) {
  thread.PostWhenReadable(port, kInputReady);
  // Closing the master hangs up the slave side without any byte arriving.
  close(master);
  master = -1;
  ASSERT_TRUE(thread.WaitCount(1));
  EXPECT_EQ(thread.Seen(), std::vector<uint32_t>{kInputReady});
}

using tavik::test::DescriptorsExhausted;

TEST_F(WatchTest, WithoutADescriptorToSpareTheDeviceIsLookedAtInstead) {
  {
    DescriptorsExhausted exhausted;
    ASSERT_TRUE(exhausted.Exhausted());
    thread.PostWhenReadable(port, kInputReady);  // the first watch: no wake descriptor
  }
  ASSERT_TRUE(thread.PostThreadMessage(kOther, 0, 0));  // posts still end the wait
  ASSERT_TRUE(thread.WaitCount(1));
  ASSERT_EQ(write(master, "a", 1), 1);
  ASSERT_TRUE(thread.WaitCount(2));
  EXPECT_EQ(thread.Seen(), (std::vector<uint32_t>{kOther, kInputReady}));
}

TEST_F(WatchTest, PostedMessagesStillArriveWhileWatching) {
  thread.PostWhenReadable(port, kInputReady);
  ASSERT_TRUE(thread.PostThreadMessage(kOther, 0, 0));
  ASSERT_TRUE(thread.WaitCount(1));
  EXPECT_EQ(thread.Seen(), std::vector<uint32_t>{kOther});
}

constexpr uint32_t kPeriodMs = 20;
constexpr size_t kKept = 8;  // the ticks whose deadlines are kept

TEST(TimerIdleTest, SuspendedTimerIsSilentAndResumeTicksAtOnce) {
  // Each tick's deadline as the schedule gave it: what the timer decided,
  // whatever the load makes of the moment the thread got to run.
  class Ticker : public Watcher {
   public:
    bool InitInstance() override {
      m_timer = SetTimer(kPeriodMs);
      return true;
    }
    bool PreTranslateMessage(const tp::ThreadMessage& msg) override {
      if (msg.message == tp::kMsgTimer) {
        const size_t tick = m_ticks.fetch_add(1);
        if (tick < kKept) m_deadlines[tick].store(ExpiryDeadlineNs());
        // The first tick suspends the timer, as an idle bus thread does.
        if (tick == 0) SuspendTimer(m_timer);
      }
      return Watcher::PreTranslateMessage(msg);
    }
    int64_t Deadline(size_t tick) const { return m_deadlines[tick].load(); }
    uint32_t m_timer = 0;
    std::atomic<size_t> m_ticks{0};
    std::atomic<int64_t> m_deadlines[kKept] = {};
  };
  const auto now_ns = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // the clock of the timers' deadlines
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  };
  constexpr int64_t kPeriodNs = int64_t{kPeriodMs} * 1'000'000;
  Ticker thread;
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  ASSERT_TRUE(thread.WaitCount(1));
  EXPECT_FALSE(thread.WaitCount(2, std::chrono::milliseconds(100)));  // five periods: silent

  const int64_t before = now_ns();
  thread.ResumeTimer(thread.m_timer);
  const int64_t after = now_ns();
  ASSERT_TRUE(thread.WaitCount(3));
  // The first tick is due as the timer resumes, the next a period later (or
  // whole periods later, where a loaded machine kept the loop past one).
  EXPECT_GE(thread.Deadline(1), before);
  EXPECT_LE(thread.Deadline(1), after);
  const int64_t gap = thread.Deadline(2) - thread.Deadline(1);
  EXPECT_GE(gap, kPeriodNs);
  EXPECT_EQ(gap % kPeriodNs, 0) << gap;
  thread.ResumeTimer(thread.m_timer);  // not suspended: changes nothing
  thread.Stop();
  for (uint32_t m : thread.Seen()) EXPECT_EQ(m, tp::kMsgTimer);
}

TEST(TimerIdleTest, WatchingThreadCostsLittleCpu) {
  class Idle : public tp::CWinThread {
   public:
    // Runs on the worker thread, so the thread clock gives the CPU time of the loop and not of the
    // sleeping test.
    int ExitInstance() override {
      timespec ts;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      m_cpu_ms = ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
      return 0;
    }
    double m_cpu_ms = 0;
  };
  int master, slave;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ASSERT_EQ(tavik_map_device("COM1:", name), 1);
  tp::SerialHandle port = tp::SerialOpen(u"COM1:");
  ASSERT_NE(port, tp::kInvalidSerialHandle);
  Idle thread;
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  // Due long after the 200 ms run, so the loop has a deadline and a watched port pending but no
  // work to do.
  thread.SetTimer(1000);
  thread.PostWhenReadable(port, kInputReady);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  thread.PostQuitMessage();
  thread.WaitForEnd();
  // A loop that polled without sleeping could use up to about 200 ms here; the limit is a tenth of
  // that. The value is read after WaitForEnd, when the worker has written it.
  EXPECT_LT(thread.m_cpu_ms, 20.0);
  tp::SerialClose(port);
  close(master);
  close(slave);
}

}  // namespace

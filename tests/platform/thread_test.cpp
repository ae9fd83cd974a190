// SPDX-License-Identifier: Apache-2.0
// Worker threads: loop order, posted and timer messages, suspension,
// absolute-deadline timers and the object's lifetime.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tp = tavik::platform;

namespace {

using Clock = std::chrono::steady_clock;

// Records what the loop calls, in order; lets the test wait for an event.
class Recorder {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back(event);
    m_changed.notify_all();
  }
  bool WaitFor(const std::string& event,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] {
      for (const auto& e : m_events)
        if (e == event) return true;
      return false;
    });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
};

class RecordingThread : public tp::CWinThread {
 public:
  explicit RecordingThread(Recorder* recorder, bool init_result = true)
      : m_recorder(recorder), m_init_result(init_result) {}
  bool InitInstance() override {
    m_recorder->Add("init");
    return m_init_result;
  }
  bool PreTranslateMessage(const tp::ThreadMessage& msg) override {
    m_recorder->Add(std::to_string(msg.message) + ":" + std::to_string(msg.wParam) + ":" +
                    std::to_string(msg.lParam));
    return false;
  }
  int ExitInstance() override {
    m_recorder->Add("exit");
    return 7;
  }

 private:
  Recorder* m_recorder;
  bool m_init_result;
};

// The posted ids are application messages (WM_APP and above), which no
// system gives a meaning of its own.
TEST(ThreadTest, LoopRunsInitThenEveryPostedMessageThenExitOnQuit) {
  Recorder recorder;
  RecordingThread thread(&recorder);
  thread.m_bAutoDelete = false;
  // Posted before the thread exists: the messages wait for it.
  ASSERT_TRUE(thread.PostThreadMessage(33000, 1, 2));
  ASSERT_TRUE(thread.PostThreadMessage(33001, 3, 0xFFFFFFFFu));
  ASSERT_TRUE(thread.PostQuitMessage());
  ASSERT_TRUE(thread.PostThreadMessage(33002, 5, 6));  // after the quit: never seen
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  thread.WaitForEnd();
  const std::vector<std::string> expected = {"init", "33000:1:2", "33001:3:4294967295", "exit"};
  EXPECT_EQ(recorder.Events(), expected);
}

TEST(ThreadTest, FailedInitEndsTheThreadWithoutMessages) {
  Recorder recorder;
  RecordingThread thread(&recorder, false);
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.PostThreadMessage(33000, 0, 0));
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  thread.WaitForEnd();
  const std::vector<std::string> expected = {"init", "exit"};
  EXPECT_EQ(recorder.Events(), expected);
}

TEST(ThreadTest, SuspendedThreadDoesNothingUntilResumed) {
  Recorder recorder;
  RecordingThread thread(&recorder);
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityHighest, 64 * 1024, true));
  ASSERT_TRUE(thread.PostThreadMessage(33000, 0, 0));
  // Nothing may happen while suspended; a negative needs a wait to show.
  EXPECT_FALSE(recorder.WaitFor("init", std::chrono::milliseconds(100)));
  thread.ResumeThread();
  EXPECT_TRUE(recorder.WaitFor("33000:0:0"));
  thread.PostQuitMessage();
  thread.WaitForEnd();
  EXPECT_EQ(recorder.Events().back(), "exit");
}

TEST(ThreadTest, DestroyingANeverResumedThreadEndsIt) {
  Recorder recorder;
  auto* thread = new RecordingThread(&recorder);
  thread->m_bAutoDelete = false;
  ASSERT_TRUE(thread->CreateThread(tp::kPriorityNormal, 0, true));
  delete thread;  // must neither hang nor run the loop
  EXPECT_TRUE(recorder.Events().empty());
}

// A thread whose InitInstance starts timers, as the bus threads do.
class TickingThread : public tp::CWinThread {
 public:
  bool InitInstance() override {
    m_timer = SetTimer(m_period_ms);
    m_start = Clock::now();
    return true;
  }
  bool PreTranslateMessage(const tp::ThreadMessage& msg) override {
    if (msg.message == tp::kMsgTimer) {
      if (msg.wParam != m_timer) ++m_foreign_ids;
      m_ticks.push_back(Clock::now());
      m_deadlines.push_back(ExpiryDeadlineNs());
      if (m_ticks.size() == static_cast<size_t>(m_stall_at)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_stall_ms));
        m_stall_end = Clock::now();
      }
      if (m_ticks.size() == m_wanted) PostQuitMessage();
    } else {
      m_others.push_back(msg.message);
    }
    return false;
  }

  uint32_t m_period_ms = 10;
  size_t m_wanted = 5;
  int m_stall_at = 0;
  int m_stall_ms = 0;
  uint32_t m_timer = 0;
  int m_foreign_ids = 0;
  Clock::time_point m_start, m_stall_end;
  std::vector<Clock::time_point> m_ticks;
  // Each tick's deadline as the schedule gave it (ns): what the timer
  // decided, whatever a loaded machine made of when the loop ran.
  std::vector<int64_t> m_deadlines;
  std::vector<uint32_t> m_others;
};

constexpr int64_t kNsPerMs = 1'000'000;

TEST(ThreadTest, TimerExpiriesArriveAsTimerMessagesWithTheId) {
  TickingThread thread;
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityHighest, 0, false));
  thread.WaitForEnd();
  EXPECT_NE(thread.m_timer, 0u);
  EXPECT_EQ(thread.m_ticks.size(), 5u);
  EXPECT_EQ(thread.m_foreign_ids, 0);
  EXPECT_EQ(tp::kMsgTimer, 275u);
}

TEST(ThreadTest, TimerIdsAreUniqueAndNeverZero) {
  TickingThread a, b;
  std::vector<uint32_t> ids = {a.SetTimer(10), a.SetTimer(20), b.SetTimer(10)};
  for (uint32_t id : ids) EXPECT_NE(id, 0u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[0], ids[2]);
  EXPECT_NE(ids[1], ids[2]);
}

TEST(ThreadTest, TimerSetBeforeTheLoopRunsWorksOnTheCallingThread) {
  // No thread at all: InitInstance sets the timer, Run() is the loop.
  TickingThread thread;
  thread.m_bAutoDelete = false;
  thread.m_wanted = 3;
  EXPECT_EQ(thread.Run(), 0);
  EXPECT_EQ(thread.m_ticks.size(), 3u);
  EXPECT_GE(thread.m_ticks.back() - thread.m_start, std::chrono::milliseconds(29));
}

TEST(ThreadTest, TimerPeriodDoesNotDriftWhenTicksTakeTime) {
  // Every odd tick works 15 ms, so the next expiry is taken 5 ms late. On
  // absolute deadlines tick 2k+1 still comes at 10 + 20k ms and tick 20 at
  // 190 + 15 = 205 ms; a timer re-armed from the late take would drift by
  // 5 ms a pair (tick 20 at 250 ms), one re-armed after the work by more.
  class Alternating : public TickingThread {
   public:
    bool PreTranslateMessage(const tp::ThreadMessage& msg) override {
      const bool ok = TickingThread::PreTranslateMessage(msg);
      if (msg.message == tp::kMsgTimer && m_ticks.size() % 2 == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      return ok;
    }
  };
  Alternating thread;
  thread.m_bAutoDelete = false;
  thread.m_wanted = 20;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityHighest, 0, false));
  thread.WaitForEnd();
  ASSERT_EQ(thread.m_ticks.size(), 20u);
  EXPECT_GE(thread.m_ticks[18] - thread.m_start, std::chrono::milliseconds(189));  // never early
  // Every deadline on the grid of the first: a period after the one before
  // (whole periods, where a loaded machine kept the loop past one). A timer
  // re-armed from the late take would put the next 15 ms on.
  for (size_t i = 1; i < thread.m_deadlines.size(); ++i) {
    const int64_t gap = thread.m_deadlines[i] - thread.m_deadlines[i - 1];
    EXPECT_GE(gap, 10 * kNsPerMs) << "tick " << i;
    EXPECT_EQ(gap % (10 * kNsPerMs), 0) << "tick " << i << " drifted: " << gap << " ns";
  }
}

TEST(ThreadTest, LateLoopGetsOneTickNotABurst) {
  TickingThread thread;
  thread.m_bAutoDelete = false;
  thread.m_wanted = 12;
  thread.m_stall_at = 2;
  thread.m_stall_ms = 55;  // five deadlines pass while the loop is stuck
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityHighest, 0, false));
  thread.WaitForEnd();
  ASSERT_EQ(thread.m_ticks.size(), 12u);
  // Tick 2 stalls the loop 55 ms past its deadline d: the deadlines d + 10
  // to d + 50 all came due meanwhile. One tick stands for them; a burst
  // would deliver all five.
  const int64_t stalled = thread.m_deadlines[1];
  int during_stall = 0;
  for (int64_t deadline : thread.m_deadlines)
    if (deadline > stalled && deadline <= stalled + 55 * kNsPerMs) ++during_stall;
  EXPECT_EQ(during_stall, 1);
  // Tick 2 (20 ms) stalls until 75 ms; the deadlines 30..70 give one tick at
  // 75, then 80, 90, ..., so tick 12 comes at 160 ms at the earliest.
  EXPECT_GE(thread.m_ticks.back() - thread.m_start, std::chrono::milliseconds(159));
}

TEST(ThreadTest, PostedMessagesGoBeforeDueTimerExpiries) {
  class SlowStart : public TickingThread {
   public:
    bool InitInstance() override {
      TickingThread::InitInstance();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the timer is due
      for (uint32_t m = 2000; m < 2003; ++m) PostThreadMessage(m, 0, 0);
      m_order_probe = true;
      return true;
    }
    bool PreTranslateMessage(const tp::ThreadMessage& msg) override {
      m_sequence.push_back(msg.message);
      return TickingThread::PreTranslateMessage(msg);
    }
    bool m_order_probe = false;
    std::vector<uint32_t> m_sequence;
  };
  SlowStart thread;
  thread.m_bAutoDelete = false;
  thread.m_wanted = 1;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  thread.WaitForEnd();
  const std::vector<uint32_t> expected = {2000, 2001, 2002, tp::kMsgTimer};
  EXPECT_EQ(thread.m_sequence, expected);
}

TEST(ThreadTest, FullQueueRefusesWithoutWaiting) {
  Recorder recorder;
  RecordingThread thread(&recorder);
  int accepted = 0;
  while (accepted < 100000 && thread.PostThreadMessage(33000, 0, 0)) ++accepted;
  EXPECT_GE(accepted, 256);
  EXPECT_LT(accepted, 100000);
  EXPECT_FALSE(thread.PostThreadMessage(33000, 0, 0));
}

TEST(ThreadTest, AutoDeleteOffLeavesTheObjectAndWaitForEndIsRepeatable) {
  Recorder recorder;
  auto* thread = new RecordingThread(&recorder);
  thread->m_bAutoDelete = false;
  thread->WaitForEnd();  // never started: returns at once
  ASSERT_TRUE(thread->CreateThread(tp::kPriorityNormal, 0, false));
  thread->PostQuitMessage();
  thread->WaitForEnd();
  thread->WaitForEnd();
  // The object is still there and usable; its queue still takes messages.
  EXPECT_TRUE(thread->PostThreadMessage(1, 0, 0));
  EXPECT_EQ(recorder.Events().back(), "exit");
  delete thread;
}

TEST(ThreadTest, AutoDeleteOnDeletesTheObjectAfterExit) {
  // This run's own record and flag: a repeated run must not find the
  // previous run's "deleted" and go on before its own thread has ended.
  static std::atomic<bool> destroyed;
  static Recorder* current;
  Recorder recorder;
  destroyed = false;
  current = &recorder;
  class SelfDeleting : public RecordingThread {
   public:
    SelfDeleting() : RecordingThread(current) {}
    ~SelfDeleting() override {
      destroyed = true;
      current->Add("deleted");
    }
  };
  auto* thread = tp::BeginThread<SelfDeleting>(tp::kPriorityNormal, 0, false);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->m_bAutoDelete);
  thread->PostQuitMessage();
  ASSERT_TRUE(recorder.WaitFor("deleted"));
  EXPECT_TRUE(destroyed);
  const std::vector<std::string> events = recorder.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "exit");
}

TEST(ThreadTest, IdleThreadWithATimerCostsLittleCpu) {
  class Idle : public tp::CWinThread {
   public:
    bool InitInstance() override {
      SetTimer(1000);  // far away: the loop must sleep, not poll
      return true;
    }
    int ExitInstance() override {
      timespec ts;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      m_cpu_ms = ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
      return 0;
    }
    double m_cpu_ms = 0;
  };
  Idle thread;
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  thread.PostQuitMessage();
  thread.WaitForEnd();
  EXPECT_LT(thread.m_cpu_ms, 20.0);
}

}  // namespace

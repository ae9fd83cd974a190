// The Win32 thread queue: posts made before the thread exists or while it is
// suspended wait for the loop and arrive first, in order; the device watch
// posts once input is there and cannot fire without a device.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"

namespace tp = tavik::platform;

namespace {

constexpr uint32_t kApp = 0x8000;  // WM_APP: application messages, no system meaning

class Recorder : public tp::CWinThread {
 public:
  bool InitInstance() override {
    Add("init");
    return true;
  }
  bool PreTranslateMessage(const tp::ThreadMessage& msg) override {
    Add(std::to_string(msg.message - kApp) + ":" + std::to_string(msg.wParam) + ":" +
        std::to_string(msg.lParam));
    return false;
  }
  int ExitInstance() override {
    Add("exit");
    return 0;
  }
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back(e);
    m_changed.notify_all();
  }
  bool WaitFor(const std::string& e, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] {
      for (const auto& x : m_events)
        if (x == e) return true;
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

TEST(WindowsThreadQueue, PostsBeforeTheThreadExistsArriveInOrderAndStopAtTheQuit) {
  Recorder thread;
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.PostThreadMessage(kApp + 1, 1, 2));
  ASSERT_TRUE(thread.PostThreadMessage(kApp + 2, 3, 0xFFFFFFFFu));
  ASSERT_TRUE(thread.PostQuitMessage());
  ASSERT_TRUE(thread.PostThreadMessage(kApp + 3, 5, 6));  // after the quit: never seen
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  thread.WaitForEnd();
  const std::vector<std::string> expected = {"init", "1:1:2", "2:3:4294967295", "exit"};
  EXPECT_EQ(thread.Events(), expected);
}

TEST(WindowsThreadQueue, SuspendedThreadKeepsItsPostsUntilResumed) {
  Recorder thread;
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityHighest, 64 * 1024, true));
  ASSERT_TRUE(thread.PostThreadMessage(kApp + 7, 0, 0));
  EXPECT_FALSE(thread.WaitFor("init", std::chrono::milliseconds(100)));
  thread.ResumeThread();
  EXPECT_TRUE(thread.WaitFor("7:0:0", std::chrono::seconds(5)));
  // Posts to the running loop go straight to its queue.
  ASSERT_TRUE(thread.PostThreadMessage(kApp + 8, 9, 10));
  EXPECT_TRUE(thread.WaitFor("8:9:10", std::chrono::seconds(5)));
  thread.PostQuitMessage();
  thread.WaitForEnd();
  EXPECT_EQ(thread.Events().front(), "init");
  EXPECT_EQ(thread.Events().back(), "exit");
}

TEST(WindowsThreadQueue, AWatchWithoutADeviceNeverFires) {
  class Watcher : public Recorder {
   public:
    bool InitInstance() override {
      PostWhenReadable(tp::kInvalidSerialHandle, kApp + 20);
      m_timer = SetTimer(10);
      return Recorder::InitInstance();
    }
    bool PreTranslateMessage(const tp::ThreadMessage& msg) override {
      if (msg.message == tp::kMsgTimer && msg.wParam == m_timer) {
        if (++m_ticks == 5) PostQuitMessage();
        return false;
      }
      return Recorder::PreTranslateMessage(msg);
    }
    uint32_t m_timer = 0;
    int m_ticks = 0;
  };
  Watcher thread;
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  thread.WaitForEnd();
  const std::vector<std::string> expected = {"init", "exit"};
  EXPECT_EQ(thread.Events(), expected);
  EXPECT_EQ(thread.m_ticks, 5);
}

}  // namespace

// The Win32 thread queue's device watch cannot fire without a device (the
// queue itself is tested by tests/platform/thread_test.cpp on both systems).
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

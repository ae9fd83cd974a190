// SPDX-License-Identifier: Apache-2.0
// The Win32 thread queue's device watch cannot fire without a device (the
// queue itself is tested by tests/platform/thread_test.cpp on both systems).
#include <gtest/gtest.h>

#include "platform/thread.h"

namespace tp = tavik::platform;

namespace {

constexpr uint32_t kWatchMessage = 0x8000 + 20;  // WM_APP range: no system meaning

TEST(WindowsThreadQueue, AWatchWithoutADeviceNeverFires) {
  class Watcher : public tp::CWinThread {
   public:
    bool InitInstance() override {
      PostWhenReadable(tp::kInvalidSerialHandle, kWatchMessage);
      m_timer = SetTimer(10);
      return true;
    }
    bool PreTranslateMessage(const tp::ThreadMessage& msg) override {
      if (msg.message == tp::kMsgTimer && msg.wParam == m_timer) {
        if (++m_ticks == 5) PostQuitMessage();
      } else {
        ++m_other_messages;
      }
      return false;
    }
    uint32_t m_timer = 0;
    int m_ticks = 0;
    int m_other_messages = 0;
  };
  Watcher thread;
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  thread.WaitForEnd();
  EXPECT_EQ(thread.m_other_messages, 0);  // no watch message, nothing else either
  EXPECT_EQ(thread.m_ticks, 5);
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// Client windows of the C API on Windows: message-only windows read on the
// creating thread, reached by a named post and by the broadcast handle, and
// destroyed from another thread through their owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/window_messages.h"
#include "tavik_platform.h"

namespace tp = tavik::platform;

namespace {

TEST(WindowsClientWindow, NamedPostArrivesWithItsParameters) {
  const uint32_t id = tavik_register_message("tavik.test.named-post");
  ASSERT_GE(id, 0xC000u);
  EXPECT_EQ(id, tavik_register_message("tavik.test.named-post"));
  const uint32_t w = tavik_window_create();
  ASSERT_NE(w, 0u);
  ASSERT_NE(w, 0xFFFFu);
  tavik_msg m{};
  EXPECT_EQ(0, tavik_window_get_message(w, &m, 0));  // nothing yet
  ASSERT_TRUE(tp::PostWindowMessage(w, id, 0xFFFFFFFFu, 7));
  ASSERT_EQ(1, tavik_window_get_message(w, &m, 1000));
  EXPECT_EQ(w, m.window);
  EXPECT_EQ(id, m.message);
  EXPECT_EQ(0xFFFFFFFFu, m.wparam);
  EXPECT_EQ(7u, m.lparam);
  EXPECT_EQ(-1, tavik_window_fd(w));  // Windows loops wait on the queue instead
  tavik_window_destroy(w);
  EXPECT_EQ(-1, tavik_window_get_message(w, &m, 0));
  EXPECT_FALSE(tp::PostWindowMessage(w, id, 0, 0));
}

TEST(WindowsClientWindow, WaitEndsWhenAMessageComesFromAnotherThread) {
  const uint32_t id = tavik_register_message("tavik.test.cross-thread");
  const uint32_t w = tavik_window_create();
  ASSERT_NE(w, 0u);
  // The other thread acts once this one is about to wait. (Windows shows no
  // other thread whether one waits, so the post may still come just before
  // the wait: either way it must end it.)
  std::atomic<bool> waiting{false};
  std::thread poster([&] {
    while (!waiting) std::this_thread::yield();
    tp::PostWindowMessage(w, id, 1, 2);
  });
  tavik_msg m{};
  const auto start = std::chrono::steady_clock::now();
  waiting = true;
  EXPECT_EQ(1, tavik_window_get_message(w, &m, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(id, m.message);
  poster.join();
  EXPECT_EQ(0, tavik_window_get_message(w, &m, 20));  // times out
  tavik_window_destroy(w);
}

TEST(WindowsClientWindow, BroadcastHandleReachesEveryClientWindow) {
  const uint32_t id = tavik_register_message("tavik.test.broadcast");
  const uint32_t a = tavik_window_create();
  const uint32_t b = tavik_window_create();
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_TRUE(tp::PostWindowMessage(tp::kBroadcastWindow, id, 3, 4));
  for (uint32_t w : {a, b}) {
    SCOPED_TRACE(w);
    tavik_msg m{};
    ASSERT_EQ(1, tavik_window_get_message(w, &m, 1000));
    EXPECT_EQ(id, m.message);
    EXPECT_EQ(3u, m.wparam);
    EXPECT_EQ(4u, m.lparam);
  }
  tavik_window_destroy(a);
  // A destroyed window drops out; the other still gets the broadcast.
  EXPECT_TRUE(tp::PostWindowMessage(tp::kBroadcastWindow, id, 5, 6));
  tavik_msg m{};
  ASSERT_EQ(1, tavik_window_get_message(b, &m, 1000));
  EXPECT_EQ(5u, m.wparam);
  tavik_window_destroy(b);
}

TEST(WindowsClientWindow, DestroyFromAnotherThreadEndsTheOwnersWait) {
  const uint32_t w = tavik_window_create();
  ASSERT_NE(w, 0u);
  std::atomic<bool> waiting{false};
  std::thread other([&] {
    while (!waiting) std::this_thread::yield();
    tavik_window_destroy(w);
  });
  tavik_msg m{};
  waiting = true;  // as above: the destroy comes once this thread is about to wait
  EXPECT_EQ(-1, tavik_window_get_message(w, &m, 5000));
  other.join();
  EXPECT_EQ(-1, tavik_window_get_message(w, &m, 0));
}

TEST(WindowsClientWindow, OnlyTheCreatingThreadReadsAWindow) {
  const uint32_t w = tavik_window_create();
  ASSERT_NE(w, 0u);
  int result = 0;
  std::thread other([&] {
    tavik_msg m{};
    result = tavik_window_get_message(w, &m, 0);
  });
  other.join();
  EXPECT_EQ(-1, result);
  EXPECT_EQ(-1, tavik_window_get_message(0, nullptr, 0));
  EXPECT_EQ(-1, tavik_window_get_message(0xFFFF, nullptr, 0));
  tavik_window_destroy(w);
}

}  // namespace

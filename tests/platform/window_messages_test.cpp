// SPDX-License-Identifier: Apache-2.0
// Registered message names and client windows as message queues.
#include "platform/window_messages.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "blocked_thread.h"
#include "tavik_platform.h"

namespace tp = tavik::platform;

namespace {

using Clock = std::chrono::steady_clock;

// Exercises the table of registered names and the per-window queues, through the C++ calls and the
// C calls alike. A test creates windows, posts to them and reads back with
// tavik_window_get_message, which yields 1 for a message, 0 when none came in time and -1 for a
// window that is gone. Windows share one process-wide set: the broadcast test ends by expecting
// none to be left, so a test that leaks a window can break it. Readable polls a descriptor with a
// zero timeout, so it tells the present state and doesn't wait.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(WindowMessagesTest, SameNameGivesTheSameIdInTheRegisteredRange) {
  const uint32_t id =
      tp::RegisterWindowMessage(u"UWM_AUD_VOL-{20E33C37-C776-40ad-9AB0-D80BD031DB13}");
  // The lower bound also rules out 0, the result for a refused name. It is an ASSERT because every
  // later comparison is made against this id.
  ASSERT_GE(id, 0xC000u);
  ASSERT_LE(id, 0xFFFFu);
  EXPECT_EQ(tp::RegisterWindowMessage(u"UWM_AUD_VOL-{20E33C37-C776-40ad-9AB0-D80BD031DB13}"), id);
  // The C API and the C++ interface share one table.
  EXPECT_EQ(tavik_register_message("UWM_AUD_VOL-{20E33C37-C776-40ad-9AB0-D80BD031DB13}"), id);
  // ASCII letters compare without case.
  EXPECT_EQ(tp::RegisterWindowMessage(u"uwm_aud_vol-{20e33c37-c776-40AD-9ab0-d80bd031db13}"), id);

  struct Case {
    const char* name;
    const char16_t* text;
  } near_misses[] = {{"one character more", u"UWM_AUD_VOL-{20E33C37-C776-40ad-9AB0-D80BD031DB13}x"},
                     {"one character less", u"UWM_AUD_VOL-{20E33C37-C776-40ad-9AB0-D80BD031DB1}"},
                     {"different letter", u"UWM_AUD_VOM-{20E33C37-C776-40ad-9AB0-D80BD031DB13}"},
                     {"non-ASCII case is not folded", u"\u00e9"}};
  // Starting with the first id means each near miss is compared with the original name and with
  // every near miss before it.
  std::vector<uint32_t> seen = {id};
  for (const Case& c : near_misses) {
    SCOPED_TRACE(c.name);
    const uint32_t other = tp::RegisterWindowMessage(c.text);
    EXPECT_NE(other, 0u);
    for (uint32_t s : seen) EXPECT_NE(other, s);
    seen.push_back(other);
  }
  // The two letters differ only in case, but lie outside ASCII, so they must stay two names.
  EXPECT_NE(tp::RegisterWindowMessage(u"\u00c9"), tp::RegisterWindowMessage(u"\u00e9"));
}

TEST(WindowMessagesTest, EmptyOrOverlongNamesAreRefused) {
  EXPECT_EQ(tp::RegisterWindowMessage(u""), 0u);
  EXPECT_EQ(tp::RegisterWindowMessage(nullptr), 0u);
  EXPECT_EQ(tavik_register_message(""), 0u);
  EXPECT_EQ(tavik_register_message(nullptr), 0u);
  // The limit is tested from both sides: 255 characters are accepted, and one more "a" makes 256,
  // which is refused.
  const std::string longest(255, 'a');
  EXPECT_NE(tavik_register_message(longest.c_str()), 0u);
  EXPECT_EQ(tavik_register_message((longest + "a").c_str()), 0u);
  const std::u16string wide_long(256, u'b');
  EXPECT_EQ(tp::RegisterWindowMessage(wide_long.c_str()), 0u);
}

TEST(WindowMessagesTest, PostedMessageArrivesWithItsWindow) {
  const uint32_t w = tavik_window_create();
  ASSERT_NE(w, 0u);
  ASSERT_NE(w, tp::kBroadcastWindow);
  // An lparam with all 32 bits set would show a value cut short or sign-extended on its way
  // through the queue.
  ASSERT_TRUE(tp::PostWindowMessage(w, 0xC123, 7, 0xFFFFFFFF));
  tavik_msg m{};
  ASSERT_EQ(tavik_window_get_message(w, &m, 0), 1);
  EXPECT_EQ(m.window, w);
  EXPECT_EQ(m.message, 0xC123u);
  EXPECT_EQ(m.wparam, 7u);
  EXPECT_EQ(m.lparam, 0xFFFFFFFFu);
  // The first read took the message out, so a second read with timeout 0 finds nothing and returns
  // 0.
  EXPECT_EQ(tavik_window_get_message(w, &m, 0), 0);
  tavik_window_destroy(w);
}

TEST(WindowMessagesTest, BroadcastReachesEveryWindow) {
  std::vector<uint32_t> windows;
  for (int i = 0; i < 3; ++i) windows.push_back(tavik_window_create());
  EXPECT_TRUE(tp::PostWindowMessage(tp::kBroadcastWindow, 0xC001, 1, 2));
  for (uint32_t w : windows) {
    SCOPED_TRACE(w);
    tavik_msg m{};
    ASSERT_EQ(tavik_window_get_message(w, &m, 0), 1);
    // Each copy carries the handle of the window that received it, not kBroadcastWindow.
    EXPECT_EQ(m.window, w);
    EXPECT_EQ(m.message, 0xC001u);
    EXPECT_EQ(tavik_window_get_message(w, &m, 0), 0);
  }
  for (uint32_t w : windows) tavik_window_destroy(w);
  EXPECT_FALSE(tp::PostWindowMessage(tp::kBroadcastWindow, 0xC001, 1, 2));  // nobody left
}

TEST(WindowMessagesTest, FullQueueLosesMessagesWithoutBlocking) {
  const uint32_t w = tavik_window_create();
  int accepted = 0;
  const auto start = Clock::now();
  // Nobody reads during this loop, so the queue must fill up. The loop index travels as wparam and
  // numbers the messages for the order check below.
  for (int i = 0; i < 5000; ++i) accepted += tp::PostWindowMessage(w, 0xC002, i, 0) ? 1 : 0;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  // Only bounds are fixed, not the exact capacity: at least 1024 must fit, and some of the 5000
  // must be refused.
  EXPECT_GE(accepted, 1024);
  EXPECT_LT(accepted, 5000);
  // The oldest ones are kept, in order.
  tavik_msg m{};
  for (int i = 0; i < accepted; ++i) {
    ASSERT_EQ(tavik_window_get_message(w, &m, 0), 1);
    // If 1024 were accepted, this reads 0 to 1023 in turn. A queue that overwrote its oldest
    // entries would start at a higher number.
    ASSERT_EQ(m.wparam, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(tavik_window_get_message(w, &m, 0), 0);
  tavik_window_destroy(w);
}

TEST(WindowMessagesTest, DestroyedOrUnknownWindowIsGone) {
  const uint32_t w = tavik_window_create();
  // A message is left waiting on purpose: after the destroy the read must give -1, not this
  // message.
  ASSERT_TRUE(tp::PostWindowMessage(w, 0xC003, 0, 0));
  tavik_window_destroy(w);
  tavik_msg m{};
  EXPECT_EQ(tavik_window_get_message(w, &m, 0), -1);
  EXPECT_EQ(tavik_window_get_message(w, &m, 100), -1);
  EXPECT_FALSE(tp::PostWindowMessage(w, 0xC003, 0, 0));
  EXPECT_EQ(tavik_window_fd(w), -1);
  // 0 is what a failed tavik_window_create returns, and the broadcast value is only a target for
  // posts, so neither can be read from.
  EXPECT_EQ(tavik_window_get_message(0, &m, 0), -1);
  EXPECT_EQ(tavik_window_get_message(tp::kBroadcastWindow, &m, 0), -1);
  // A new window does not take the old handle, so stale posts stay lost.
  const uint32_t again = tavik_window_create();
  EXPECT_NE(again, w);
  EXPECT_FALSE(tp::PostWindowMessage(w, 0xC003, 0, 0));
  tavik_window_destroy(again);
}

TEST(WindowMessagesTest, WindowCountIsBoundedAndFreedOnDestroy) {
  std::vector<uint32_t> windows;
  // 1000 only ends the loop should creation never fail; the size check below then reports it.
  for (int i = 0; i < 1000; ++i) {
    const uint32_t w = tavik_window_create();
    if (w == 0) break;
    windows.push_back(w);
  }
  EXPECT_GE(windows.size(), 16u);
  EXPECT_LT(windows.size(), 1000u);
  tavik_window_destroy(windows.back());
  const uint32_t w = tavik_window_create();
  EXPECT_NE(w, 0u);
  // The new handle replaces the destroyed one, so the last loop destroys each live window once.
  windows.back() = w;
  for (uint32_t x : windows) tavik_window_destroy(x);
}

TEST(WindowMessagesTest, DescriptorIsReadableExactlyWhileMessagesWait) {
  const uint32_t w = tavik_window_create();
  const int fd = tavik_window_fd(w);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Readable(fd));
  tp::PostWindowMessage(w, 0xC004, 1, 0);
  EXPECT_TRUE(Readable(fd));
  tp::PostWindowMessage(w, 0xC004, 2, 0);
  tavik_msg m{};
  ASSERT_EQ(tavik_window_get_message(w, &m, 0), 1);
  EXPECT_TRUE(Readable(fd));  // one still waits
  ASSERT_EQ(tavik_window_get_message(w, &m, 0), 1);
  EXPECT_FALSE(Readable(fd));
  tavik_window_destroy(w);
}

TEST(WindowMessagesTest, WaitingReaderIsWokenByAPostOrByDestroy) {
  const uint32_t w = tavik_window_create();
  int result = 0;
  tavik_msg m{};
  // Written by the reader and polled by this thread, hence atomic; 0 means the reader has not
  // started yet. The plain result and m are read only after join, which orders the accesses.
  std::atomic<pid_t> reader_id{0};
  std::thread reader([&] {
    reader_id = tavik::test::ThisThreadId();
    result = tavik_window_get_message(w, &m, 5000);
  });
  // Each wake-up comes once the other thread really waits.
  while (reader_id == 0) std::this_thread::yield();
  // Without this the post could come before the read begins, and the test would pass without any
  // wake-up having happened.
  EXPECT_TRUE(tavik::test::WaitUntilBlocked(reader_id, std::chrono::seconds(5)));
  tp::PostWindowMessage(w, 0xC005, 9, 0);
  reader.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(m.wparam, 9u);

  const auto start = Clock::now();
  std::atomic<pid_t> waiter_id{0};
  std::thread waiter([&] {
    waiter_id = tavik::test::ThisThreadId();
    // The wait is given no time limit, so the destroy has to end it. result still holds 1 from the
    // first reader, so -1 must come from this call.
    result = tavik_window_get_message(w, &m, -1);
  });
  while (waiter_id == 0) std::this_thread::yield();
  EXPECT_TRUE(tavik::test::WaitUntilBlocked(waiter_id, std::chrono::seconds(5)));
  tavik_window_destroy(w);
  waiter.join();
  EXPECT_EQ(result, -1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(WindowMessagesTest, WaitTimesOutAfterItsTime) {
  const uint32_t w = tavik_window_create();
  tavik_msg m{};
  const auto start = Clock::now();
  EXPECT_EQ(tavik_window_get_message(w, &m, 30), 0);
  const auto elapsed = Clock::now() - start;
  // One millisecond less than the 30 asked for is tolerated, but a wait that returns at once is
  // not.
  EXPECT_GE(elapsed, std::chrono::milliseconds(29));
  EXPECT_LT(elapsed, std::chrono::seconds(1));
  tavik_window_destroy(w);
}

}  // namespace

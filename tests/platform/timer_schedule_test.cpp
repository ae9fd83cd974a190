// SPDX-License-Identifier: Apache-2.0
// TimerSchedule, the thread backends' timers, on a clock the test sets:
// deadlines, suspension and idling, a late loop's one expiry, the earliest
// of several.
#include "platform/timer_schedule.h"

#include <gtest/gtest.h>

namespace tp = tavik::platform;

namespace {

constexpr int64_t kMs = tp::kNsPerMs;

TEST(TimerSchedule, ExpiriesFallOnAbsoluteDeadlines) {
  tp::TimerSchedule timers;
  int64_t earliest = 0;
  EXPECT_EQ(0u, timers.TakeDue(0, &earliest));
  EXPECT_EQ(tp::kNoDeadline, earliest);  // no timer at all

  const uint32_t id = timers.Add(10, 1000 * kMs);
  ASSERT_NE(0u, id);
  EXPECT_EQ(0u, timers.TakeDue(1009 * kMs, &earliest));
  EXPECT_EQ(1010 * kMs, earliest);
  EXPECT_EQ(id, timers.TakeDue(1010 * kMs, &earliest));
  // Taken 3 ms late: the next deadline stays at 1020, not 1023.
  EXPECT_EQ(0u, timers.TakeDue(1013 * kMs, &earliest));
  EXPECT_EQ(1020 * kMs, earliest);
  EXPECT_EQ(id, timers.TakeDue(1020 * kMs, &earliest));
}

TEST(TimerSchedule, LateLoopGetsOneExpiryAndStaysInPhase) {
  tp::TimerSchedule timers;
  const uint32_t id = timers.Add(10, 0);
  int64_t earliest = 0;
  // Five deadlines (10 .. 50) pass unseen: one expiry at 55, then 60.
  EXPECT_EQ(id, timers.TakeDue(55 * kMs, &earliest));
  EXPECT_EQ(0u, timers.TakeDue(55 * kMs, &earliest));
  EXPECT_EQ(60 * kMs, earliest);
  EXPECT_EQ(0u, timers.TakeDue(59 * kMs, &earliest));
  EXPECT_EQ(id, timers.TakeDue(60 * kMs, &earliest));
}

TEST(TimerSchedule, SuspendedTimerIsSilentAndResumesWithAnExpiryAtOnce) {
  tp::TimerSchedule timers;
  const uint32_t id = timers.Add(10, 0);
  int64_t earliest = 0;
  timers.Suspend(id);
  EXPECT_EQ(0u, timers.TakeDue(100 * kMs, &earliest));
  EXPECT_EQ(tp::kNoDeadline, earliest);
  EXPECT_FALSE(timers.Resume(id + 1000, 100 * kMs));  // no such timer
  EXPECT_TRUE(timers.Resume(id, 103 * kMs));
  EXPECT_FALSE(timers.Resume(id, 103 * kMs));  // already running
  EXPECT_EQ(id, timers.TakeDue(103 * kMs, &earliest));
  // The period counts from the resumption.
  EXPECT_EQ(0u, timers.TakeDue(112 * kMs, &earliest));
  EXPECT_EQ(113 * kMs, earliest);
  EXPECT_EQ(id, timers.TakeDue(113 * kMs, &earliest));
}

// An idle timer runs on; until its next expiry is taken a resumption brings
// that expiry forward when it would come after the latest time asked, and
// leaves it when it comes by then. Taking the expiry or suspending the timer
// ends the idle mark; a suspended timer cannot be marked idle.
TEST(TimerSchedule, IdleTimerRunsOnAndAResumptionBringsItsExpiryForwardOnlyWhenLate) {
  tp::TimerSchedule timers;
  const uint32_t id = timers.Add(10, 0);
  int64_t earliest = 0, deadline = 0;
  EXPECT_EQ(id, timers.TakeDue(10 * kMs, &earliest));
  timers.Idle(id);
  EXPECT_EQ(0u, timers.TakeDue(15 * kMs, &earliest));
  EXPECT_EQ(20 * kMs, earliest);  // still running, in phase
  // Due at 20, which is by 21: left as it is.
  EXPECT_FALSE(timers.Resume(id, 19 * kMs, 21 * kMs));
  EXPECT_EQ(0u, timers.TakeDue(19 * kMs, &earliest));
  EXPECT_EQ(20 * kMs, earliest);
  // Due at 20, after 17: brought forward to 16, the period counting from
  // there; that ends the mark.
  EXPECT_TRUE(timers.Resume(id, 16 * kMs, 17 * kMs));
  EXPECT_FALSE(timers.Resume(id, 15 * kMs, 15 * kMs));
  EXPECT_EQ(id, timers.TakeDue(16 * kMs, &earliest, &deadline));
  EXPECT_EQ(16 * kMs, deadline);
  EXPECT_EQ(0u, timers.TakeDue(25 * kMs, &earliest));
  EXPECT_EQ(26 * kMs, earliest);
  // Taking an expiry ends the mark too: the running timer is left alone.
  timers.Idle(id);
  EXPECT_EQ(id, timers.TakeDue(26 * kMs, &earliest));
  EXPECT_FALSE(timers.Resume(id, 27 * kMs, 27 * kMs));
  EXPECT_EQ(0u, timers.TakeDue(35 * kMs, &earliest));
  EXPECT_EQ(36 * kMs, earliest);
  // Suspending ends it, and a suspended timer stays suspended when marked.
  timers.Idle(id);
  timers.Suspend(id);
  timers.Idle(id);
  EXPECT_EQ(0u, timers.TakeDue(100 * kMs, &earliest));
  EXPECT_EQ(tp::kNoDeadline, earliest);
  // Resumed at 105 whatever the latest time asked.
  EXPECT_TRUE(timers.Resume(id, 105 * kMs, 200 * kMs));
  EXPECT_EQ(id, timers.TakeDue(105 * kMs, &earliest, &deadline));
  EXPECT_EQ(105 * kMs, deadline);
}

TEST(TimerSchedule, EarliestDueTimerComesFirstAndIdsDiffer) {
  tp::TimerSchedule timers;
  const uint32_t slow = timers.Add(30, 0);
  const uint32_t fast = timers.Add(10, 5 * kMs);
  const uint32_t zero = timers.Add(0, 0);  // a period of 0 counts as 1 ms
  EXPECT_NE(slow, fast);
  EXPECT_NE(fast, zero);
  int64_t earliest = 0;
  EXPECT_EQ(zero, timers.TakeDue(1 * kMs, &earliest));
  timers.Suspend(zero);
  EXPECT_EQ(fast, timers.TakeDue(30 * kMs, &earliest));  // due at 15, before 30
  EXPECT_EQ(slow, timers.TakeDue(30 * kMs, &earliest));
  EXPECT_EQ(0u, timers.TakeDue(30 * kMs, &earliest));
  EXPECT_EQ(35 * kMs, earliest);
}

}  // namespace

TEST(TimerSchedule, DelayedTimerIsTakenItsDelayAfterEachDeadline) {
  tp::TimerSchedule timers;
  const uint32_t id = timers.Add(10, 0, 1);
  int64_t earliest = 0, deadline = 0, due = 0;
  // Deadline 10, taken at 11: the loop sleeps until 11, and the handler
  // learns both times.
  EXPECT_EQ(0u, timers.TakeDue(10 * kMs, &earliest, &deadline, &due));
  EXPECT_EQ(11 * kMs, earliest);
  EXPECT_EQ(id, timers.TakeDue(11 * kMs, &earliest, &deadline, &due));
  EXPECT_EQ(10 * kMs, deadline);
  EXPECT_EQ(11 * kMs, due);
  // Taken late at 25 (deadline 20 already past its delay): one expiry, then
  // the next one in phase at 30 + 1.
  EXPECT_EQ(id, timers.TakeDue(25 * kMs, &earliest, &deadline, &due));
  EXPECT_EQ(20 * kMs, deadline);
  EXPECT_EQ(0u, timers.TakeDue(30 * kMs, &earliest));
  EXPECT_EQ(31 * kMs, earliest);
  // A deadline passed but not its delay is kept, not skipped: taken at 40.5
  // as the expiry of 40, not dropped for 50.
  EXPECT_EQ(id, timers.TakeDue(31 * kMs, &earliest, &deadline));
  EXPECT_EQ(0u, timers.TakeDue(40 * kMs + kMs / 2, &earliest));
  EXPECT_EQ(id, timers.TakeDue(41 * kMs, &earliest, &deadline));
  EXPECT_EQ(40 * kMs, deadline);
  // A resumption's expiry at once is taken its delay later, too.
  timers.Suspend(id);
  EXPECT_TRUE(timers.Resume(id, 100 * kMs));
  EXPECT_EQ(0u, timers.TakeDue(100 * kMs, &earliest));
  EXPECT_EQ(101 * kMs, earliest);
  EXPECT_EQ(id, timers.TakeDue(101 * kMs, &earliest, &deadline, &due));
  EXPECT_EQ(100 * kMs, deadline);
  EXPECT_EQ(101 * kMs, due);
}

// What a loop records of the expiry it took (for the thread's deadline and
// the timer observer): kept until the next expiry is taken, whatever the
// takes in between that find none due.
TEST(TimerSchedule, TakeExpiryRecordsTheExpiryTakenAndWhenTheLoopWoke) {
  tp::TimerSchedule timers;
  const uint32_t id = timers.Add(10, 0, 1);
  int64_t earliest = 0;
  tp::TimerExpiry taken;
  EXPECT_EQ(id, timers.TakeExpiry(12 * kMs, &earliest, &taken));
  EXPECT_EQ(10 * kMs, taken.deadline_ns);
  EXPECT_EQ(11 * kMs, taken.due_ns);
  EXPECT_EQ(12 * kMs, taken.woke_ns);
  EXPECT_EQ(0u, timers.TakeExpiry(15 * kMs, &earliest, &taken));
  EXPECT_EQ(12 * kMs, taken.woke_ns);
}

TEST(TimerSchedule, DelayedAndPlainTimersAreOrderedByWhenTheyAreDue) {
  tp::TimerSchedule timers;
  const uint32_t delayed = timers.Add(10, 0, 3);  // deadline 10, due 13
  const uint32_t plain = timers.Add(12, 0);       // deadline 12, due 12
  int64_t earliest = 0;
  EXPECT_EQ(0u, timers.TakeDue(11 * kMs, &earliest));
  EXPECT_EQ(12 * kMs, earliest);
  EXPECT_EQ(plain, timers.TakeDue(13 * kMs, &earliest));
  EXPECT_EQ(delayed, timers.TakeDue(13 * kMs, &earliest));
}

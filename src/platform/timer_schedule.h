/* SPDX-License-Identifier: Apache-2.0 */
// The periodic timers of a worker thread's message loop, shared by both
// backends: ids unique in the process, expiries on absolute deadlines (the
// period does not drift), one expiry per take and a late loop skipping to
// the next deadline in phase instead of catching up with a burst. Not
// thread-safe: the backend calls it under its own lock.
#pragma once

#include <cstdint>
#include <vector>

namespace tavik::platform {

inline constexpr int64_t kNsPerMs = 1000000;
inline constexpr int64_t kNoDeadline = INT64_MAX;

// The expiry a loop took last, for the thread's ExpiryDeadlineNs and the
// timer observer: its deadline, when it was due (the deadline plus the
// timer's delay) and when the loop's wait returned; all 0 after a posted
// message.
struct TimerExpiry {
  int64_t deadline_ns = 0;
  int64_t due_ns = 0;
  int64_t woke_ns = 0;
};

class TimerSchedule {
 public:
  TimerSchedule() { m_timers.reserve(4); }

  // A new timer whose first expiry is one period after `now_ns`; its id
  // (never 0). A period of 0 counts as 1 ms. Each expiry is taken
  // `delay_ms` after its deadline (see TakeDue): for a handler that would
  // otherwise start a wait of that length at the deadline, so the thread
  // wakes once, at the end of it.
  uint32_t Add(uint32_t period_ms, int64_t now_ns, uint32_t delay_ms = 0);
  // A suspended timer delivers no expiries; its id stays valid.
  void Suspend(uint32_t id);
  // An idle timer keeps running, but until its next expiry is taken a
  // Resume may bring that expiry forward: for an owner with nothing to do
  // now that expects work within a period.
  void Idle(uint32_t id);
  // Resumes a suspended timer with one expiry at `at_ns` (taken its delay
  // later), the period counting from there. An idle timer whose next
  // expiry falls after `latest_ns` has it brought forward to `at_ns` the
  // same way. True when the timer's next expiry changed: the loop must
  // recompute its wait.
  bool Resume(uint32_t id, int64_t at_ns, int64_t latest_ns);
  bool Resume(uint32_t id, int64_t now_ns) { return Resume(id, now_ns, now_ns); }
  // The id of the timer whose expiry is due first at `now_ns` (an expiry is
  // due its delay after its deadline), that expiry taken; 0 when none is
  // due. `*earliest_ns` becomes the earliest time at which a running timer's
  // expiry is due (kNoDeadline: none runs): how long the loop may sleep.
  // `*deadline_ns`, when given, the deadline of the expiry taken;
  // `*due_ns`, when given, the time it was due (the deadline plus the delay).
  uint32_t TakeDue(int64_t now_ns, int64_t* earliest_ns, int64_t* deadline_ns = nullptr,
                   int64_t* due_ns = nullptr);
  // TakeDue for a loop woken at `now_ns`: the expiry taken, if any, is
  // recorded in `*taken` (left as it is when none is due).
  uint32_t TakeExpiry(int64_t now_ns, int64_t* earliest_ns, TimerExpiry* taken);

 private:
  struct Timer {
    uint32_t id;
    int64_t period_ns;
    int64_t next_ns;  // the next expiry's deadline
    int64_t delay_ns;
    bool suspended;
    bool idle;
    int64_t DueNs() const { return next_ns + delay_ns; }
  };
  std::vector<Timer> m_timers;
};

}  // namespace tavik::platform

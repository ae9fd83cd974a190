// SPDX-License-Identifier: Apache-2.0
// Timer scheduling on absolute deadlines, for both thread backends.
#include "platform/timer_schedule.h"

#include <atomic>

namespace tavik::platform {

namespace {

std::atomic<uint32_t> g_next_timer_id{1};

// The counter is shared by every schedule, so ids differ between threads too; relaxed order
// suffices as only the increment must be atomic. After wrapping it skips 0, which TakeDue returns
// for "none due".
uint32_t NewTimerId() {
  for (;;) {
    const uint32_t id = g_next_timer_id.fetch_add(1, std::memory_order_relaxed);
    if (id != 0) return id;
  }
}

}  // namespace

uint32_t TimerSchedule::Add(uint32_t period_ms, int64_t now_ns, uint32_t delay_ms) {
  const int64_t period = static_cast<int64_t>(period_ms == 0 ? 1 : period_ms) * kNsPerMs;
  const uint32_t id = NewTimerId();
  m_timers.push_back(Timer{id, period, now_ns + period, delay_ms * kNsPerMs, false, false});
  return id;
}

void TimerSchedule::Suspend(uint32_t id) {
  for (Timer& t : m_timers) {
    if (t.id == id) {
      t.suspended = true;
      // Together with the check in Idle, this keeps a timer from being suspended and idle at once.
      t.idle = false;
    }
  }
}

void TimerSchedule::Idle(uint32_t id) {
  for (Timer& t : m_timers) {
    if (t.id == id && !t.suspended) t.idle = true;
  }
}

bool TimerSchedule::Resume(uint32_t id, int64_t at_ns, int64_t latest_ns) {
  bool changed = false;
  for (Timer& t : m_timers) {
    if (t.id != id) continue;
    // With at_ns 3 ms and latest_ns 6 ms from now, an idle timer's deadline 5 ms away stays,
    // keeping its phase, while one 8 ms away moves to 3 ms.
    if (t.suspended || (t.idle && t.next_ns > latest_ns)) {
      t.suspended = false;
      t.idle = false;
      t.next_ns = at_ns;
      changed = true;
    }
  }
  return changed;
}

uint32_t TimerSchedule::TakeDue(int64_t now_ns, int64_t* earliest_ns, int64_t* deadline_ns,
                                int64_t* due_ns) {
  Timer* due = nullptr;
  int64_t earliest = kNoDeadline;
  for (Timer& t : m_timers) {
    if (t.suspended) continue;
    // The strict comparison lets the timer added first win a tie.
    if (t.DueNs() <= now_ns && (due == nullptr || t.DueNs() < due->DueNs())) due = &t;
    if (t.DueNs() < earliest) earliest = t.DueNs();
  }
  *earliest_ns = earliest;
  if (due == nullptr) return 0;
  if (deadline_ns != nullptr) *deadline_ns = due->next_ns;
  if (due_ns != nullptr) *due_ns = due->DueNs();
  due->idle = false;
  due->next_ns += due->period_ns;
  // Skips missed expiries in phase: period 10 ms, taken expiry due at 100, now 137 gives 110,
  // behind 27, so three more periods lead to 140. A result equal to now also moves on one period.
  if (due->DueNs() <= now_ns) {
    const int64_t behind = now_ns - due->DueNs();
    due->next_ns += (behind / due->period_ns + 1) * due->period_ns;
  }
  return due->id;
}

uint32_t TimerSchedule::TakeExpiry(int64_t now_ns, int64_t* earliest_ns, TimerExpiry* taken) {
  int64_t deadline = 0, due = 0;
  const uint32_t id = TakeDue(now_ns, earliest_ns, &deadline, &due);
  if (id != 0) *taken = TimerExpiry{deadline, due, now_ns};
  return id;
}

}  // namespace tavik::platform

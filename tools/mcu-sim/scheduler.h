/* SPDX-License-Identifier: Apache-2.0 */
// Timed events of the simulated MCU: a fixed table of one-shot timers, one
// per kind of event, on a microsecond clock that the owner supplies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik::sim {

// Microseconds since the simulator started.
using Micros = int64_t;
inline constexpr Micros kNever = INT64_MAX;

template <size_t N>
class Scheduler {
 public:
  Scheduler() {
    for (auto& d : m_due) d = kNever;
  }
  void Set(size_t id, Micros due) { m_due[id] = due; }
  void Cancel(size_t id) { m_due[id] = kNever; }
  bool Pending(size_t id) const { return m_due[id] != kNever; }
  Micros Due(size_t id) const { return m_due[id]; }
  void CancelAll() {
    for (auto& d : m_due) d = kNever;
  }

  // The earliest due time, kNever when nothing is pending.
  Micros NextDue() const {
    Micros next = kNever;
    for (auto d : m_due)
      if (d < next) next = d;
    return next;
  }

  // Takes the earliest timer due at or before `now` (the lowest id first
  // among equal times): returns its id and stores its due time in `*due`;
  // returns -1 when none is due.
  int PopDue(Micros now, Micros* due) {
    int best = -1;
    for (size_t i = 0; i < N; ++i)
      if (m_due[i] <= now && (best < 0 || m_due[i] < m_due[best])) best = static_cast<int>(i);
    if (best >= 0) {
      *due = m_due[best];
      m_due[best] = kNever;
    }
    return best;
  }

 private:
  Micros m_due[N];
};

}  // namespace tavik::sim

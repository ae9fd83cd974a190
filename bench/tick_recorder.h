/* SPDX-License-Identifier: Apache-2.0 */
// Tick lateness for the bench programs: the expiries of the bus threads' own
// timers as the platform's loop takes them (through its timer observer), and
// a reference thread that sleeps to the same 10 ms deadlines with
// clock_nanosleep(TIMER_ABSTIME). Lateness is the time the wait returned
// minus the deadline that was asked for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace tavik::bench {

struct TickSeries {
  std::vector<double> late_ms;  // one per expiry
  // Largest time between two expiries of one unbroken periodic run (a timer
  // resumed after a pause starts a new run): for the receiver, its read
  // spacing.
  double spacing_max_ms = 0;
};

// p50, p99 and max of a series, as "prefix_p50_ms=..\tprefix_p99_ms=..\t...".
struct Summary {
  double p50 = 0, p99 = 0, max = 0;
  size_t count = 0;
};
Summary Summarise(std::vector<double> late_ms);

class TickRecorder {
 public:
  static constexpr size_t kCapacity = 8192;

  // Records between Start and Stop the expiries of the sender's timer (slot
  // 0) and of the one other worker thread with a timer in the process, the
  // receiver (slot 1, taken by the first expiry of a thread not the sender).
  explicit TickRecorder(const platform::CWinThread* sender);
  ~TickRecorder();
  void Start();
  void Stop();
  TickSeries Series(int slot) const;
  size_t Count(int slot) const { return m_slots[slot].count.load(); }

 private:
  struct Slot {
    std::atomic<const platform::CWinThread*> thread{nullptr};
    std::atomic<size_t> count{0};
    int64_t deadline[kCapacity] = {};
    int64_t woke[kCapacity] = {};
  };
  static void Observe(const platform::CWinThread* thread, uint32_t timer_id, int64_t deadline_ns,
                      int64_t woke_ns, void* context);
  Slot m_slots[2];
};

// A thread that waits for absolute 10 ms deadlines with clock_nanosleep, at
// the scheduling a CWinThread of `priority` takes.
class ReferenceTicker {
 public:
  explicit ReferenceTicker(int priority);
  ~ReferenceTicker();
  // Starts counting from now (the thread runs from construction on).
  void Start();
  void Stop();
  TickSeries Series() const;

 private:
  void Run(int priority);
  std::atomic<bool> m_recording{false};
  std::atomic<bool> m_end{false};
  std::atomic<size_t> m_count{0};
  std::vector<int64_t> m_deadline, m_woke;
  std::thread m_thread;
};

}  // namespace tavik::bench

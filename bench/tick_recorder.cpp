// SPDX-License-Identifier: Apache-2.0
// Tick lateness of the bus threads' timers and of a clock_nanosleep reference.
#include "tick_recorder.h"

#include <time.h>

#include <algorithm>

#include "bench_link.h"

namespace tavik::bench {

namespace {

// Turns pairs of deadline and wake time in nanoseconds into lateness in milliseconds. TickRecorder
// gets its pairs from the platform's timer observer, ReferenceTicker from a loop on its own
// thread. Both fill arrays of fixed size and then raise an atomic count, which Series reads to
// know how many entries are complete. Start empties the reference's series, while the recorder's
// goes on from its old count.
constexpr int64_t kPeriodNs = 10'000'000;

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

TickSeries MakeSeries(const int64_t* deadline, const int64_t* woke, size_t n) {
  TickSeries s;
  s.late_ms.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    s.late_ms.push_back(static_cast<double>(woke[i] - deadline[i]) / 1e6);
    // One periodic run: the deadline moved on by whole periods (a late loop
    // skips deadlines in phase); a resumed timer's deadline is off the grid.
    if (i > 0 && (deadline[i] - deadline[i - 1]) % kPeriodNs == 0 && deadline[i] > deadline[i - 1])
      s.spacing_max_ms =
          std::max(s.spacing_max_ms, static_cast<double>(woke[i] - woke[i - 1]) / 1e6);
  }
  return s;
}

}  // namespace

Summary Summarise(std::vector<double> late_ms) {
  Summary s;
  s.count = late_ms.size();
  if (late_ms.empty()) return s;
  s.p50 = Percentile(late_ms, 50);
  s.p99 = Percentile(late_ms, 99);
  s.max = Percentile(late_ms, 100);
  return s;
}

TickRecorder::TickRecorder(const platform::CWinThread* sender) { m_slots[0].thread = sender; }

TickRecorder::~TickRecorder() { Stop(); }

void TickRecorder::Start() { platform::SetTimerObserver(&TickRecorder::Observe, this); }

void TickRecorder::Stop() { platform::SetTimerObserver(nullptr, nullptr); }

void TickRecorder::Observe(const platform::CWinThread* thread, uint32_t, int64_t deadline_ns,
                           int64_t woke_ns, void* context) {
  auto* self = static_cast<TickRecorder*>(context);
  const platform::CWinThread* none = nullptr;
  // The first thread that is not the sender claims slot 1 and keeps it; for a later one the
  // exchange fails, no slot matches and its expiries are dropped.
  if (thread != self->m_slots[0].thread.load())
    self->m_slots[1].thread.compare_exchange_strong(none, thread);
  for (Slot& slot : self->m_slots) {
    if (slot.thread.load() != thread) continue;
    // Each slot is written by its own thread only.
    const size_t i = slot.count.load(std::memory_order_relaxed);
    // A full slot keeps its earliest entries; 8192 ticks of 10 ms last about 82 s.
    if (i >= kCapacity) return;
    slot.deadline[i] = deadline_ns;
    slot.woke[i] = woke_ns;
    // Raised after both times are stored, so that Series, which loads the count with acquire, sees
    // only complete entries.
    slot.count.store(i + 1, std::memory_order_release);
    return;
  }
}

TickSeries TickRecorder::Series(int slot) const {
  const Slot& s = m_slots[slot];
  return MakeSeries(s.deadline, s.woke, s.count.load(std::memory_order_acquire));
}

ReferenceTicker::ReferenceTicker(int priority)
    : m_deadline(TickRecorder::kCapacity), m_woke(TickRecorder::kCapacity) {
  m_thread = std::thread([this, priority] { Run(priority); });
}

ReferenceTicker::~ReferenceTicker() {
  m_end = true;
  m_thread.join();
}

void ReferenceTicker::Start() {
  m_count = 0;
  m_recording = true;
}

void ReferenceTicker::Stop() { m_recording = false; }

void ReferenceTicker::Run(int priority) {
  platform::ApplyThreadPriority(priority);
  int64_t deadline = NowNs() + kPeriodNs;
  while (!m_end) {
    const timespec ts{static_cast<time_t>(deadline / 1'000'000'000),
                      static_cast<long>(deadline % 1'000'000'000)};
    // A signal can end the sleep early; as the deadline is absolute, sleeping again does not
    // lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
    const int64_t woke = NowNs();
    const size_t i = m_count.load(std::memory_order_relaxed);
    if (m_recording && i < m_deadline.size()) {
      m_deadline[i] = deadline;
      m_woke[i] = woke;
      m_count.store(i + 1, std::memory_order_release);
    }
    // The platform's timers do the same: the next deadline in phase, no burst.
    deadline += kPeriodNs;
    // After a wake at 37 ms for the 10 ms deadline, the next would be 20; (17 / 10 + 1) * 10 adds
    // 20, giving 40.
    if (deadline <= woke) deadline += ((woke - deadline) / kPeriodNs + 1) * kPeriodNs;
  }
}

TickSeries ReferenceTicker::Series() const {
  return MakeSeries(m_deadline.data(), m_woke.data(), m_count.load(std::memory_order_acquire));
}

}  // namespace tavik::bench

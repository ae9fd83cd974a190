// SPDX-License-Identifier: Apache-2.0
// The timer observer: one process-wide function and its context, read with
// each expiry so that a measurement can start and stop at any time.
#include "platform/timer_observer.h"

#include <atomic>

namespace tavik::platform {

namespace {
std::atomic<TimerObserver> g_observer{nullptr};
std::atomic<void*> g_context{nullptr};
}  // namespace

void SetTimerObserver(TimerObserver observer, void* context) {
  // The context first: a loop that sees the new function sees its context.
  g_context.store(context, std::memory_order_release);
  g_observer.store(observer, std::memory_order_release);
}

void ReportTimerExpiry(const CWinThread* thread, uint32_t timer_id, int64_t deadline_ns,
                       int64_t woke_ns) {
  const TimerObserver observer = g_observer.load(std::memory_order_acquire);
  if (observer == nullptr) return;
  observer(thread, timer_id, deadline_ns, woke_ns, g_context.load(std::memory_order_acquire));
}

}  // namespace tavik::platform

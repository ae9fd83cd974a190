// SPDX-License-Identifier: Apache-2.0
// The timer observer: one process-wide function and its context, read with
// each expiry so that a measurement can start and stop at any time.
#include "platform/timer_observer.h"

#include <atomic>
#include <thread>

namespace tavik::platform {

namespace {
std::atomic<TimerObserver> g_observer{nullptr};
std::atomic<void*> g_context{nullptr};
// Expiries between taking the observer and returning from it.
std::atomic<int> g_in_flight{0};
}  // namespace

void SetTimerObserver(TimerObserver observer, void* context) {
  // Off first, then wait for the calls under way: each ends with the pair it
  // took, and none uses the old context once this returns (its owner may go).
  // An exchange, not a plain store: the count read next must not be read
  // before the nullptr is seen. A sequentially consistent store keeps that
  // order by the language's rules, but qemu-user running ARM code on x86 let
  // the load pass the store (46 calls with a cleared context in 32448); a
  // read-modify-write keeps it there too.
  g_observer.exchange(nullptr);
  while (g_in_flight.load() != 0) std::this_thread::yield();
  // The context before the function: a loop that sees the new function sees
  // its context.
  g_context.store(context);
  g_observer.store(observer);
}

void ReportTimerExpiry(const CWinThread* thread, uint32_t timer_id, int64_t deadline_ns,
                       int64_t woke_ns) {
  if (g_observer.load(std::memory_order_acquire) == nullptr) return;
  // Counted before the observer is taken again, so that SetTimerObserver
  // either sees this call or this call sees its nullptr.
  g_in_flight.fetch_add(1);
  const TimerObserver observer = g_observer.load();
  if (observer != nullptr) observer(thread, timer_id, deadline_ns, woke_ns, g_context.load());
  g_in_flight.fetch_sub(1, std::memory_order_release);
}

}  // namespace tavik::platform

// SPDX-License-Identifier: Apache-2.0
// The calling client: the table of client calls in a loop, each one timed.
#include "call_timer.h"

#include "client_calls.h"

namespace tavik::test {

// Walks the shared table of client calls on its own thread, keeping figures that other threads may
// read meanwhile. The thread must stay the last member, since Run uses the others as soon as
// construction starts it. Stopping waits for the current call and pause to end.
CallingClient::CallingClient(std::chrono::microseconds pause, bool skip_volume)
    : m_pause(pause), m_skip_volume(skip_volume), m_thread([this] { Run(); }) {}

CallingClient::~CallingClient() { Stop(); }

void CallingClient::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

void CallingClient::Run() {
  const ClientCall* table = ClientCalls();
  const size_t count = ClientCallCount();
  for (uint32_t n = 0; !m_stop.load(std::memory_order_relaxed); ++n) {
    const ClientCall call = table[n * 13 % count];
    const auto start = std::chrono::steady_clock::now();
    // A skipped volume turn still counts as a call, timed at almost nothing.
    if (!(m_skip_volume && call == VolumeSetter())) call(n);
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    if (us > m_longest_us.load(std::memory_order_relaxed)) m_longest_us.store(us);
    m_calls.fetch_add(1, std::memory_order_relaxed);
    if (m_pause.count() > 0) std::this_thread::sleep_for(m_pause);
  }
}

}  // namespace tavik::test

/* SPDX-License-Identifier: Apache-2.0 */
// A client thread that keeps calling setters and getters of every family and
// records the longest time one call took.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace tavik::test {

class CallingClient {
 public:
  // `pause` between calls; calls in a tight loop when zero. With
  // `skip_volume`, Aud_SetVolume is left out (a test that streams volume
  // reports of its own needs the MCU not to send others).
  explicit CallingClient(std::chrono::microseconds pause, bool skip_volume = false);
  ~CallingClient();  // stops and joins
  CallingClient(const CallingClient&) = delete;
  CallingClient& operator=(const CallingClient&) = delete;

  void Stop();
  uint64_t Calls() const { return m_calls.load(); }
  // The longest single call so far, in microseconds.
  int64_t LongestCallUs() const { return m_longest_us.load(); }
  // Forgets the longest call (to measure one phase of a test).
  void ResetLongest() { m_longest_us.store(0); }

 private:
  void Run();

  std::chrono::microseconds m_pause;
  bool m_skip_volume;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_calls{0};
  std::atomic<int64_t> m_longest_us{0};
  std::thread m_thread;
};

}  // namespace tavik::test

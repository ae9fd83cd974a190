/* SPDX-License-Identifier: Apache-2.0 */
// The bench programs' link: the library started on the line of an in-process
// MCU simulator, in a temporary device root, with a client window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "simulator.h"

namespace tavik::bench {

class BenchLink {
 public:
  // Starts the simulator and the library; exits the program on failure.
  // `before_init`, when set, runs after the simulator has started and just
  // before TAVIK_init.
  explicit BenchLink(const sim::SimOptions& options,
                     const std::function<void()>& before_init = nullptr);
  ~BenchLink();
  sim::McuSimulator& Sim() { return m_sim; }
  uint32_t Window() const { return m_window; }
  // Takes messages until one with this id (and wparam, when >= 0) arrives;
  // false on time-out.
  bool WaitFor(uint32_t message, int64_t wparam, int timeout_ms);

 private:
  sim::McuSimulator m_sim;
  std::string m_root;
  uint32_t m_window = 0;
};

// Keeps the link busy from a thread of its own: the MCU's send queue topped
// up with reports (the line from the MCU full, with `window` 0), and/or the
// sender's ring kept above 400 pending bytes (a frame every 4 ticks). The
// thread runs at the bus threads' scheduling, so that the load a bench puts
// on the machine does not starve the traffic.
class Traffic {
 public:
  Traffic(BenchLink& link, bool inbound, bool outbound);
  ~Traffic();
  Traffic(const Traffic&) = delete;
  Traffic& operator=(const Traffic&) = delete;

 private:
  void Run(BenchLink& link, bool inbound, bool outbound);
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// The MCU's report that Traffic streams (message id, group, payload).
inline constexpr uint8_t kStreamedReport[] = {0x02, 0xF0, 0x03, 0x07, 0x00};

// A quiet MCU: no RDS and no signal-quality readings.
sim::SimOptions QuietMcu();

// Percentile (0..100) of a list of values (sorted in place).
double Percentile(std::vector<double>& values, double p);

}  // namespace tavik::bench

/* SPDX-License-Identifier: Apache-2.0 */
// The bench programs' link: the library started on the line of an in-process
// MCU simulator, in a temporary device root, with a client window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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

// A quiet MCU: no RDS and no signal-quality readings.
sim::SimOptions QuietMcu();

// Percentile (0..100) of a list of values (sorted in place).
double Percentile(std::vector<double>& values, double p);

}  // namespace tavik::bench

/* SPDX-License-Identifier: Apache-2.0 */
// The stress and fault tests' link: the library started on the line of an
// in-process MCU simulator whose wire trace is kept, with the trace read
// back into host frames and MCU line units once the simulator has stopped.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mcu_peer.h"
#include "simulator.h"

namespace tavik::test {

// One unit of the trace: a host frame or acknowledgement as the MCU took it,
// or what the MCU put on the line as the host receives it.
struct WireUnit {
  int64_t time_us = 0;
  bool from_host = false;
  Bytes bytes;
};

// Options of a quiet simulated MCU: no RDS, no signal-quality readings, so
// that what is on the line is what a test makes happen.
sim::SimOptions QuietMcu();

class SimLink {
 public:
  SimLink();
  ~SimLink();  // stops the library (if started) and the simulator
  SimLink(const SimLink&) = delete;
  SimLink& operator=(const SimLink&) = delete;

  // Starts a simulator with `options` (its trace goes to a temporary file),
  // maps "COM1:" to its line, names the client window and calls TAVIK_init;
  // then waits for the MCU's end-of-initialisation notification.
  ::testing::AssertionResult Start(sim::SimOptions options);
  // TAVIK_uninit, then the simulator stops; the trace is read into Units().
  void Stop();
  // The simulator alone stops (the line goes away); the library keeps
  // running. The trace is read as by Stop.
  void StopSimulatorOnly();

  sim::McuSimulator& Sim() { return m_sim; }
  ClientWindow& Window() { return m_window; }
  bool Started() const { return m_started; }
  const std::vector<WireUnit>& Units() const { return m_units; }

  // Waits until the simulator's observation satisfies `done`.
  bool WaitSim(const std::function<bool(const sim::SimObservation&)>& done,
               std::chrono::milliseconds timeout);

 private:
  void ReadTrace();

  TempRoot m_root;
  ClientWindow m_window;
  sim::McuSimulator m_sim;
  FILE* m_trace = nullptr;
  bool m_started = false;
  std::vector<WireUnit> m_units;
};

// Host frames (start byte to checksum) that passed their checksum, in line
// order, with their times.
std::vector<WireUnit> ValidHostFrames(const std::vector<WireUnit>& units);

// Waits until the sender's ring is empty (every accepted entry has gone to
// the line); false on time-out.
bool WaitRingEmpty(std::chrono::milliseconds timeout);

// Takes every message waiting at the window without waiting.
std::vector<ClientWindow::Msg> TakePending(const ClientWindow& window);

// Runs `body` and fails the whole program (abort with a message) when it
// has not returned within `limit`: a deadlock ends the test instead of
// hanging it.
void WithinOrAbort(std::chrono::milliseconds limit, const char* what,
                   const std::function<void()>& body);

}  // namespace tavik::test

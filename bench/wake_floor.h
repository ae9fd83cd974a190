/* SPDX-License-Identifier: Apache-2.0 */
// The floor of the inbound set-up: what two bare threads cost that do no more
// per tick than the design asks of the link at the full line rate. A reader
// wakes every 10 ms, 1 ms after its deadline, and reads what a pseudo-terminal
// holds; a writer wakes on its own timer 1 ms after each read and, when the
// read got bytes, writes one acknowledgement byte back. A feeder (not
// counted) keeps the line full at 1920 bytes/s and drains what comes back.
// No decoding, no stores, no timer loop: only the two wake-ups per tick and
// the system calls the two threads cannot avoid.
#pragma once

#include <cstddef>

namespace tavik::bench {

struct WakeFloor {
  double cpu_s = 0;     // of the reader and the writer together
  double wall_s = 0;    // of the measured window
  size_t ticks = 0;     // reader ticks in the window
  double frames = 0;    // 8-byte frames the reader took in the window
  double switches = 0;  // context switches of the two threads
};

// Runs the three threads at the bus threads' scheduling for `seconds`.
WakeFloor MeasureWakeFloor(double seconds);

}  // namespace tavik::bench

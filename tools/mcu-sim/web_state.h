/* SPDX-License-Identifier: Apache-2.0 */
// What the web panel shows, as JSON: the simulated MCU's state as the
// front panel displays it, the faults in force, and the line's rates over
// the last minute (frames per second each way, retransmissions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "counters.h"
#include "faults.h"
#include "simulator.h"

namespace tavik::sim {

// The system phase as the panel names it: "powered down", "waiting for the
// host" (nobody holds the line open), "not started" (no power-up sequence
// yet), "running".
const char* PanelPhase(const SimObservation& obs);

// The panel's state event. `outage_ms_left` is the rest of a timed line
// outage (0: none).
std::string PanelStateJson(const SimObservation& obs, const FaultOptions& faults,
                           int64_t outage_ms_left);

// Counts per second of the line over the last minute, one bin a second.
class LineRates {
 public:
  static constexpr size_t kSeconds = 60;

  // Takes the counters at `now_us` (any steady clock). The first call only
  // sets the starting point; each later call adds one bin holding the
  // counts since the previous call, scaled to one second.
  void Sample(const LinkCounters& c, int64_t now_us);
  size_t Bins() const { return m_count; }
  // Bin i (0 the oldest kept) of frames host to MCU, MCU to host and
  // retransmissions both ways, per second.
  double ToMcu(size_t i) const { return At(i).to_mcu; }
  double FromMcu(size_t i) const { return At(i).from_mcu; }
  double Retransmissions(size_t i) const { return At(i).retransmissions; }
  // {"seconds":60,"to_mcu":[...],"from_mcu":[...],"retransmissions":[...],
  //  "totals":{...}}: the bins oldest first, and the counts they add up to.
  std::string Json() const;

 private:
  struct Bin {
    double to_mcu = 0, from_mcu = 0, retransmissions = 0;
    uint64_t n_to_mcu = 0, n_from_mcu = 0, n_retransmissions = 0;
  };
  const Bin& At(size_t i) const { return m_bins[(m_first + i) % kSeconds]; }

  bool m_started = false;
  int64_t m_last_us = 0;
  uint64_t m_to_mcu = 0, m_from_mcu = 0, m_retransmissions = 0;
  Bin m_bins[kSeconds];
  size_t m_first = 0, m_count = 0;
};

}  // namespace tavik::sim

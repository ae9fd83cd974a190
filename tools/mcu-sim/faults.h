/* SPDX-License-Identifier: Apache-2.0 */
// Fault injection settings and the random source that decides each fault.
#pragma once

#include <cstdint>

namespace tavik::sim {

struct FaultOptions {
  bool no_ack = false;             // never acknowledge a host frame
  int late_ack_ms = 0;             // acknowledge host frames this late
  double bit_error_rate = 0.0;     // chance of each data bit being flipped
  double drop_rate = 0.0;          // chance of each byte being lost
  double bad_checksum_rate = 0.0;  // chance of an MCU frame going out with a wrong checksum
  bool rx_line_faults = true;      // noise and drops hit the host's bytes as well
  int disconnect_after_ms = -1;    // close the line this long after start (-1: never)
};

// xorshift64*: small, fast, and reproducible from its seed.
class Random {
 public:
  explicit Random(uint64_t seed = 1) : m_s(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  uint64_t Next() {
    m_s ^= m_s >> 12;
    m_s ^= m_s << 25;
    m_s ^= m_s >> 27;
    return m_s * 0x2545F4914F6CDD1Dull;
  }
  // Uniform in [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  bool Chance(double p) { return p > 0.0 && Uniform() < p; }

 private:
  uint64_t m_s;
};

}  // namespace tavik::sim

/* SPDX-License-Identifier: Apache-2.0 */
// What the library's receiver must make of the bytes the MCU put on the
// line: the receiving rules replayed on the simulator's trace, so that a test
// knows which frames arrived in a state the host had to accept.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "sim_link.h"

namespace tavik::test {

struct ReferenceResult {
  // Volume reports (system item 3, value code 0) the host had to accept,
  // counted by value.
  std::map<uint8_t, int> volume_reports;
  // Values whose frames came after a pause the host may or may not have
  // taken as the end of a broken frame: their count is not judged.
  std::set<uint8_t> undecided;
  int frames_intact = 0;  // MCU frames that arrived exactly as sent
};

// Replays the MCU's units (as the host received them, line time
// `byte_time_us` per byte) through the receiving rules: hunting for 0x22,
// collecting L + 2 bytes, sum 0, a length above 118 dropped at once, and a
// partly collected frame given up after a pause without input of 12 ticks.
ReferenceResult ReplayReceiver(const std::vector<WireUnit>& units, int64_t byte_time_us = 520);

}  // namespace tavik::test

// SPDX-License-Identifier: Apache-2.0
// Text form of the link counters.
#include "counters.h"

#include <cinttypes>
#include <cstdio>

namespace tavik::sim {

// Copies the counters into a local table of labels and values and prints it row by row, so the
// order of the rows is the order of the lines. A new counter shows up in the text only once it has
// a row here.
std::string FormatCounters(const LinkCounters& c) {
  struct Row {
    const char* name;
    uint64_t value;
  };
  const Row rows[] = {
      {"host frames", c.host_frames},
      {"host retransmissions seen", c.host_retransmissions},
      {"host bad checksums", c.host_bad_checksums},
      {"host oversize lengths", c.host_oversize},
      {"host partial frames dropped", c.host_partial_frames},
      {"host bytes outside frames", c.host_bytes_outside},
      {"host acks 5C", c.host_acks_5c},
      {"host acks 51", c.host_acks_51},
      {"host acks of wrong kind", c.host_acks_wrong},
      {"host acks unexpected", c.host_acks_unexpected},
      {"bytes in", c.bytes_in},
      {"mcu frames", c.mcu_frames},
      {"mcu retransmissions", c.mcu_retransmissions},
      {"mcu frames unacknowledged", c.mcu_frames_unacked},
      {"mcu acks 5C sent", c.mcu_acks_sent},
      {"mcu messages dropped", c.mcu_messages_dropped},
      {"bytes out", c.bytes_out},
      {"bytes lost (overrun)", c.bytes_lost_overrun},
      {"fault bit errors", c.fault_bit_errors},
      {"fault dropped bytes", c.fault_dropped_bytes},
      {"fault bad checksums", c.fault_bad_checksums},
      {"fault acks withheld", c.fault_acks_withheld},
      {"fault acks delayed", c.fault_acks_delayed},
  };
  std::string out;
  char line[96];
  for (const auto& r : rows) {
    // Labels are padded to 28 columns so that the values line up; the longest label has 27
    // characters. With at most 20 digits for a 64-bit value, a line stays well below the 96 bytes
    // of the buffer.
    snprintf(line, sizeof line, "%-28s %" PRIu64 "\n", r.name, r.value);
    out += line;
  }
  return out;
}

}  // namespace tavik::sim

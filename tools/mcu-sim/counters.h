/* SPDX-License-Identifier: Apache-2.0 */
// Counters of the simulated link, kept by the simulator thread.
#pragma once

#include <cstdint>
#include <string>

namespace tavik::sim {

struct LinkCounters {
  // host to MCU
  uint64_t host_frames = 0;           // valid host frames
  uint64_t host_retransmissions = 0;  // identical frames within the repeat window: not acted on
  uint64_t host_bad_checksums = 0;    // complete frames that failed their checksum
  uint64_t host_oversize = 0;         // length bytes above the host limit
  uint64_t host_partial_frames = 0;   // frames abandoned after a pause in the middle
  uint64_t host_bytes_outside = 0;    // bytes outside frames other than acknowledgements
  uint64_t host_acks_5c = 0;          // 0x5C that acknowledged MCU frames
  uint64_t host_acks_51 = 0;          // 0x51 that acknowledged key events
  uint64_t host_acks_wrong = 0;       // an acknowledgement of the wrong kind for what was pending
  uint64_t host_acks_unexpected = 0;  // an acknowledgement with no MCU frame pending
  uint64_t bytes_in = 0;
  // MCU to host
  uint64_t mcu_frames = 0;  // first transmissions
  uint64_t mcu_retransmissions = 0;
  uint64_t mcu_frames_unacked = 0;    // given up after the last retransmission
  uint64_t mcu_acks_sent = 0;         // 0x5C for host frames
  uint64_t mcu_messages_dropped = 0;  // no room in the send queue, or line closed
  uint64_t bytes_out = 0;
  uint64_t bytes_lost_overrun = 0;  // the host did not read and the line buffer was full
  // faults injected
  uint64_t fault_bit_errors = 0;
  uint64_t fault_dropped_bytes = 0;
  uint64_t fault_bad_checksums = 0;
  uint64_t fault_acks_withheld = 0;
  uint64_t fault_acks_delayed = 0;
};

// One "name value" line per counter.
std::string FormatCounters(const LinkCounters& c);

}  // namespace tavik::sim

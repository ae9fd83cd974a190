/* SPDX-License-Identifier: Apache-2.0 */
// A probe on the sender's queue for the stress tests: every entry a message
// builder hands to rmtBusSender::QueueMessage is counted as accepted or
// refused, and the accepted ones are recorded, through the linker's symbol
// wrapping (the test program is linked with --wrap for that one symbol).
#pragma once

#include <cstdint>
#include <vector>

namespace tavik::test {

class QueueProbe {
 public:
  // Entries recorded at most; later acceptances are still counted.
  static constexpr uint32_t kMaxRecorded = 8192;

  // Forgets everything; call only while no thread can queue.
  static void Reset();
  static uint64_t Accepted();
  static uint64_t Refused();
  // The message bytes (kind first) of each accepted entry, in no particular
  // order; read only after the threads that queued them were joined.
  static std::vector<std::vector<uint8_t>> AcceptedMessages();
};

}  // namespace tavik::test

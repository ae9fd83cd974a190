// SPDX-License-Identifier: Apache-2.0
// Units and words of the driver's wire trace.
#include "wire/trace_words.h"

#include <cstdio>

#include "wire/describe.h"

namespace tavik::wire {

namespace {

constexpr uint8_t kFrameStart = 0x22;
constexpr uint8_t kAck = 0x5C;
constexpr uint8_t kAckKey = 0x51;
// The longest frame the receiver takes: one with a longer length byte is
// dropped as that byte arrives, and the receiver hunts for the next 22 from
// the byte after it. (Host frames are far shorter.)
constexpr uint8_t kLongestFrame = 118;

// A frame is 22, its length L, L message bytes and a checksum that makes
// the sum of L, the message and itself 0; any other byte is a unit alone.
// A frame too long to take ends at its length byte, as it does for the
// receiver.
size_t UnitLength(const uint8_t* bytes, size_t n) {
  if (bytes[0] != kFrameStart) return 1;
  if (n < 2) return 0;
  if (bytes[1] > kLongestFrame) return 2;
  const size_t total = static_cast<size_t>(bytes[1]) + 3;
  return n >= total ? total : 0;
}

void Describe(platform::WireDir dir, const uint8_t* unit, size_t n, char* out, size_t out_n) {
  const bool from_host = dir == platform::WireDir::kHostToMcu;
  if (n == 2) {
    std::snprintf(out, out_n, "too long (length %u, over %u): dropped", unit[1], kLongestFrame);
    return;
  }
  if (n == 1) {
    if (unit[0] == kAck)
      std::snprintf(out, out_n, "ack");
    else if (unit[0] == kAckKey && from_host)
      std::snprintf(out, out_n, "ack of a key event");
    else
      std::snprintf(out, out_n, "outside frame");
    return;
  }
  uint8_t sum = 0;
  for (size_t i = 1; i < n; ++i) sum = static_cast<uint8_t>(sum + unit[i]);
  size_t w = 0;
  if (sum != 0) w = static_cast<size_t>(std::snprintf(out, out_n, "bad checksum: "));
  if (w >= out_n) return;
  const size_t length = n - 3;  // the message between the length byte and the checksum
  if (from_host)
    DescribeHostMessage(unit + 2, length, out + w, out_n - w);
  else
    DescribeMcuMessage(unit + 2, length, out + w, out_n - w);
}

const platform::WireDescriber kDescriber = {&UnitLength, &Describe};

}  // namespace

const platform::WireDescriber& TraceDescriber() { return kDescriber; }

}  // namespace tavik::wire

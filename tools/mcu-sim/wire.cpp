// SPDX-License-Identifier: Apache-2.0
// Frame encoding, checksum and the byte-at-a-time frame parser.
#include "wire.h"

namespace tavik::sim {

// Builds and checks frames of a start byte, a length, the message and a checksum chosen so that
// everything after the start byte adds up to 0 modulo 256. FrameValid tests a whole buffer, while
// Feed keeps a running sum and reaches the same verdict one byte at a time.
uint8_t Checksum(const uint8_t* message, size_t len) {
  uint8_t sum = static_cast<uint8_t>(len);
  for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + message[i]);
  // For the message 01 02 the sum is 2 + 1 + 2 = 5 and the checksum 0xFB. A sum of 0 gives 0x100,
  // which the cast turns into 0.
  return static_cast<uint8_t>(0x100 - sum);
}

size_t EncodeFrame(const uint8_t* message, size_t len, uint8_t* out) {
  if (len > kMaxMcuMessage) return 0;
  out[0] = kStartByte;
  out[1] = static_cast<uint8_t>(len);
  for (size_t i = 0; i < len; ++i) out[2 + i] = message[i];
  out[2 + len] = Checksum(message, len);
  return len + 3;
}

bool FrameValid(const uint8_t* frame, size_t n) {
  if (n < 3 || frame[0] != kStartByte || n != static_cast<size_t>(frame[1]) + 3) return false;
  uint8_t sum = 0;
  for (size_t i = 1; i < n; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  return sum == 0;
}

FrameParser::Event FrameParser::Feed(uint8_t b) {
  switch (m_state) {
    case 0:
      if (b == kStartByte) {
        m_frame[0] = b;
        m_count = 1;
        m_sum = 0;
        m_state = 1;
        return Event::kNone;
      }
      m_loose = b;
      return Event::kLooseByte;
    case 1:
      m_frame[m_count++] = b;
      if (b > m_max) {
        m_state = 0;
        return Event::kOversize;
      }
      m_sum = b;
      m_state = 2;
      return Event::kNone;
    default:
      m_frame[m_count++] = b;
      m_sum = static_cast<uint8_t>(m_sum + b);
      // The 3 covers start, length and checksum: a length of 2 completes the frame at five bytes.
      if (m_count < static_cast<size_t>(m_frame[1]) + 3) return Event::kNone;
      m_state = 0;
      return m_sum == 0 ? Event::kFrame : Event::kBadChecksum;
  }
}

}  // namespace tavik::sim

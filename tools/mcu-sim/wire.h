/* SPDX-License-Identifier: Apache-2.0 */
// Wire format of the serial line between host and MCU: frames, checksum,
// acknowledgement bytes, and a byte-at-a-time frame parser.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik::sim {

inline constexpr uint8_t kStartByte = 0x22;
inline constexpr uint8_t kAck = 0x5C;     // acknowledges a frame (either direction)
inline constexpr uint8_t kAckKey = 0x51;  // host's acknowledgement of a key event (id 3)

inline constexpr size_t kMaxHostMessage = 97;  // host frames carry at most this many bytes
inline constexpr size_t kMaxMcuMessage = 118;  // MCU frames carry at most this many bytes
inline constexpr size_t kMaxFrame = kMaxMcuMessage + 3;

// One message as carried by a frame: host messages start with the kind
// byte, MCU messages with the message id and the group byte.
struct Message {
  uint8_t len = 0;
  uint8_t bytes[kMaxMcuMessage] = {};
};

// Two's complement of the 8-bit sum of the length byte and the message.
uint8_t Checksum(const uint8_t* message, size_t len);

// Writes 0x22, L, the message and the checksum to `out` (room for len + 3).
// Returns the frame length, or 0 when the message is longer than kMaxMcuMessage.
size_t EncodeFrame(const uint8_t* message, size_t len, uint8_t* out);

// True when `frame` (start byte included) is a complete frame with a good checksum.
bool FrameValid(const uint8_t* frame, size_t n);

// The acknowledgement the host owes for an MCU message with this id.
inline uint8_t AckFor(uint8_t message_id) { return message_id == 3 ? kAckKey : kAck; }

// Reassembles frames from a byte stream. Outside a frame, a byte is either
// a start byte or a loose byte (an acknowledgement or noise).
class FrameParser {
 public:
  enum class Event {
    kNone,         // byte taken, nothing complete yet
    kFrame,        // a valid frame is complete: Message()
    kBadChecksum,  // a complete frame failed its checksum: FrameBytes()
    kOversize,     // a length byte above the limit: the frame is abandoned
    kLooseByte,    // a byte outside any frame: LooseByte()
  };

  explicit FrameParser(size_t max_message = kMaxMcuMessage) : m_max(max_message) {}

  Event Feed(uint8_t b);
  // Abandons a partly collected frame.
  void Reset() { m_state = 0; }
  bool InFrame() const { return m_state != 0; }

  const uint8_t* MessageBytes() const { return m_frame + 2; }
  size_t MessageLen() const { return m_frame[1]; }
  // The whole frame as collected, start byte included (valid after kFrame
  // and kBadChecksum; after kOversize the start and length bytes).
  const uint8_t* FrameBytes() const { return m_frame; }
  size_t FrameLen() const { return m_count; }
  uint8_t LooseByte() const { return m_loose; }

 private:
  size_t m_max;
  int m_state = 0;  // 0 hunting, 1 length expected, 2 collecting
  uint8_t m_frame[kMaxFrame] = {};
  size_t m_count = 0;
  uint8_t m_sum = 0;
  uint8_t m_loose = 0;
};

}  // namespace tavik::sim

/* SPDX-License-Identifier: Apache-2.0 */
// The MCU's transmit line: frames and acknowledgement bytes go out one byte
// time apart, as a UART at the line rate would send them. An acknowledgement
// waits only for the frame on the line to end, never for queued frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scheduler.h"
#include "wire.h"

namespace tavik::sim {

// What goes on the line as one piece: a frame, an acknowledgement byte, or
// loose bytes.
struct TxUnit {
  uint8_t bytes[kMaxFrame] = {};
  bool dropped[kMaxFrame] = {};  // set by the listener: the byte is lost on the line
  size_t len = 0;
  int tag = -1;  // the sender's reference (an outstanding frame), -1 for none
  bool ack = false;
  Micros queued = 0;
};

class TxListener {
 public:
  virtual ~TxListener() = default;
  // The unit's first byte starts now: the listener may change or drop bytes.
  virtual void OnUnitStart(TxUnit& unit, Micros start) = 0;
  // The unit's last byte has been received by the far end.
  virtual void OnUnitDone(const TxUnit& unit, Micros end) = 0;
};

class TxLine {
 public:
  static constexpr size_t kQueueSize = 64;
  static constexpr size_t kAckQueueSize = 32;

  // byte_time: microseconds per byte on the line; 0 sends without pacing.
  TxLine(Micros byte_time, TxListener& listener) : m_byte_time(byte_time), m_listener(listener) {}

  // False when the queue is full.
  bool Queue(const uint8_t* bytes, size_t len, int tag, Micros now);
  // An acknowledgement byte 0x5C, sent before any frame not yet started.
  void QueueAck(Micros now);
  // Forgets everything queued and on the line.
  void Clear();

  // Bytes whose last bit has arrived at the far end by `now`, in line
  // order, into `out` (room for `cap`); returns their count. Dropped bytes
  // take their time on the line but are not handed out.
  size_t TakeDue(Micros now, uint8_t* out, size_t cap);
  // When the next byte is due (kNever when the line is idle).
  Micros NextDue() const;
  bool Idle() const { return !m_active && m_count == 0 && m_acks == 0; }
  size_t Room() const { return kQueueSize - m_count; }

 private:
  bool StartNext();

  Micros m_byte_time;
  TxListener& m_listener;
  TxUnit m_queue[kQueueSize];
  size_t m_head = 0, m_count = 0;
  Micros m_ack_times[kAckQueueSize] = {};
  size_t m_ack_head = 0, m_acks = 0;
  TxUnit m_current;
  bool m_active = false;
  size_t m_pos = 0;
  Micros m_next_end = 0;   // when the byte at m_pos has been received
  Micros m_line_free = 0;  // when the last byte sent has been received
};

}  // namespace tavik::sim

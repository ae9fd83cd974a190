// SPDX-License-Identifier: Apache-2.0
// Pacing of the MCU's output at the line rate.
#include "tx_line.h"

#include <cstring>

namespace tavik::sim {

bool TxLine::Queue(const uint8_t* bytes, size_t len, int tag, Micros now) {
  if (m_count == kQueueSize || len == 0 || len > kMaxFrame) return false;
  TxUnit& u = m_queue[(m_head + m_count) % kQueueSize];
  memcpy(u.bytes, bytes, len);
  // Slots are reused, so drop marks left by an earlier unit must be wiped or this one would lose
  // bytes.
  memset(u.dropped, 0, sizeof u.dropped);
  u.len = len;
  u.tag = tag;
  u.ack = false;
  u.queued = now;
  ++m_count;
  return true;
}

void TxLine::QueueAck(Micros now) {
  if (m_acks == kAckQueueSize) return;  // a burst this long is already acknowledged many times
  m_ack_times[(m_ack_head + m_acks) % kAckQueueSize] = now;
  ++m_acks;
}

// The line's busy time, m_line_free, is kept: a unit queued right after this still starts no
// earlier than the last byte sent ended.
void TxLine::Clear() {
  m_count = 0;
  m_acks = 0;
  m_active = false;
}

bool TxLine::StartNext() {
  Micros queued;
  if (m_acks) {
    queued = m_ack_times[m_ack_head];
    m_ack_head = (m_ack_head + 1) % kAckQueueSize;
    --m_acks;
    m_current.bytes[0] = kAck;
    m_current.dropped[0] = false;
    m_current.len = 1;
    m_current.tag = -1;
    m_current.ack = true;
    m_current.queued = queued;
  } else if (m_count) {
    m_current = m_queue[m_head];
    m_head = (m_head + 1) % kQueueSize;
    --m_count;
    queued = m_current.queued;
  } else {
    return false;
  }
  // Back to back with the previous unit, or from when this one was queued.
  Micros start = queued > m_line_free ? queued : m_line_free;
  m_active = true;
  m_pos = 0;
  // With 40 us a byte, a unit queued at 1000 on a line free at 1010 starts at 1010, and its first
  // byte is due at 1050.
  m_next_end = start + m_byte_time;
  m_listener.OnUnitStart(m_current, start);
  return true;
}

size_t TxLine::TakeDue(Micros now, uint8_t* out, size_t cap) {
  size_t n = 0;
  while (n < cap) {
    if (!m_active && !StartNext()) break;
    while (m_pos < m_current.len && m_next_end <= now && n < cap) {
      if (!m_current.dropped[m_pos]) out[n++] = m_current.bytes[m_pos];
      m_line_free = m_next_end;
      ++m_pos;
      m_next_end += m_byte_time;
    }
    // Either the next byte is not due yet or `out` is full; the unit stays active and the next
    // call goes on at m_pos.
    if (m_pos < m_current.len) break;
    m_active = false;
    m_listener.OnUnitDone(m_current, m_line_free);
  }
  return n;
}

// Works out the same start time as StartNext, acknowledgements first, but without starting the
// unit or calling the listener.
Micros TxLine::NextDue() const {
  if (m_active) return m_next_end;
  if (m_acks || m_count) {
    Micros queued = m_acks ? m_ack_times[m_ack_head] : m_queue[m_head].queued;
    return (queued > m_line_free ? queued : m_line_free) + m_byte_time;
  }
  return kNever;
}

}  // namespace tavik::sim

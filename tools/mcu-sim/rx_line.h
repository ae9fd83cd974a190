/* SPDX-License-Identifier: Apache-2.0 */
// The MCU's receive line: the host's bytes as a UART at the line rate would
// deliver them. A pseudo-terminal hands over a whole write at once; paced,
// each byte counts as received one byte time after the previous one (or
// after it was read, when the line was quiet), and is handed on only then.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scheduler.h"

namespace tavik::sim {

class RxLine {
 public:
  static constexpr size_t kSize = 4096;

  explicit RxLine(Micros byte_time) : m_byte_time(byte_time) {}

  // Room for bytes read now; the rest stays with the pseudo-terminal, whose
  // full buffer then holds the host's writer up, as a slow line would.
  size_t Room() const { return kSize - m_count; }
  // Bytes read from the host at `now` (at most Room()).
  void Put(const uint8_t* bytes, size_t n, Micros now) {
    for (size_t i = 0; i < n && m_count < kSize; ++i) {
      m_last_due = (m_last_due > now ? m_last_due : now) + m_byte_time;
      const size_t at = (m_head + m_count) % kSize;
      m_bytes[at] = bytes[i];
      m_due[at] = m_last_due;
      ++m_count;
    }
  }
  // When the next byte has been received (kNever when none waits).
  Micros NextDue() const { return m_count != 0 ? m_due[m_head] : kNever; }
  // Takes the next byte received by `now`; false when none is.
  bool Take(Micros now, uint8_t* byte, Micros* due) {
    if (m_count == 0 || m_due[m_head] > now) return false;
    *byte = m_bytes[m_head];
    *due = m_due[m_head];
    m_head = (m_head + 1) % kSize;
    --m_count;
    return true;
  }
  void Clear() { m_count = 0; }

 private:
  Micros m_byte_time;
  uint8_t m_bytes[kSize] = {};
  Micros m_due[kSize] = {};
  size_t m_head = 0, m_count = 0;
  Micros m_last_due = 0;
};

}  // namespace tavik::sim

// SPDX-License-Identifier: Apache-2.0
// The in-memory tail of the wire trace.
#include "trace_ring.h"

#include <cstring>

namespace tavik::sim {

void TraceRing::Add(TraceDir dir, bool frame, const char* text, size_t len) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Line& l = m_lines[m_last % kLines];
  l.seq = ++m_last;
  l.dir = dir;
  l.frame = frame;
  if (len > kLineMax) len = kLineMax;
  memcpy(l.text, text, len);
  l.text[len] = '\0';
}

void TraceRing::Since(uint64_t after, const std::function<void(const Line&)>& each) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The oldest line still kept: after 300 lines it is 300 - 256 + 1 = 45. A reader further behind
  // starts there and misses the overwritten lines.
  uint64_t first = m_last > kLines ? m_last - kLines + 1 : 1;
  if (after + 1 > first) first = after + 1;
  for (uint64_t s = first; s <= m_last; ++s) each(m_lines[(s - 1) % kLines]);
}

uint64_t TraceRing::LastSeq() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_last;
}

}  // namespace tavik::sim

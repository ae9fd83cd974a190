/* SPDX-License-Identifier: Apache-2.0 */
// The last lines of the wire trace, kept in memory for readers on other
// threads (the web panel's line view). The simulator thread adds each line
// as the trace writer formats it; readers copy out what is newer than the
// last line they saw. Fixed slots: adding a line never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "trace.h"

namespace tavik::sim {

class TraceRing {
 public:
  static constexpr size_t kLines = 256;
  static constexpr size_t kLineMax = 480;  // longer lines are cut

  struct Line {
    uint64_t seq = 0;  // 1 for the first line ever added
    TraceDir dir = TraceDir::kNote;
    bool frame = false;  // the unit starts with the start byte (not an ack or a loose byte)
    char text[kLineMax + 1] = {};
  };

  void Add(TraceDir dir, bool frame, const char* text, size_t len);
  // Calls `each` for every kept line with seq > `after`, oldest first,
  // under the ring's lock (copy what is needed; do not block).
  void Since(uint64_t after, const std::function<void(const Line&)>& each) const;
  uint64_t LastSeq() const;

 private:
  mutable std::mutex m_mutex;
  Line m_lines[kLines];
  uint64_t m_last = 0;
};

}  // namespace tavik::sim

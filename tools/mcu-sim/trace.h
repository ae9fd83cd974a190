/* SPDX-License-Identifier: Apache-2.0 */
// The wire trace: one line per frame, acknowledgement or loose byte in
// either direction, with its time, its bytes in hexadecimal and its meaning
// in words; and the reader that takes such a trace back for replay.
//
// Line format (times in seconds since the simulator started):
//   <time> <dir> <hex bytes> : <words>
//   <time> ! <note>
// <dir> is "→" (U+2192) for host to MCU and "←" (U+2190) for MCU to host:
// the host stands on the left, the MCU on the right. The reader also
// accepts "->" and "<-". Lines starting with '#' are comments.
// MCU to host lines carry the time the unit's first byte went on the line
// and the bytes as the host receives them (after injected faults); host to
// MCU lines carry the time the unit was complete and the bytes as the MCU
// took them (after injected faults on that direction).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scheduler.h"

namespace tavik::sim {

enum class TraceDir : uint8_t { kHostToMcu, kMcuToHost, kNote };

inline constexpr size_t kMaxTraceBytes = 256;

class TraceRing;

class TraceWriter {
 public:
  TraceWriter() = default;
  ~TraceWriter() { Close(); }
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // "-" writes to standard output. False when the file cannot be opened.
  bool Open(const std::string& path);
  // Writes to a stream the caller keeps open.
  void Attach(FILE* stream);
  void Close();
  // Also keeps every line in `ring` (null: no longer), with or without a file.
  void Mirror(TraceRing* ring) { m_ring = ring; }
  bool Enabled() const { return m_out != nullptr || m_ring != nullptr; }
  // The errno of the first write to the stream that failed (0: none since
  // Open or Attach). Close, which writes out what is buffered, counts too.
  int WriteError() const { return m_write_error; }

  void Bytes(Micros t, TraceDir dir, const uint8_t* bytes, size_t n, const char* words);
  void Note(Micros t, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

 private:
  void Emit(TraceDir dir, bool frame, const char* line, size_t len);

  FILE* m_out = nullptr;
  bool m_owned = false;
  int m_write_error = 0;
  TraceRing* m_ring = nullptr;
};

struct TraceRecord {
  Micros time = 0;
  TraceDir dir = TraceDir::kNote;
  uint8_t bytes[kMaxTraceBytes] = {};
  size_t n = 0;
  std::string words;
};

// Parses one line. False for comments, blank and malformed lines.
bool ParseTraceLine(const char* line, TraceRecord* record);

// A unit of MCU output to send again: the bytes of one "←" line that starts
// with a start byte, at its original time.
struct ReplayUnit {
  Micros time = 0;
  std::vector<uint8_t> bytes;
};

// Reads the MCU frames of a trace file, times relative to the first one.
// False (and `error` set) when the file cannot be read or holds no frame.
bool LoadReplay(const std::string& path, std::vector<ReplayUnit>* units, std::string* error);

}  // namespace tavik::sim

// SPDX-License-Identifier: Apache-2.0
// Writing and reading the wire trace.
#include "trace.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "trace_ring.h"
#include "wire.h"

namespace tavik::sim {

namespace {

// Turns units and notes of the wire trace into text lines, and parses such lines back into
// records. Bytes and Note build a line in a stack buffer with the append helpers and hand it to
// Emit, which passes it to the stream and the ring, whichever are set. In the other direction
// LoadReplay runs a file through ParseTraceLine and keeps only the MCU frames. Both sides share
// the arrow strings, so a change to the line format must be made in the writer and the parser
// together.
constexpr const char* kRight = "\xE2\x86\x92";  // →
constexpr const char* kLeft = "\xE2\x86\x90";   // ←

// vsnprintf that returns what it wrote: never more than fits, 0 when full.
size_t VAppend(char* out, size_t cap, const char* fmt, va_list ap) {
  if (cap == 0) return 0;
  int w = vsnprintf(out, cap, fmt, ap);
  if (w < 0) return 0;
  // vsnprintf returns the length it wanted, not the length it wrote. Callers add this result to
  // their offset, so the clamp keeps the space left from wrapping round: with cap 10 and 25
  // characters of text it returns 9, and the next call gets cap 1 and adds 0.
  return static_cast<size_t>(w) < cap ? static_cast<size_t>(w) : cap - 1;
}

size_t Append(char* out, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
size_t Append(char* out, size_t cap, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t w = VAppend(out, cap, fmt, ap);
  va_end(ap);
  return w;
}

size_t PrintTime(char* out, size_t cap, Micros t) {
  // A negative time would print a sign in both fields, and ParseTraceLine takes only a digit
  // first.
  if (t < 0) t = 0;
  return Append(out, cap, "%6" PRId64 ".%06" PRId64, t / 1'000'000, t % 1'000'000);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* SkipSpaces(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

}  // namespace

bool TraceWriter::Open(const std::string& path) {
  Close();
  // Reset after Close, which may have just recorded an error of the previous stream.
  m_write_error = 0;
  if (path == "-") {
    m_out = stdout;
    return true;
  }
  m_out = fopen(path.c_str(), "w");
  // Only a file opened here is closed by Close; standard output and attached streams stay open.
  m_owned = m_out != nullptr;
  if (m_out) fprintf(m_out, "# tavik-mcu-sim wire trace: time dir bytes : words\n");
  return m_out != nullptr;
}

void TraceWriter::Attach(FILE* stream) {
  Close();
  m_write_error = 0;
  m_out = stream;
}

void TraceWriter::Close() {
  if (m_out && m_owned && fclose(m_out) != 0 && m_write_error == 0) m_write_error = errno;
  m_out = nullptr;
  m_owned = false;
}

void TraceWriter::Emit(TraceDir dir, bool frame, const char* line, size_t len) {
  // Flushing every line brings a write error to light at once. Tracing goes on after one, and only
  // the first errno is kept.
  if (m_out) {
    // The line and its end in one call: another thread writing the same
    // stream (the console's answers on standard output) cannot come between.
    if ((fprintf(m_out, "%.*s\n", static_cast<int>(len), line) < 0 || fflush(m_out) != 0) &&
        m_write_error == 0)
      m_write_error = errno != 0 ? errno : EIO;
  }
  if (m_ring) m_ring->Add(dir, frame, line, len);
}

void TraceWriter::Bytes(Micros t, TraceDir dir, const uint8_t* bytes, size_t n, const char* words) {
  if (!Enabled()) return;
  char line[4096];
  size_t len = PrintTime(line, sizeof line, t);
  len += Append(line + len, sizeof line - len, " %s", dir == TraceDir::kHostToMcu ? kRight : kLeft);
  for (size_t i = 0; i < n; ++i) len += Append(line + len, sizeof line - len, " %02X", bytes[i]);
  len += Append(line + len, sizeof line - len, " : %s", words ? words : "");
  // A lone byte is not marked as a frame, even if it equals the start byte.
  Emit(dir, n > 1 && bytes[0] == kStartByte, line, len);
}

void TraceWriter::Note(Micros t, const char* fmt, ...) {
  if (!Enabled()) return;
  char line[4096];
  size_t len = PrintTime(line, sizeof line, t);
  len += Append(line + len, sizeof line - len, " ! ");
  va_list ap;
  va_start(ap, fmt);
  len += VAppend(line + len, sizeof line - len, fmt, ap);
  va_end(ap);
  Emit(TraceDir::kNote, false, line, len);
}

// On false, the record may already be partly overwritten.
bool ParseTraceLine(const char* line, TraceRecord* r) {
  const char* p = SkipSpaces(line);
  if (*p == '#' || *p == '\0' || *p == '\n') return false;
  // Time: whole seconds (under 10^9, some 31 years of session: a time the
  // replay's schedule can add to without overflow), then up to six decimals.
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  constexpr Micros kMaxSeconds = 1'000'000'000;
  Micros secs = 0, frac = 0;
  while (isdigit(static_cast<unsigned char>(*p))) {
    secs = secs * 10 + (*p++ - '0');
    if (secs >= kMaxSeconds) return false;
  }
  if (*p == '.') {
    ++p;
    int digits = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
      // Digits past the sixth are skipped and missing ones padded: "12.5" gives frac 5, then five
      // multiplications make it 500000, so the time is 12500000.
      if (digits < 6) {
        frac = frac * 10 + (*p - '0');
        ++digits;
      }
      ++p;
    }
    while (digits++ < 6) frac *= 10;
  }
  r->time = secs * 1'000'000 + frac;
  p = SkipSpaces(p);
  if (strncmp(p, kRight, 3) == 0 || strncmp(p, "->", 2) == 0) {
    r->dir = TraceDir::kHostToMcu;
    p += *p == '-' ? 2 : 3;
  } else if (strncmp(p, kLeft, 3) == 0 || strncmp(p, "<-", 2) == 0) {
    r->dir = TraceDir::kMcuToHost;
    p += *p == '<' ? 2 : 3;
  } else if (*p == '!') {
    r->dir = TraceDir::kNote;
    r->n = 0;
    r->words = SkipSpaces(p + 1);
    while (!r->words.empty() && (r->words.back() == '\n' || r->words.back() == '\r'))
      r->words.pop_back();
    return true;
  } else {
    return false;
  }
  r->n = 0;
  for (;;) {
    p = SkipSpaces(p);
    if (*p == ':' || *p == '\0' || *p == '\n' || *p == '\r') break;
    // The second digit is read only if the first is valid, so the scan never passes the
    // terminator.
    int hi = HexDigit(p[0]), lo = hi >= 0 ? HexDigit(p[1]) : -1;
    if (hi < 0 || lo < 0 ||
        (p[2] != ' ' && p[2] != '\t' && p[2] != '\0' && p[2] != '\n' && p[2] != '\r' &&
         p[2] != ':'))
      return false;
    // A line with too many bytes is rejected whole, not shortened.
    if (r->n == kMaxTraceBytes) return false;
    r->bytes[r->n++] = static_cast<uint8_t>(hi << 4 | lo);
    p += 2;
  }
  r->words.clear();
  if (*p == ':') {
    r->words = SkipSpaces(p + 1);
    while (!r->words.empty() && (r->words.back() == '\n' || r->words.back() == '\r'))
      r->words.pop_back();
  }
  return r->n > 0;
}

bool LoadReplay(const std::string& path, std::vector<ReplayUnit>* units, std::string* error) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  units->clear();
  char line[4096];
  TraceRecord r;
  while (fgets(line, sizeof line, f)) {
    if (!ParseTraceLine(line, &r) || r.dir != TraceDir::kMcuToHost) continue;
    if (r.n < 2 || r.bytes[0] != kStartByte) continue;  // acknowledgements and noise
    ReplayUnit u;
    u.time = r.time;
    u.bytes.assign(r.bytes, r.bytes + r.n);
    units->push_back(std::move(u));
  }
  fclose(f);
  if (units->empty()) {
    *error = "no MCU frames in " + path;
    return false;
  }
  Micros t0 = units->front().time;
  // Frames at 12.5 s and 13.0 s become 0 and 500000. One stamped earlier than the first gets 0,
  // and file order is kept.
  for (auto& u : *units) u.time = u.time >= t0 ? u.time - t0 : 0;
  return true;
}

}  // namespace tavik::sim

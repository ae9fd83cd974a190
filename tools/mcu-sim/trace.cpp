// Writing and reading the wire trace.
#include "trace.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wire.h"

namespace tavik::sim {

namespace {

constexpr const char* kRight = "\xE2\x86\x92";  // →
constexpr const char* kLeft = "\xE2\x86\x90";   // ←

void PrintTime(FILE* f, Micros t) {
  if (t < 0) t = 0;
  fprintf(f, "%6" PRId64 ".%06" PRId64, t / 1'000'000, t % 1'000'000);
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
  if (path == "-") {
    m_out = stdout;
    return true;
  }
  m_out = fopen(path.c_str(), "w");
  m_owned = m_out != nullptr;
  if (m_out) fprintf(m_out, "# tavik-mcu-sim wire trace: time dir bytes : words\n");
  return m_out != nullptr;
}

void TraceWriter::Attach(FILE* stream) {
  Close();
  m_out = stream;
}

void TraceWriter::Close() {
  if (m_out && m_owned) fclose(m_out);
  m_out = nullptr;
  m_owned = false;
}

void TraceWriter::Bytes(Micros t, TraceDir dir, const uint8_t* bytes, size_t n, const char* words) {
  if (!m_out) return;
  PrintTime(m_out, t);
  fprintf(m_out, " %s", dir == TraceDir::kHostToMcu ? kRight : kLeft);
  for (size_t i = 0; i < n; ++i) fprintf(m_out, " %02X", bytes[i]);
  fprintf(m_out, " : %s\n", words ? words : "");
  fflush(m_out);
}

void TraceWriter::Note(Micros t, const char* fmt, ...) {
  if (!m_out) return;
  PrintTime(m_out, t);
  fputs(" ! ", m_out);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(m_out, fmt, ap);
  va_end(ap);
  fputc('\n', m_out);
  fflush(m_out);
}

bool ParseTraceLine(const char* line, TraceRecord* r) {
  const char* p = SkipSpaces(line);
  if (*p == '#' || *p == '\0' || *p == '\n') return false;
  // Time: whole seconds, then up to six decimals.
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  Micros secs = 0, frac = 0;
  while (isdigit(static_cast<unsigned char>(*p))) secs = secs * 10 + (*p++ - '0');
  if (*p == '.') {
    ++p;
    int digits = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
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
    int hi = HexDigit(p[0]), lo = hi >= 0 ? HexDigit(p[1]) : -1;
    if (hi < 0 || lo < 0 ||
        (p[2] != ' ' && p[2] != '\t' && p[2] != '\0' && p[2] != '\n' && p[2] != '\r' &&
         p[2] != ':'))
      return false;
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
  for (auto& u : *units) u.time = u.time >= t0 ? u.time - t0 : 0;
  return true;
}

}  // namespace tavik::sim

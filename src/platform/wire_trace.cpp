// The wire trace: the serial edge's tap, the cutting of each direction's
// byte stream into units, and the text and pcap files they are written to.
#include "platform/wire_trace.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tavik_platform.h"

namespace tavik::platform {

namespace {

// A unit left incomplete this long before its next byte is written out as
// it is: the rest was lost (the receiver gives such a frame up sooner).
constexpr int64_t kUnitGapUs = 100'000;
constexpr size_t kMaxUnit = 256;

struct Assembly {
  uint8_t bytes[kMaxUnit] = {};
  size_t n = 0;
  int64_t first_us = 0;  // when its first byte was tapped
  int64_t last_us = 0;
};

struct Trace {
  std::mutex lock;  // the files, the assemblies, the describer
  FILE* text = nullptr;
  PcapSink* pcap = nullptr;
  const WireDescriber* describer = nullptr;
  Assembly units[2];
  std::chrono::steady_clock::time_point t0;
  std::atomic<bool> on{false};
};

Trace& T() {
  static Trace trace;
  return trace;
}

int64_t NowUs(const Trace& t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               t.t0)
      .count();
}

// Lock held.
void Emit(Trace& t, WireDir dir, const Assembly& a, size_t n, bool cut_off) {
  if (t.pcap != nullptr) PcapWrite(t.pcap, dir, a.bytes, n);
  if (t.text == nullptr) return;
  char words[1024] = "";
  if (cut_off)
    std::snprintf(words, sizeof words, "cut off (the rest never came)");
  else if (t.describer != nullptr)
    t.describer->describe(dir, a.bytes, n, words, sizeof words);
  // One line, formatted whole and written at once.
  char line[kMaxUnit * 3 + sizeof words + 64];
  int w = std::snprintf(line, sizeof line, "%6" PRId64 ".%06" PRId64 " %s", a.first_us / 1'000'000,
                        a.first_us % 1'000'000,
                        dir == WireDir::kHostToMcu ? "\xE2\x86\x92" : "\xE2\x86\x90");
  for (size_t i = 0; i < n; ++i) w += std::snprintf(line + w, sizeof line - w, " %02X", a.bytes[i]);
  w += std::snprintf(line + w, sizeof line - w, " : %s\n", words);
  std::fwrite(line, 1, static_cast<size_t>(w), t.text);
  std::fflush(t.text);
}

// Lock held: the assembly's first n bytes were written out; the rest moves up.
void Consume(Assembly& a, size_t n) {
  std::memmove(a.bytes, a.bytes + n, a.n - n);
  a.n -= n;
}

void FlushAll(Trace& t) {
  for (int d = 0; d < 2; ++d) {
    Assembly& a = t.units[d];
    if (a.n != 0) Emit(t, static_cast<WireDir>(d), a, a.n, true);
    a.n = 0;
  }
}

void UpdateOn(Trace& t) { t.on.store(t.text != nullptr || t.pcap != nullptr); }

bool EndsWith(const char* s, const char* tail) {
  const size_t n = std::strlen(s), m = std::strlen(tail);
  return n >= m && std::strcmp(s + n - m, tail) == 0;
}

// Lock held.
bool OpenLocked(Trace& t, const char* path, int format) {
  if (format == TAVIK_TRACE_PCAP) {
    PcapSink* sink = nullptr;
    if (path != nullptr && path[0] != 0) {
      sink = PcapOpen(path);
      if (sink == nullptr) return false;
    }
    FlushAll(t);
    PcapClose(t.pcap);
    t.pcap = sink;
  } else if (format == TAVIK_TRACE_TEXT) {
    FILE* file = nullptr;
    if (path != nullptr && path[0] != 0) {
      file = std::fopen(path, "w");
      if (file == nullptr) return false;
    }
    FlushAll(t);
    if (t.text != nullptr) std::fclose(t.text);
    t.text = file;
    if (file != nullptr)
      std::fprintf(file,
                   "# tavik wire trace of the driver's serial line: time dir bytes : words\n");
  } else {
    return false;
  }
  if (!t.on.load()) t.t0 = std::chrono::steady_clock::now();
  UpdateOn(t);
  return true;
}

}  // namespace

void SetWireDescriber(const WireDescriber* describer) {
  Trace& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  t.describer = describer;
}

bool WireTraceOn() { return T().on.load(std::memory_order_relaxed); }

void TapBytes(WireDir dir, const uint8_t* bytes, size_t n) {
  Trace& t = T();
  if (n == 0 || !t.on.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(t.lock);
  Assembly& a = t.units[static_cast<int>(dir)];
  const int64_t now = NowUs(t);
  if (a.n != 0 && now - a.last_us > kUnitGapUs) {
    Emit(t, dir, a, a.n, true);
    a.n = 0;
  }
  for (size_t i = 0; i < n; ++i) {
    if (a.n == 0) a.first_us = now;
    a.bytes[a.n++] = bytes[i];
    a.last_us = now;
    size_t length = t.describer != nullptr ? t.describer->unit_length(a.bytes, a.n) : 0;
    if (t.describer == nullptr && i + 1 == n) length = a.n;  // no describer: one unit per tap
    if (length == 0 && a.n == kMaxUnit) length = a.n;
    if (length != 0 && length <= a.n) {
      Emit(t, dir, a, length, false);
      Consume(a, length);
    }
  }
}

void StartWireTraceFromEnvironment() {
  Trace& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.on.load()) return;  // a program's own trace goes on
  const char* path = std::getenv("TAVIK_TRACE");
  if (path == nullptr || path[0] == 0) return;
  const int format = EndsWith(path, ".pcap") ? TAVIK_TRACE_PCAP : TAVIK_TRACE_TEXT;
  if (!OpenLocked(t, path, format))
    std::fprintf(stderr, "tavik: cannot write the wire trace %s\n", path);
}

}  // namespace tavik::platform

extern "C" int tavik_set_trace_file(const char* path, int format) {
  using namespace tavik::platform;
  Trace& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  return OpenLocked(t, path, format) ? 1 : 0;
}

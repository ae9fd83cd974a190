// SPDX-License-Identifier: Apache-2.0
// The wire trace: the serial edge's tap, the cutting of each direction's
// byte stream into units, and the text and pcap files they are written to.
//
// The tap runs on the bus threads, so it only formats each unit into a
// fixed ring under a lock that no system call is made under; a writer
// thread of its own takes what the ring holds and writes it to the files.
// A unit that finds the ring full is dropped and counted (a note in the text
// trace says how many). Ending or changing a trace, and the process's exit,
// first write out everything the ring holds.
#include "platform/wire_trace.h"

#include <sys/time.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform/thread.h"
#include "tavik_platform.h"

namespace tavik::platform {

namespace {

constexpr size_t kMaxUnit = 256;
constexpr size_t kRingSize = 256 * 1024;

struct Assembly {
  uint8_t bytes[kMaxUnit] = {};
  size_t n = 0;
  int64_t first_us = 0;       // when its first byte was tapped
  int64_t first_wall_us = 0;  // the same moment on the wall clock (pcap)
};

// A ring entry: its kind, its length (2 bytes, low first), then the text
// line or the pcap record (wall-clock microseconds, direction, unit bytes).
enum class Kind : uint8_t { kText = 1, kPcap = 2 };
constexpr size_t kEntryHead = 3;

struct Trace {
  // The ring, the assemblies, the describer, the on flag's changes.
  std::mutex lock;
  std::condition_variable pending;  // the ring has something, or the writer must look
  uint8_t ring[kRingSize] = {};
  size_t head = 0, used = 0;
  uint64_t dropped = 0;  // text lines (units) the full ring could not take
  bool text_on = false, pcap_on = false;
  const WireDescriber* describer = nullptr;
  Assembly units[2];
  std::chrono::steady_clock::time_point t0;
  std::atomic<bool> on{false};

  // The files: used by the writer thread and by the calls that open and
  // close them, never by the tap.
  std::mutex io;
  FILE* text = nullptr;
  PcapSink* pcap = nullptr;
  // The streams the exit closes, taken from the writer at the exit.
  FILE* kept_text = nullptr;
  PcapSink* kept_pcap = nullptr;
  // The paths they were opened with ("" while closed).
  std::string text_path, pcap_path;
  bool writer_started = false;
};

// Never destroyed: the bus threads may still tap while the process exits.
// Made in storage of the library's own, not on the heap: the first
// TAVIK_init of a process short of memory would else end it (the ring is
// large) instead of going on without a trace.
Trace& T() {
  alignas(Trace) static unsigned char storage[sizeof(Trace)];
  static Trace* trace = new (storage) Trace;
  return *trace;
}

int64_t NowUs(const Trace& t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               t.t0)
      .count();
}

int64_t WallUs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1'000'000 + tv.tv_usec;
}

// Lock held.
void Put(Trace& t, Kind kind, const void* data, size_t n) {
  if (kEntryHead + n > kRingSize - t.used) {
    // Counted for the text trace's note: with both traces on, a unit is an
    // entry of each kind, and the note counts units.
    if (kind == Kind::kText) ++t.dropped;
    return;
  }
  const uint8_t head[kEntryHead] = {static_cast<uint8_t>(kind), static_cast<uint8_t>(n & 0xFF),
                                    static_cast<uint8_t>(n >> 8)};
  const auto put = [&](const void* p, size_t len) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < len; ++i) t.ring[(t.head + t.used + i) % kRingSize] = b[i];
    t.used += len;
  };
  put(head, sizeof head);
  put(data, n);
}

// Lock held: formats one unit into the ring, for the text trace and the
// pcap trace as asked.
void EmitTo(Trace& t, WireDir dir, const Assembly& a, size_t n, bool cut_off, bool text,
            bool pcap) {
  if (pcap) {
    uint8_t record[sizeof(int64_t) + 1 + kMaxUnit];
    std::memcpy(record, &a.first_wall_us, sizeof(int64_t));
    record[sizeof(int64_t)] = static_cast<uint8_t>(dir);
    std::memcpy(record + sizeof(int64_t) + 1, a.bytes, n);
    Put(t, Kind::kPcap, record, sizeof(int64_t) + 1 + n);
  }
  if (!text) return;
  char words[1024] = "";
  if (cut_off)
    std::snprintf(words, sizeof words, "cut off (the rest never came)");
  else if (t.describer != nullptr)
    t.describer->describe(dir, a.bytes, n, words, sizeof words);
  char line[kMaxUnit * 3 + sizeof words + 64];
  int w = std::snprintf(line, sizeof line, "%6" PRId64 ".%06" PRId64 " %s", a.first_us / 1'000'000,
                        a.first_us % 1'000'000,
                        dir == WireDir::kHostToMcu ? "\xE2\x86\x92" : "\xE2\x86\x90");
  for (size_t i = 0; i < n; ++i) w += std::snprintf(line + w, sizeof line - w, " %02X", a.bytes[i]);
  w += std::snprintf(line + w, sizeof line - w, " : %s\n", words);
  Put(t, Kind::kText, line, static_cast<size_t>(w));
}

// Lock held: formats one unit into the ring, for each trace that is on.
void Emit(Trace& t, WireDir dir, const Assembly& a, size_t n, bool cut_off) {
  EmitTo(t, dir, a, n, cut_off, t.text_on, t.pcap_on);
}

// Lock held: the assembly's first n bytes were written out; the rest moves up.
void Consume(Assembly& a, size_t n) {
  std::memmove(a.bytes, a.bytes + n, a.n - n);
  a.n -= n;
}

// Lock held: the unit under way in `dir`, if any, goes out as it is.
void CutUnit(Trace& t, WireDir dir) {
  Assembly& a = t.units[static_cast<int>(dir)];
  if (a.n != 0) Emit(t, dir, a, a.n, true);
  a.n = 0;
}

// Lock held: units left incomplete go out as they are.
void FlushUnits(Trace& t) {
  CutUnit(t, WireDir::kHostToMcu);
  CutUnit(t, WireDir::kMcuToHost);
}

// io held: writes out what the ring holds (taken under the lock, written
// without it).
void Drain(Trace& t) {
  static uint8_t taken[kRingSize];  // io held: one drainer at a time
  size_t n;
  uint64_t dropped;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    n = t.used;
    for (size_t i = 0; i < n; ++i) taken[i] = t.ring[(t.head + i) % kRingSize];
    t.head = (t.head + n) % kRingSize;
    t.used = 0;
    dropped = t.dropped;
    t.dropped = 0;
  }
  for (size_t at = 0; at + kEntryHead <= n;) {
    const Kind kind = static_cast<Kind>(taken[at]);
    const size_t length = taken[at + 1] | static_cast<size_t>(taken[at + 2]) << 8;
    const uint8_t* data = taken + at + kEntryHead;
    if (kind == Kind::kText && t.text != nullptr) {
      std::fwrite(data, 1, length, t.text);
    } else if (kind == Kind::kPcap && t.pcap != nullptr) {
      int64_t wall_us;
      std::memcpy(&wall_us, data, sizeof wall_us);
      PcapWrite(t.pcap, static_cast<WireDir>(data[sizeof wall_us]), wall_us,
                data + sizeof wall_us + 1, length - sizeof wall_us - 1);
    }
    at += kEntryHead + length;
  }
  if (t.text != nullptr) {
    if (dropped != 0)
      std::fprintf(t.text,
                   "%6" PRId64 ".%06" PRId64 " ! %" PRIu64
                   " units not traced (the trace fell behind)\n",
                   NowUs(t) / 1'000'000, NowUs(t) % 1'000'000, dropped);
    std::fflush(t.text);
  }
  if (t.pcap != nullptr) PcapFlush(t.pcap);
}

// At the bus threads' scheduling (StartDetachedThread gives it): they wait
// for the ring's lock while this thread takes what the ring holds, and busy
// processes must not preempt it there and hold up their ticks. Its work is
// bounded by the line's rate.
void Writer() {
  Trace& t = T();
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(t.lock);
      t.pending.wait(guard, [&] { return t.used != 0 || t.dropped != 0; });
    }
    std::lock_guard<std::mutex> io(t.io);
    Drain(t);
  }
}

// The exit's wait for one of the trace's locks, bounded: on Windows the
// library's exit handlers run after the process's other threads have been
// ended, and one of them may have been ended holding the lock for good.
bool LockAtExit(std::mutex& m) {
  for (int i = 0; i < 500; ++i) {
    if (m.try_lock()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void WriteOutAtExit() {
  Trace& t = T();
  if (!LockAtExit(t.lock)) return;  // what is under way stays out of the files
  FlushUnits(t);
  t.lock.unlock();
  if (!LockAtExit(t.io)) return;
  std::lock_guard<std::mutex> io(t.io, std::adopt_lock);
  Drain(t);
  // The exit flushes the streams next without taking their locks: the writer
  // thread, which the bus threads may still wake, must not write to them any
  // more, or a record or line it has under way is torn and the file left
  // unreadable. Drain has flushed them; they stay open for the exit, held
  // here (a stream may be the standard output, which must not be closed
  // before the exit's own flush).
  t.kept_text = t.text;
  t.kept_pcap = t.pcap;
  t.text = nullptr;
  t.pcap = nullptr;
  t.text_path.clear();
  t.pcap_path.clear();
}

// The writer thread runs this library's code until the process ends, so
// the library stays loaded from its start on, even when the program that
// loaded it unloads it again (dlclose, FreeLibrary): unloaded, the thread
// would crash the process.
void KeepLibraryLoaded() {
  static const char anchor = 0;
#ifdef _WIN32
  HMODULE module = nullptr;
  (void)GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           &anchor, &module);
#else
  Dl_info info{};
  if (dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr)
    (void)dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

bool EndsWith(const char* s, const char* tail) {
  const size_t n = std::strlen(s), m = std::strlen(tail);
  return n >= m && std::strcmp(s + n - m, tail) == 0;
}

// Whether `path` names the file a trace has open under `open_path`; false
// when either is not there.
bool SameFile(const std::string& open_path, const char* path) {
  if (open_path.empty()) return false;
  std::error_code error;
  return std::filesystem::equivalent(open_path, path, error);
}

// io held: ends the trace of `format` (what the ring holds written first)
// and starts one on `path` (none for null or empty).
bool OpenLocked(Trace& t, const char* path, int format) {
  if (format != TAVIK_TRACE_TEXT && format != TAVIK_TRACE_PCAP) return false;
  const bool want = path != nullptr && path[0] != 0;
  // A trace started again in its own file ends first: opening the file anew
  // truncates it, and what the old trace still wrote would land past the new
  // file's end, leaving a run of zero bytes and stale lines in it.
  if (want && SameFile(format == TAVIK_TRACE_TEXT ? t.text_path : t.pcap_path, path))
    (void)OpenLocked(t, nullptr, format);
  FILE* file = nullptr;
  PcapSink* sink = nullptr;
  if (want && format == TAVIK_TRACE_TEXT && (file = OpenTraceFile(path, false)) == nullptr)
    return false;
  if (want && format == TAVIK_TRACE_PCAP && (sink = PcapOpen(path)) == nullptr) return false;
  if (want && !t.writer_started) {
    // Without its writer nothing would leave the ring for the file: a trace
    // that cannot have one is refused (the process is out of threads).
    KeepLibraryLoaded();
    if (!StartDetachedThread(kPriorityHighest, Writer)) {
      if (file != nullptr) std::fclose(file);
      PcapClose(sink);
      return false;
    }
    t.writer_started = true;
    std::atexit(WriteOutAtExit);
  }
  {
    // The trace of `format` that ends here (closed or replaced) gets the
    // units under way as cut off; the other format's trace, which goes on,
    // keeps them, and gets them whole as the driver takes them.
    std::lock_guard<std::mutex> guard(t.lock);
    const bool text = format == TAVIK_TRACE_TEXT && t.text_on;
    const bool pcap = format == TAVIK_TRACE_PCAP && t.pcap_on;
    for (const WireDir dir : {WireDir::kHostToMcu, WireDir::kMcuToHost}) {
      const Assembly& a = t.units[static_cast<int>(dir)];
      if (a.n != 0 && (text || pcap)) EmitTo(t, dir, a, a.n, true, text, pcap);
    }
  }
  Drain(t);
  if (format == TAVIK_TRACE_TEXT) {
    if (t.text != nullptr) std::fclose(t.text);
    t.text = file;
    t.text_path = file != nullptr ? path : "";
    if (file != nullptr) {
      std::fprintf(file,
                   "# tavik wire trace of the driver's serial line: time dir bytes : words\n");
      std::fflush(file);
    }
  } else {
    PcapClose(t.pcap);
    t.pcap = sink;
    t.pcap_path = sink != nullptr ? path : "";
  }
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.on.load() && want) t.t0 = std::chrono::steady_clock::now();
    t.text_on = t.text != nullptr;
    t.pcap_on = t.pcap != nullptr;
    t.on.store(t.text_on || t.pcap_on);
    if (!t.on.load()) {
      for (Assembly& a : t.units) a.n = 0;  // no trace left for what was under way
    }
  }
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
  const int64_t wall = WallUs();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    Assembly& a = t.units[static_cast<int>(dir)];
    const int64_t now = NowUs(t);
    for (size_t i = 0; i < n; ++i) {
      if (a.n == 0) {
        a.first_us = now;
        a.first_wall_us = wall;
      }
      a.bytes[a.n++] = bytes[i];
      size_t length = t.describer != nullptr ? t.describer->unit_length(a.bytes, a.n) : 0;
      if (t.describer == nullptr && i + 1 == n) length = a.n;  // no describer: one unit per tap
      if (length == 0 && a.n == kMaxUnit) length = a.n;
      if (length != 0 && length <= a.n) {
        Emit(t, dir, a, length, false);
        Consume(a, length);
      }
    }
  }
  t.pending.notify_one();
}

void CutWireUnit(WireDir dir) {
  Trace& t = T();
  if (!t.on.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    CutUnit(t, dir);
  }
  t.pending.notify_one();
}

void StartWireTraceFromEnvironment() {
  Trace& t = T();
  std::lock_guard<std::mutex> io(t.io);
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
  std::lock_guard<std::mutex> io(t.io);
  return OpenLocked(t, path, format) ? 1 : 0;
}

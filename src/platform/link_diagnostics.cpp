// SPDX-License-Identifier: Apache-2.0
// The link's counters and port state, the C API that reads them, and the
// diagnostics channel (a client's handler, else stderr under TAVIK_LOG).
#include "platform/link_diagnostics.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/diagnostics.h"
#include "platform/env_switches.h"
#include "platform/sync.h"
#include "tavik_platform.h"

namespace tavik::platform {

namespace {

// Gathers the link's counters and port state and carries diagnostic text out. The counters are
// atomics, read and reset without a lock; LogLock guards just the log handler and its context. A
// change of port state is reported through LogLine, which hands the text to the client's handler
// or, without one, to stderr if the environment asks for it.
LinkCounters g_link;

// Never destroyed (bus threads may log while the process exits); a platform
// lock, priority-inheriting with the real-time class.
CriticalSection& LogLock() {
  static CriticalSection* lock = new CriticalSection;
  return *lock;
}
tavik_log_handler g_log_handler = nullptr;
void* g_log_ctx = nullptr;

bool LogToStderr() { return SwitchOn(EnvSwitch::kLog); }

const char* PortStateName(PortState state) {
  switch (state) {
    case PortState::kNeverOpened:
      return "never opened";
    case PortState::kOpen:
      return "open";
    case PortState::kLost:
      return "lost";
    case PortState::kReopened:
      return "reopened";
  }
  return "?";
}

}  // namespace

LinkCounters& Link() { return g_link; }

// The fields are stored one by one, so a concurrent reader can see some old and some new values. A
// counter added to LinkCounters needs a place in this list and in tavik_get_link_stats.
void ResetLink() {
  for (std::atomic<uint64_t>* c :
       {&g_link.frames_sent, &g_link.retransmissions, &g_link.frames_abandoned,
        &g_link.acks_received, &g_link.acks_written, &g_link.frames_received, &g_link.bad_checksums,
        &g_link.partial_frames_abandoned, &g_link.bytes_read, &g_link.bytes_written,
        &g_link.queue_refusals, &g_link.notifications_lost, &g_link.last_frame_sent_ms,
        &g_link.last_frame_received_ms})
    c->store(0, std::memory_order_relaxed);
  g_link.port_state.store(static_cast<int32_t>(PortState::kNeverOpened), std::memory_order_relaxed);
  g_link.last_error.store(0, std::memory_order_relaxed);
}

void SetPortState(PortState state, uint32_t error) {
  // Zero means no new error and leaves the earlier code readable, for example after a reopen.
  if (error != 0) g_link.last_error.store(error, std::memory_order_relaxed);
  // The exchange lets just one of several threads reporting the same state see the change and log
  // it. A second "lost" with another error still updates last_error but logs nothing.
  const int32_t before = g_link.port_state.exchange(static_cast<int32_t>(state));
  if (before == static_cast<int32_t>(state)) return;
  if (error != 0)
    LogLine("link: port %s (error %u)", PortStateName(state), static_cast<unsigned>(error));
  else
    LogLine("link: port %s", PortStateName(state));
}

uint64_t MonotonicMs() {
  using namespace std::chrono;
  // The added 1 turns a clock reading of 0 into 1, apart from the 0 that ResetLink stores in the
  // last-frame times.
  return static_cast<uint64_t>(
             duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) +
         1;
}

bool LogEnabled() {
  {
    CriticalSectionGuard guard(LogLock());
    if (g_log_handler != nullptr) return true;
  }
  return LogToStderr();
}

void LogLine(const char* format, ...) {
  tavik_log_handler handler;
  void* ctx;
  {
    // Handler and context are copied as a pair and the lock is released before the call, so a slow
    // handler doesn't hold up other threads' logging.
    CriticalSectionGuard guard(LogLock());
    handler = g_log_handler;
    ctx = g_log_ctx;
  }
  if (handler == nullptr && !LogToStderr()) return;
  // Room for the prefix and the newline of the stderr form around the line.
  static constexpr char kPrefix[] = "tavik: ";
  static constexpr size_t kMaxLine = 512;  // with its terminator; longer lines are cut
  // 7 + 512 + 1 = 520 bytes, the text starting at offset 7.
  char out[sizeof kPrefix - 1 + kMaxLine + 1];
  char* line = out + sizeof kPrefix - 1;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, kMaxLine, format, args);
  va_end(args);
  // A negative result is a formatting failure, and the line is dropped. For a cut line n is the
  // uncut length, hence the strlen below.
  if (n < 0) return;
  if (handler != nullptr) {
    handler(line, ctx);
  } else {
    const size_t len = std::strlen(line);
    std::memcpy(out, kPrefix, sizeof kPrefix - 1);
    // The newline replaces the terminator, so from here the text is bounded by its length alone:
    // at most 7 + 511 + 1 = 519 bytes.
    line[len] = '\n';
    WriteStandardError(out, sizeof kPrefix - 1 + len + 1);
  }
}

void LogLineBytes(const char* prefix, const uint8_t* bytes, size_t n) {
  // Spares the hex formatting when nobody listens; LogLine decides again for itself.
  if (!LogEnabled()) return;
  char hex[3 * 128 + 1] = "";
  size_t w = 0;
  // Each byte takes three characters, and snprintf needs a fourth for its terminator. Byte 128
  // starts at w = 381 and just fits the 385; later bytes are left out.
  for (size_t i = 0; i < n && w + 4 <= sizeof hex; ++i)
    w += static_cast<size_t>(std::snprintf(hex + w, sizeof hex - w, " %02X", bytes[i]));
  LogLine("%s%s", prefix, hex);
}

}  // namespace tavik::platform

using namespace tavik::platform;

extern "C" {

void tavik_set_log_handler(tavik_log_handler handler, void* ctx) {
  // Both fields change under one lock, so LogLine can't pair a new handler with an old context.
  CriticalSectionGuard guard(LogLock());
  g_log_handler = handler;
  g_log_ctx = handler != nullptr ? ctx : nullptr;
}

int tavik_get_link_stats(tavik_link_stats* out) {
  if (out == nullptr) return 0;
  const auto r = [](const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); };
  // Each value is loaded separately, so the counters may be moments apart while the link is
  // running.
  tavik_link_stats s = {};
  s.port_state = g_link.port_state.load(std::memory_order_relaxed);
  s.last_error = g_link.last_error.load(std::memory_order_relaxed);
  s.frames_sent = r(g_link.frames_sent);
  s.retransmissions = r(g_link.retransmissions);
  s.frames_abandoned = r(g_link.frames_abandoned);
  s.acks_received = r(g_link.acks_received);
  s.acks_written = r(g_link.acks_written);
  s.frames_received = r(g_link.frames_received);
  s.bad_checksums = r(g_link.bad_checksums);
  s.partial_frames_abandoned = r(g_link.partial_frames_abandoned);
  s.bytes_read = r(g_link.bytes_read);
  s.bytes_written = r(g_link.bytes_written);
  s.queue_refusals = r(g_link.queue_refusals);
  s.notifications_lost = r(g_link.notifications_lost);
  s.last_frame_sent_ms = r(g_link.last_frame_sent_ms);
  s.last_frame_received_ms = r(g_link.last_frame_received_ms);
  *out = s;
  return 1;
}

const char* tavik_error_text(uint32_t code) { return ErrorText(code); }

int tavik_link_state(void) { return g_link.port_state.load(std::memory_order_relaxed); }

const char* tavik_link_state_name(int state) {
  // A C caller can pass any int, so the value is checked before the cast, which relies on the
  // TAVIK_LINK_ constants matching PortState.
  switch (state) {
    case TAVIK_LINK_NEVER_OPENED:
    case TAVIK_LINK_OPEN:
    case TAVIK_LINK_LOST:
    case TAVIK_LINK_REOPENED:
      return PortStateName(static_cast<PortState>(state));
  }
  return "unknown";
}

}  // extern "C"

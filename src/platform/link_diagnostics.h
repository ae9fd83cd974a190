/* SPDX-License-Identifier: Apache-2.0 */
// The link's diagnostics: the counters and port state that the bus and the
// serial backends keep for tavik_get_link_stats(), and the diagnostics
// channel, one line per link event, kept apart from the debug output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace tavik::platform {

// The port's state, as tavik_platform.h numbers it.
enum class PortState : int32_t { kNeverOpened = 0, kOpen = 1, kLost = 2, kReopened = 3 };

// Relaxed atomics: each counter is read and raised on its own, with no lock
// and no allocation, so the message paths can count what they do.
struct LinkCounters {
  std::atomic<uint64_t> frames_sent{0};       // frames written the first time
  std::atomic<uint64_t> retransmissions{0};   // frames written again for want of an ack
  std::atomic<uint64_t> frames_abandoned{0};  // frames given up after the last retry
  std::atomic<uint64_t> acks_received{0};     // the MCU's acknowledgement bytes
  std::atomic<uint64_t> acks_written{0};      // our acknowledgement bytes
  std::atomic<uint64_t> frames_received{0};   // complete frames with a good checksum
  std::atomic<uint64_t> bad_checksums{0};     // complete frames with a bad one
  std::atomic<uint64_t> partial_frames_abandoned{0};
  std::atomic<uint64_t> bytes_read{0};
  std::atomic<uint64_t> bytes_written{0};
  std::atomic<uint64_t> queue_refusals{0};      // messages the sender's queue had no room for
  std::atomic<uint64_t> notifications_lost{0};  // posts refused by a full client window
  std::atomic<int32_t> port_state{static_cast<int32_t>(PortState::kNeverOpened)};
  std::atomic<uint32_t> last_error{0};          // platform error code of the last failure
  std::atomic<uint64_t> last_frame_sent_ms{0};  // MonotonicMs() of the last frame out, 0 never
  std::atomic<uint64_t> last_frame_received_ms{0};

  void Add(std::atomic<uint64_t>& counter, uint64_t n = 1) {
    counter.fetch_add(n, std::memory_order_relaxed);
  }
};

// The process's one link (the driver opens one port).
TAVIK_PLATFORM_EXPORT LinkCounters& Link();

// Zeroes every counter and sets the state back to never opened (a new start
// of the driver counts from zero).
TAVIK_PLATFORM_EXPORT void ResetLink();

// Sets the port's state; a change is reported as one diagnostics line.
// `error` is the platform error code of the failure that caused it (0 none).
TAVIK_PLATFORM_EXPORT void SetPortState(PortState state, uint32_t error);

// Milliseconds of a monotonic clock (never 0 once the process runs).
TAVIK_PLATFORM_EXPORT uint64_t MonotonicMs();

// One line on the diagnostics channel, printf-formatted UTF-8 without the
// final newline; formatted in a fixed buffer (cut when over-long). Goes to
// the handler of tavik_set_log_handler(); without one, to stderr when
// TAVIK_LOG is set to anything but "" or "0"; else nowhere.
TAVIK_PLATFORM_EXPORT void LogLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// One diagnostics line: `prefix` and then the bytes in hexadecimal.
TAVIK_PLATFORM_EXPORT void LogLineBytes(const char* prefix, const uint8_t* bytes, size_t n);

// The system's words for a platform error code (error_text_*.cpp), valid
// until the calling thread's next call.
TAVIK_PLATFORM_EXPORT const char* ErrorText(uint32_t code);

// True when a line would go anywhere (skip formatting work otherwise).
TAVIK_PLATFORM_EXPORT bool LogEnabled();

}  // namespace tavik::platform

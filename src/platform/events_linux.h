/* SPDX-License-Identifier: Apache-2.0 */
// The Linux-only calls of the POSIX backend's waits, in one place: an
// eventfd as a wake-up signal that a poll() can watch, and ppoll() until a
// deadline of the monotonic clock. (Another Unix would put a pipe and
// poll() with a millisecond timeout behind the same functions.)
#pragma once

#include <poll.h>

#include <cstdint>

namespace tavik::platform::posix {

// A non-blocking, close-on-exec signal descriptor; -1 when none could be made.
int SignalFdCreate();
// Makes the descriptor readable (a waiting poll() returns).
void SignalFdRaise(int fd);
// Makes it unreadable again.
void SignalFdClear(int fd);
// poll() on `fds` until one is ready or the monotonic clock reaches
// `deadline_ns` (INT64_MAX: no limit); what poll() returns.
int PollUntil(pollfd* fds, nfds_t count, int64_t deadline_ns);

}  // namespace tavik::platform::posix

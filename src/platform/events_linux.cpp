// SPDX-License-Identifier: Apache-2.0
// eventfd signal descriptors and ppoll() with a nanosecond deadline (Linux).
#include "platform/events_linux.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/posix_internal.h"

namespace tavik::platform::posix {

// Provides a wake-up signal on an eventfd and a wait with a deadline. Raises add up in the
// eventfd's counter and one read resets it, so a single clear undoes several raises.
int SignalFdCreate() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void SignalFdRaise(int fd) {
  const uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

void SignalFdClear(int fd) {
  uint64_t value;
  (void)!read(fd, &value, sizeof value);
}

int PollUntil(pollfd* fds, nfds_t count, int64_t deadline_ns) {
  timespec timeout{};
  timespec* limit = nullptr;
  if (deadline_ns != INT64_MAX) {
    const int64_t left = deadline_ns - MonotonicNowNs();
    // A deadline already past becomes a zero timeout: ppoll reports what is ready and returns at
    // once, where a negative time would be an error.
    timeout = ToTimespec(left > 0 ? left : 0);
    limit = &timeout;
  }
  return ppoll(fds, count, limit, nullptr);
}

}  // namespace tavik::platform::posix

// Helpers shared by the POSIX backend's files (not part of the platform interface).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/serial.h"

namespace tavik::platform::posix {

// Maps an errno value to the platform error code of GetLastError().
uint32_t ErrorFromErrno(int error);
// Sets the calling thread's last error from an errno value.
void SetLastErrorFromErrno(int error);

// The descriptor of an open serial device; -1 for the invalid handle.
int SerialDescriptor(SerialHandle device);

// Nanoseconds of the monotonic clock.
int64_t MonotonicNowNs();

}  // namespace tavik::platform::posix

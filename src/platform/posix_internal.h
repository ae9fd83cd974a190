/* SPDX-License-Identifier: Apache-2.0 */
// Helpers shared by the POSIX backend's files (not part of the platform interface).
#pragma once

#include <pthread.h>
#include <time.h>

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

// Nanoseconds of the monotonic clock, and such a time as a timespec.
int64_t MonotonicNowNs();
inline timespec ToTimespec(int64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

// Initialises a mutex (recursive when asked) that the bus threads and
// clients share: priority-inheriting when LocksInheritPriority().
void InitSharedMutex(pthread_mutex_t* mutex, bool recursive);

// Holds a pthread mutex for the guard's scope.
class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
  ~MutexGuard() { pthread_mutex_unlock(&m_mutex); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  pthread_mutex_t& m_mutex;
};

// Releases a held mutex for its scope (around a wait that must not hold
// it) and takes it back at the end.
class MutexReleased {
 public:
  explicit MutexReleased(pthread_mutex_t& mutex) : m_mutex(mutex) {
    pthread_mutex_unlock(&m_mutex);
  }
  ~MutexReleased() { pthread_mutex_lock(&m_mutex); }
  MutexReleased(const MutexReleased&) = delete;
  MutexReleased& operator=(const MutexReleased&) = delete;

 private:
  pthread_mutex_t& m_mutex;
};

}  // namespace tavik::platform::posix

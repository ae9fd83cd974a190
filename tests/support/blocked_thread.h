/* SPDX-License-Identifier: Apache-2.0 */
// Test support (Linux): tells when another thread of this process has
// reached a blocking wait, so that a test wakes it there instead of
// sleeping and hoping it got that far. The kernel reports each thread's
// state and current system call in /proc/self/task/<tid>/.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tavik::test {

// The kernel's id of the calling thread.
inline pid_t ThisThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True when thread `tid` sleeps in one of the system calls a wait is made of
// (futex, poll, ppoll, select, read, epoll).
inline bool IsBlockedInAWait(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat_file(task + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos || end_of_name + 2 >= stat.size()) return false;
  if (stat[end_of_name + 2] != 'S') return false;  // running, or not a plain sleep
  std::ifstream syscall_file(task + "/syscall");
  long number = -1;
  if (!(syscall_file >> number)) return false;  // "running"
  switch (number) {
    case SYS_futex:
    case SYS_ppoll:
    case SYS_pselect6:
    case SYS_read:
    case SYS_epoll_pwait:
#ifdef SYS_poll
    case SYS_poll:
#endif
#ifdef SYS_select
    case SYS_select:
#endif
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
      return true;
    default:
      return false;
  }
}

// Waits until thread `tid` is blocked in a wait (checked every
// millisecond); false when it is not within `timeout`, for instance because
// it spins instead of waiting.
inline bool WaitUntilBlocked(pid_t tid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!IsBlockedInAWait(tid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tavik::test

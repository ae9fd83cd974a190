/* SPDX-License-Identifier: Apache-2.0 */
// Test support (POSIX): a process that cannot start threads, for the cases
// where thread creation must fail, and whether this machine can refuse one.
#pragma once

#include <grp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavik::test {

// Makes this process unable to start threads: RLIMIT_NPROC 0, which root
// is not held to, so root becomes nobody first. False when it cannot be set.
inline bool LimitThreads() {
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
    return false;
  rlimit none{};
  if (getrlimit(RLIMIT_NPROC, &none) != 0) return false;
  none.rlim_cur = 0;
  return setrlimit(RLIMIT_NPROC, &none) == 0;
}

// Whether a child under LimitThreads() is refused a thread (an emulator or
// a capability may let it have one anyway).
inline bool ThreadsCanBeRefused() {
  const pid_t child = fork();
  if (child == 0) {
    pthread_t thread;
    if (!LimitThreads()) _exit(2);
    if (pthread_create(
            &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
      _exit(1);
    _exit(0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace tavik::test

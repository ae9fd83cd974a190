// SPDX-License-Identifier: Apache-2.0
// Spinning load processes, forked and bounded in time.
#include "busy_processes.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tavik::bench {

namespace {

// Loads the machine with forked children that count in a loop until a monotonic deadline, while
// the parent keeps their pids to kill and reap them. The clock is read once per 100000 increments,
// so a child spends its time computing rather than in calls.
[[noreturn]] void Spin(int nice_value, std::chrono::seconds limit) {
  // Only async-signal-safe calls here: the bench forks with threads running.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  setpriority(PRIO_PROCESS, 0, nice_value);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const time_t end = now.tv_sec + static_cast<time_t>(limit.count());
  volatile unsigned long counter = 0;
  for (;;) {
    for (int i = 0; i < 100000; ++i) counter = counter + 1;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec >= end) _exit(0);
  }
}

}  // namespace

BusyProcesses::BusyProcesses(int count, int nice_value, std::chrono::seconds limit) {
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) Spin(nice_value, limit);
    // The children already started stay, and Count() reports that smaller number.
    if (pid < 0) {
      perror("fork");
      break;
    }
    m_pids.push_back(pid);
  }
}

BusyProcesses::~BusyProcesses() {
  // All are killed before the first wait, so none spins on while another is reaped.
  for (pid_t pid : m_pids) kill(pid, SIGKILL);
  for (pid_t pid : m_pids) waitpid(pid, nullptr, 0);
}

int DefaultBusyCount() {
  // The CPUs this process may run on (taskset), which the busy processes
  // inherit, not all the machine's.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return 2 * CPU_COUNT(&allowed);
  const unsigned cores = std::thread::hardware_concurrency();
  return 2 * static_cast<int>(cores != 0 ? cores : 1);
}

int DefaultBusyNice() {
  const char* value = std::getenv("TAVIK_BENCH_LOAD_NICE");
  return value != nullptr && value[0] != 0 ? std::atoi(value) : -5;
}

}  // namespace tavik::bench

/* SPDX-License-Identifier: Apache-2.0 */
// The scheduling class that a worker thread of a given priority takes on
// Linux, and the rights of the process it is chosen from (see
// thread_class_linux.cpp). Part of the platform's C++ interface for its
// tests; the threads themselves go through ChooseWorkerPlacement and
// ApplyWorkerPlacement.
#pragma once

#include <cstdint>

#include "platform/cpu_list.h"
#include "platform/export.h"

namespace tavik::platform {

struct ThreadRights {
  bool realtime_switched_off = false;  // TAVIK_REALTIME=0
  bool sys_nice = false;               // CAP_SYS_NICE in the effective set
  bool root = false;                   // effective user id 0
  uint64_t rtprio_limit = 0;           // soft RLIMIT_RTPRIO
  uint64_t nice_limit = 0;             // soft RLIMIT_NICE (lowest nice: 20 - limit)
};

struct ThreadClass {
  bool realtime = false;     // SCHED_FIFO
  int value = 0;             // the SCHED_FIFO priority, or the nice value
  bool nice_allowed = true;  // the nice value can be had
  char why[80] = {};         // why this class ("root", "TAVIK_REALTIME=0", ...)
};

// The rights of the calling thread's process now.
TAVIK_PLATFORM_EXPORT ThreadRights CurrentThreadRights();
// The class for a thread of `priority` (0 most urgent .. 3 normal .. 7 idle).
TAVIK_PLATFORM_EXPORT ThreadClass ChooseThreadClass(int priority, const ThreadRights& rights);

// How a worker thread of one priority is to run: its class and, for a
// raised priority, the CPUs that TAVIK_BUS_CPUS gives it. CWinThread
// chooses it on the creating thread, from the environment and the rights of
// that moment, and the new thread applies it as it starts: the worker reads
// no environment of its own (which would race with a setenv of the
// application's), and what the variables say after the thread was created
// changes nothing for it.
struct WorkerPlacement {
  enum class Cpus : uint8_t {
    kUnset,        // no TAVIK_BUS_CPUS (or not a raised priority): not pinned
    kUnreadable,   // not a CPU list: not pinned
    kNoneAllowed,  // names no CPU the process may run on: not pinned
    kPinned,       // pinned to `pinned`
  };
  int priority = 3;
  ThreadClass thread_class;
  Cpus cpus = Cpus::kUnset;
  CpuList wanted;  // the list as read
  CpuList pinned;  // the CPUs of it the process may run on
};

// The placement of a worker thread of `priority` created now.
TAVIK_PLATFORM_EXPORT WorkerPlacement ChooseWorkerPlacement(int priority);
// Gives the calling thread `placement`; a class or CPUs the system refuses,
// and a list that pins nothing, are said on the diagnostics channel.
TAVIK_PLATFORM_EXPORT void ApplyWorkerPlacement(const WorkerPlacement& placement);

// Whether the platform's locks inherit priority: true when a raised thread
// would take the real-time class (decided once, as the library loads). A
// real-time bus thread waiting for a lock that a normal-class client holds
// would otherwise wait as long as busy processes keep that client off the
// CPU; with priority inheritance the holder runs at the waiter's priority
// until it lets go. TAVIK_REALTIME=0 switches both off.
TAVIK_PLATFORM_EXPORT bool LocksInheritPriority();

}  // namespace tavik::platform

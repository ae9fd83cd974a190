// SPDX-License-Identifier: Apache-2.0
// The scheduling of worker threads on Linux. A raised priority (more urgent
// than normal) takes the real-time class SCHED_FIFO at a low real-time
// priority when the process may have it (CAP_SYS_NICE, as root, or a
// non-zero RLIMIT_RTPRIO), so that busy processes of normal class, whatever
// their nice value, cannot delay the thread's ticks; without that right, or
// with TAVIK_REALTIME=0, the thread takes a lower nice value instead. Other
// priorities map to nice values only. TAVIK_BUS_CPUS pins the raised
// worker threads to CPUs of the integrator's choice.
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cpu_list.h"
#include "platform/link_diagnostics.h"
#include "platform/thread.h"
#include "platform/thread_class.h"

namespace tavik::platform {

namespace {

constexpr int kNormal = 3;
// Real-time priorities 1..3 of 99: above every normal-class thread, below
// the kernel's interrupt threads (50) and anything an integrator runs at a
// higher real-time priority.
constexpr int kHighestFifoPriority = 3;

int NiceValue(int priority) {
  // 0 most urgent .. 3 normal .. 7 idle, five nice steps a level.
  int value = (priority - kNormal) * 5;
  if (value < -20) value = -20;
  if (value > 19) value = 19;
  return value;
}

bool HasSysNice() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32))) != 0;
}

uint64_t SoftLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0) return 0;
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace

ThreadRights CurrentThreadRights() {
  ThreadRights r;
  const char* value = std::getenv("TAVIK_REALTIME");
  r.realtime_switched_off = value != nullptr && value[0] == '0' && value[1] == 0;
  r.sys_nice = HasSysNice();
  r.root = geteuid() == 0;
  r.rtprio_limit = SoftLimit(RLIMIT_RTPRIO);
  r.nice_limit = SoftLimit(RLIMIT_NICE);
  return r;
}

ThreadClass ChooseThreadClass(int priority, const ThreadRights& rights) {
  ThreadClass c;
  c.value = NiceValue(priority);
  // Without CAP_SYS_NICE a nice value may go down only to 20 - RLIMIT_NICE.
  const int lowest = rights.nice_limit >= 40 ? -20 : 20 - static_cast<int>(rights.nice_limit);
  c.nice_allowed = c.value >= 0 || rights.sys_nice || lowest <= c.value;
  if (priority >= kNormal) return c;
  if (rights.realtime_switched_off) {
    snprintf(c.why, sizeof c.why, "TAVIK_REALTIME=0");
    return c;
  }
  int fifo = kNormal - priority;
  if (fifo > kHighestFifoPriority) fifo = kHighestFifoPriority;
  if (rights.sys_nice) {
    c.realtime = true;
    c.value = fifo;
    snprintf(c.why, sizeof c.why, "%s", rights.root ? "root" : "CAP_SYS_NICE");
    return c;
  }
  if (rights.rtprio_limit > 0) {
    c.realtime = true;
    c.value = rights.rtprio_limit < static_cast<uint64_t>(fifo)
                  ? static_cast<int>(rights.rtprio_limit)
                  : fifo;
    snprintf(c.why, sizeof c.why, "RLIMIT_RTPRIO %llu",
             static_cast<unsigned long long>(rights.rtprio_limit));
    return c;
  }
  snprintf(c.why, sizeof c.why, "no real-time right: no CAP_SYS_NICE, RLIMIT_RTPRIO 0");
  return c;
}

bool LocksInheritPriority() {
  static const bool inherit = ChooseThreadClass(kPriorityHighest, CurrentThreadRights()).realtime;
  return inherit;
}

namespace {

// Decided as the library loads at the latest (a lock made earlier in its
// loading decides it first), whatever the environment becomes later.
[[maybe_unused]] const bool g_inherit_decided = LocksInheritPriority();

void Describe(const ThreadClass& c, char* out, size_t size) {
  if (size == 0) return;
  const char* sep = c.why[0] != 0 ? " (" : "";
  const char* end = c.why[0] != 0 ? ")" : "";
  if (c.realtime)
    snprintf(out, size, "real-time SCHED_FIFO %d%s%s%s", c.value, sep, c.why, end);
  else if (c.value == 0)
    snprintf(out, size, "normal class, nice 0%s%s%s", sep, c.why, end);
  else if (!c.nice_allowed)
    snprintf(out, size, "normal class, nice unchanged (no right to nice %d)%s%s%s", c.value, sep,
             c.why, end);
  else
    snprintf(out, size, "normal class, nice %d%s%s%s", c.value, sep, c.why, end);
}

void SetNice(int value) {
  if (value == 0) return;
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, tid, value);  // refused without the right: stays as it is
}

// Gives the calling thread class `c`, chosen for `priority`.
void ApplyThreadClass(int priority, const ThreadClass& c) {
  if (!c.realtime) {
    SetNice(c.value);
    return;
  }
  sched_param param{};
  param.sched_priority = c.value;
  // Children the process forks start in the normal class again.
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return;
  const int error = errno;
  // Refused after all (a control group without real-time time, say): the
  // nice value of the same priority instead, and a line that says so.
  SetNice(NiceValue(priority));
  LogLine("thread: SCHED_FIFO %d refused (%s); nice %d instead", c.value, std::strerror(error),
          NiceValue(priority));
}

// TAVIK_BUS_CPUS as read (`*wanted`), and the CPUs of it that the calling
// thread may run on (`*pinned`).
WorkerPlacement::Cpus ChooseWorkerCpus(CpuList* wanted, CpuList* pinned) {
  *wanted = CpuList{};
  *pinned = CpuList{};
  const char* text = std::getenv("TAVIK_BUS_CPUS");
  if (text == nullptr || *text == 0) return WorkerPlacement::Cpus::kUnset;
  if (!ParseCpuList(text, wanted)) return WorkerPlacement::Cpus::kUnreadable;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    return WorkerPlacement::Cpus::kNoneAllowed;
  for (int cpu = 0; cpu < CpuList::kMaxCpus && cpu < CPU_SETSIZE; ++cpu)
    if (wanted->Has(cpu) && CPU_ISSET(cpu, &allowed)) pinned->Add(cpu);
  return pinned->Empty() ? WorkerPlacement::Cpus::kNoneAllowed : WorkerPlacement::Cpus::kPinned;
}

}  // namespace

void ApplyThreadPriority(int priority) {
  ApplyThreadClass(priority, ChooseThreadClass(priority, CurrentThreadRights()));
}

void DescribeThreadPriority(int priority, char* out, size_t size) {
  Describe(ChooseThreadClass(priority, CurrentThreadRights()), out, size);
}

WorkerPlacement ChooseWorkerPlacement(int priority) {
  WorkerPlacement p;
  p.priority = priority;
  p.thread_class = ChooseThreadClass(priority, CurrentThreadRights());
  if (priority < kNormal) p.cpus = ChooseWorkerCpus(&p.wanted, &p.pinned);
  return p;
}

// The lines name CPUs only as read back, never the variable's own text.
void ApplyWorkerPlacement(const WorkerPlacement& placement) {
  ApplyThreadClass(placement.priority, placement.thread_class);
  char cpus[64];
  switch (placement.cpus) {
    case WorkerPlacement::Cpus::kUnset:
      return;
    case WorkerPlacement::Cpus::kUnreadable:
      LogLine(
          "thread: TAVIK_BUS_CPUS is not a CPU list (such as 3, 2,3 or 2-3); the thread is "
          "not pinned");
      return;
    case WorkerPlacement::Cpus::kNoneAllowed:
      FormatCpuList(placement.wanted, cpus, sizeof cpus);
      LogLine(
          "thread: TAVIK_BUS_CPUS=%s names no CPU this process may run on; the thread is not "
          "pinned",
          cpus);
      return;
    case WorkerPlacement::Cpus::kPinned: {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int cpu = 0; cpu < CpuList::kMaxCpus && cpu < CPU_SETSIZE; ++cpu)
        if (placement.pinned.Has(cpu)) CPU_SET(cpu, &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) {
        const int error = errno;
        FormatCpuList(placement.pinned, cpus, sizeof cpus);
        LogLine("thread: pinning to CPUs %s refused (%s)", cpus, std::strerror(error));
      }
      return;
    }
  }
}

int CurrentThreadSoleCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) != 1) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  return -1;
}

void DescribeWorkerThreadCpus(char* out, size_t size) {
  if (size == 0) return;
  out[0] = 0;
  CpuList wanted, pinned;
  if (ChooseWorkerCpus(&wanted, &pinned) != WorkerPlacement::Cpus::kPinned) return;
  char cpus[64];
  FormatCpuList(pinned, cpus, sizeof cpus);
  snprintf(out, size, ", on CPUs %s", cpus);
}

}  // namespace tavik::platform

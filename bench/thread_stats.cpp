// SPDX-License-Identifier: Apache-2.0
// Per-thread CPU time and context switches, read from /proc.
#include "thread_stats.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tavik::bench {

// Lists and reads the kernel's per-thread entries for this process. The ids found here or by
// CurrentThreadId select the entry for the two readers, whose results are running totals, so a
// window's cost is the difference of two readings.
std::set<int> ProcessThreads() {
  std::set<int> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(atoi(e->d_name));
    closedir(d);
  }
  return ids;
}

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

double ThreadCpuSeconds(int tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
  FILE* f = fopen(path, "r");
  // A thread that has already ended has no entry and reads as 0.
  if (!f) return 0;
  unsigned long long ns = 0;
  if (fscanf(f, "%llu", &ns) != 1) ns = 0;
  fclose(f);
  return static_cast<double>(ns) * 1e-9;
}

double ThreadSwitches(int tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/status", tid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char line[128];
  double n = 0;
  while (fgets(line, sizeof line, f)) {
    unsigned long long v = 0;
    // The literal must match from the line's start, so a "nonvoluntary" line fails the first
    // pattern; counts of 120 and 30 give 150.
    if (sscanf(line, "voluntary_ctxt_switches: %llu", &v) == 1 ||
        sscanf(line, "nonvoluntary_ctxt_switches: %llu", &v) == 1)
      n += static_cast<double>(v);
  }
  fclose(f);
  return n;
}

}  // namespace tavik::bench

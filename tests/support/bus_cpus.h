// SPDX-License-Identifier: Apache-2.0
// Linux: the last CPU this process may run on, and TAVIK_BUS_CPUS naming
// one CPU for as long as a guard lives (keep it alive until the bus threads
// have been created).
#pragma once

#ifdef __linux__
#include <sched.h>
#include <stdlib.h>

#include <string>

namespace tavik::test {

// -1 when the process's CPUs cannot be read.
inline int LastAllowedCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) last = cpu;
  return last;
}

class BusCpusVariable {
 public:
  explicit BusCpusVariable(int cpu) { setenv("TAVIK_BUS_CPUS", std::to_string(cpu).c_str(), 1); }
  ~BusCpusVariable() { unsetenv("TAVIK_BUS_CPUS"); }
  BusCpusVariable(const BusCpusVariable&) = delete;
  BusCpusVariable& operator=(const BusCpusVariable&) = delete;
};

}  // namespace tavik::test
#endif

// SPDX-License-Identifier: Apache-2.0
// The bench programs' load: two busy processes per CPU the bench may run on.
#include "busy_processes.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

namespace {

// Restores the calling thread's CPUs when it goes.
class KeepAffinity {
 public:
  KeepAffinity() { EXPECT_EQ(sched_getaffinity(0, sizeof m_saved, &m_saved), 0); }
  ~KeepAffinity() { sched_setaffinity(0, sizeof m_saved, &m_saved); }
  const cpu_set_t& Saved() const { return m_saved; }

 private:
  cpu_set_t m_saved{};
};

// Confined with taskset to fewer CPUs than the machine has, the bench puts
// two busy processes on each of those, not two per CPU of the machine.
TEST(BenchLoad, TwoBusyProcessesPerCpuTheBenchMayRunOn) {
  KeepAffinity keep;
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &keep.Saved())) cpus.push_back(cpu);
  ASSERT_FALSE(cpus.empty());
  for (size_t n : {size_t{1}, size_t{2}}) {
    if (n > cpus.size()) continue;
    SCOPED_TRACE(n);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(tavik::bench::DefaultBusyCount(), static_cast<int>(2 * n));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof keep.Saved(), &keep.Saved()), 0);
  EXPECT_EQ(tavik::bench::DefaultBusyCount(), 2 * static_cast<int>(cpus.size()));
}

}  // namespace

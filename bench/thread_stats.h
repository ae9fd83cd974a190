/* SPDX-License-Identifier: Apache-2.0 */
// Per-thread figures from /proc for the bench programs: time on a CPU and
// context switches of one thread of this process.
#pragma once

#include <set>

namespace tavik::bench {

// The threads of this process, by kernel thread id.
std::set<int> ProcessThreads();
// The calling thread's kernel id.
int CurrentThreadId();
// Time the thread has spent on a CPU, in seconds (its schedstat, in
// nanoseconds: finer than the clock ticks of stat).
double ThreadCpuSeconds(int tid);
// Its context switches, voluntary and not: each is a wake-up, which costs
// more than any system call of a tick.
double ThreadSwitches(int tid);

}  // namespace tavik::bench

/* SPDX-License-Identifier: Apache-2.0 */
// The load of a busy head unit for the bench programs: processes (not
// threads of the bench) that each spin on a core at a given nice value, as
// a user interface, audio decoders and navigation would load the machine.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace tavik::bench {

class BusyProcesses {
 public:
  // Forks `count` spinning processes at `nice_value`; each ends by itself
  // after `limit` at the latest (and when the bench ends), whatever happens
  // to the bench.
  BusyProcesses(int count, int nice_value, std::chrono::seconds limit);
  // Ends and reaps them.
  ~BusyProcesses();
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;
  int Count() const { return static_cast<int>(m_pids.size()); }

 private:
  std::vector<pid_t> m_pids;
};

// The load the figures are taken under: two busy processes per CPU that the
// calling thread may run on.
int DefaultBusyCount();
// Their nice value: -5, or TAVIK_BENCH_LOAD_NICE.
int DefaultBusyNice();

}  // namespace tavik::bench

// SPDX-License-Identifier: Apache-2.0
// CPU of the library's own threads (read from /proc for the threads that
// TAVIK_init started) on an idle started link and on a link at full line
// rate (the MCU streams reports back to back), as a share of one core.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "bench_link.h"

namespace {

std::set<int> Threads() {
  std::set<int> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(atoi(e->d_name));
    closedir(d);
  }
  return ids;
}

// Time one thread has spent on a CPU, in seconds (the first field of its
// schedstat, in nanoseconds; finer than the clock ticks of stat).
double ThreadCpu(int tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  unsigned long long ns = 0;
  if (fscanf(f, "%llu", &ns) != 1) ns = 0;
  fclose(f);
  return static_cast<double>(ns) * 1e-9;
}

double Cpu(const std::set<int>& ids) {
  double sum = 0;
  for (int id : ids) sum += ThreadCpu(id);
  return sum;
}

double Share(const std::set<int>& ids, std::chrono::milliseconds window) {
  const double c0 = Cpu(ids);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return (Cpu(ids) - c0) / wall;
}

}  // namespace

int main() {
  tavik::sim::SimOptions o = tavik::bench::QuietMcu();
  o.window = 0;  // reports back to back when streaming
  std::set<int> before;
  tavik::bench::BenchLink link(o, [&] { before = Threads(); });
  std::set<int> ours;  // the threads TAVIK_init started
  for (int id : Threads())
    if (!before.count(id)) ours.insert(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle after start-up
  const double idle = Share(ours, std::chrono::milliseconds(3000));

  // Full line rate: the simulator's queue is kept topped up with reports.
  std::atomic<bool> stop{false};
  std::thread streamer([&] {
    uint64_t sent = 0;
    const uint64_t base = link.Sim().Counters().bytes_out;
    while (!stop) {
      const uint64_t out = link.Sim().Counters().bytes_out - base;
      while (sent * 8 < out + 24 * 8) {
        const uint8_t m[] = {0x02, 0xF0, 0x03, 0x07, static_cast<uint8_t>(sent)};
        if (!link.Sim().SendMessage(m, sizeof m)) break;
        ++sent;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint64_t b0 = link.Sim().Counters().bytes_out;
  const auto t0 = std::chrono::steady_clock::now();
  const double busy = Share(ours, std::chrono::milliseconds(3000));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double line_use =
      static_cast<double>(link.Sim().Counters().bytes_out - b0) / (1920.0 * wall);
  stop = true;
  streamer.join();
  printf("cpu\tidle_link_pct=%.3f\tfull_line_pct=%.3f\tline_use=%.2f\tlibrary_threads=%zu\n",
         idle * 100, busy * 100, line_use, ours.size());
  return 0;
}

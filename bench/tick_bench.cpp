// SPDX-License-Identifier: Apache-2.0
// Tick lateness of the bus threads' own 10 ms timers, idle and under load,
// beside a reference thread that sleeps to the same deadlines with
// clock_nanosleep(TIMER_ABSTIME) at the same scheduling in the same run.
// Lateness is the time the wait returned minus the deadline asked for. The
// link runs flat out both ways (the MCU streams reports back to back and
// the sender's ring stays full), so that both timers tick all the time. The
// load is two busy processes per core at nice -5 (TAVIK_BENCH_LOAD_NICE),
// outside this program, and a client thread of normal class that calls a
// setter and a getter without pause (a user interface dragging a slider),
// which the busy processes keep off the CPU while it may hold a lock the bus
// threads need. Run with TAVIK_REALTIME=0 to see the bus threads without
// their real-time class.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_link.h"
#include "bus/bus_sender.h"
#include "busy_processes.h"
#include "platform/thread.h"
#include "state/system_state.h"
#include "tavik.h"
#include "tick_recorder.h"

namespace {

using tavik::bench::Summarise;
using tavik::bench::Summary;
constexpr auto kWindow = std::chrono::seconds(5);
constexpr int kBusPriority = tavik::platform::kPriorityHighest;

void Field(const char* name, const Summary& s) {
  printf("\t%s_p50_ms=%.3f\t%s_p99_ms=%.3f\t%s_max_ms=%.3f", name, s.p50, name, s.p99, name, s.max);
}

// Time the host took the virtual CPUs away, all of them together, in
// milliseconds since boot (the steal column of /proc/stat, in clock ticks);
// 0 on a machine that does not count it.
double StealMs() {
  FILE* f = fopen("/proc/stat", "r");
  if (f == nullptr) return 0;
  unsigned long long v[8] = {};
  const int n = fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                       &v[4], &v[5], &v[6], &v[7]);
  fclose(f);
  return n == 8 ? static_cast<double>(v[7]) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK))
                : 0;
}

void Measure(const char* phase, const char* load) {
  tavik::rmtBusSender* sender = tavik::SystemState::Instance().GetSender();
  tavik::bench::TickRecorder bus(sender);
  tavik::bench::ReferenceTicker reference(kBusPriority);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reference settles
  const double steal_before = StealMs();
  reference.Start();
  bus.Start();
  std::this_thread::sleep_for(kWindow);
  bus.Stop();
  reference.Stop();
  const double steal_ms = StealMs() - steal_before;
  const tavik::bench::TickSeries s = bus.Series(0), r = bus.Series(1), ref = reference.Series();
  std::vector<double> both = s.late_ms;
  both.insert(both.end(), r.late_ms.begin(), r.late_ms.end());
  const Summary sum_s = Summarise(s.late_ms), sum_r = Summarise(r.late_ms),
                sum_both = Summarise(both), sum_ref = Summarise(ref.late_ms);
  char how[160];
  tavik::platform::DescribeThreadPriority(kBusPriority, how, sizeof how);
  printf("ticks_%s\tload=%s\tbus_class=%s", phase, load, how);
  Field("bus", sum_both);
  Field("reference", sum_ref);
  printf("\tp99_ratio=%.2f", sum_ref.p99 > 0 ? sum_both.p99 / sum_ref.p99 : 0.0);
  Field("sender", sum_s);
  Field("receiver", sum_r);
  printf(
      "\treceiver_read_spacing_max_ms=%.2f\tticks_sender=%zu\tticks_receiver=%zu"
      "\tticks_reference=%zu\thost_steal_ms=%.0f\n",
      r.spacing_max_ms, sum_s.count, sum_r.count, sum_ref.count, steal_ms);
  fflush(stdout);
}

}  // namespace

int main() {
  tavik::sim::SimOptions o = tavik::bench::QuietMcu();
  o.window = 0;            // reports back to back
  o.repeat_window_ms = 0;  // every host frame is acted on and acknowledged
  o.on_thread_start = [] { tavik::platform::ApplyThreadPriority(kBusPriority); };
  tavik::bench::BenchLink link(o);
  tavik::bench::Traffic traffic(link, true, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // steady state
  Measure("idle", "none");
  {
    const int count = tavik::bench::DefaultBusyCount(),
              nice_value = tavik::bench::DefaultBusyNice();
    tavik::bench::BusyProcesses busy(count, nice_value, std::chrono::seconds(30));
    // This thread's class (normal): started here, not by the bus threads' code.
    std::atomic<bool> stop{false};
    std::thread client([&] {
      for (uint32_t v = 0; !stop.load(std::memory_order_relaxed); ++v) {
        Aud_SetMixVol(v % 101);  // the sender's queue lock
        (void)Aud_GetVolume();   // a store's lock
      }
    });
    char load[96];
    snprintf(load, sizeof load, "%d busy processes at nice %d and a normal-class client",
             busy.Count(), nice_value);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Measure("loaded", load);
    stop = true;
    client.join();
  }
  return 0;
}

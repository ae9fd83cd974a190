// SPDX-License-Identifier: Apache-2.0
// Latency from a setter call to its report-back notification at the client
// window, through the simulator at the line rate both ways: Aud_SetVolume(v)
// until UWM_AUD_VOL with wparam v is taken from the window. The simulator
// takes the host's bytes at the line rate as it sends its own (pace_input)
// and runs at the bus threads' scheduling. Measured idle and under two busy
// processes per core (nice -5, TAVIK_BENCH_LOAD_NICE). The floor is the
// line time of what crosses the line on the way, per sample: the host's
// frame and the MCU's 0x5C as the simulator counted them, and the MCU's
// 8-byte report (its once-a-second clock report and the host's
// acknowledgements are not on the way and not counted); the receiver reads a
// frame's first bytes as they arrive and the rest at its next 10 ms tick,
// so up to one tick comes on top. The client (this program's main thread,
// which calls the setter and takes the notification) runs at the bus
// threads' scheduling too, as a head unit's user interface would run raised.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_link.h"
#include "busy_processes.h"
#include "platform/thread.h"
#include "protocol/notifications.h"
#include "tavik.h"

namespace {

constexpr int kBaud = 19200;
constexpr int kSamples = 200;
// The volume report's frame: start byte, length, id, group, item, value,
// checksum.
constexpr double kReportFrameBytes = 8;

struct Run {
  std::vector<double> ms;
  double path_bytes = 0;  // per sample
};

// Samples start 60.5 ms apart: past the sender's hold-off of 4 ticks and
// the host's acknowledgement of the report, so each call starts on a free
// line, and half a millisecond later against the link's 10 ms timers each
// time, so that the calls fall at every phase of them as a client's calls
// do (20 phases, each 10 times in 200 samples). Samples a whole number of
// ticks apart would all fall at the phase of the first one.
constexpr std::chrono::microseconds kSampleSpacing(60500);

bool Sample(tavik::bench::BenchLink& link, int samples, Run* run) {
  const tavik::sim::LinkCounters c0 = link.Sim().Counters();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < samples; ++i) {
    const uint32_t v = 30 + static_cast<uint32_t>(i % 2);
    // The first one too: the previous run's last sample has just ended.
    std::this_thread::sleep_until(start + (i + 1) * kSampleSpacing);
    const auto t0 = std::chrono::steady_clock::now();
    Aud_SetVolume(v);
    if (!link.WaitFor(tavik::UWM_AUD_VOL, v, 2000)) {
      fprintf(stderr, "no report for volume %u\n", v);
      return false;
    }
    run->ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const tavik::sim::LinkCounters c1 = link.Sim().Counters();
  const double host_acks = static_cast<double>((c1.host_acks_5c - c0.host_acks_5c) +
                                               (c1.host_acks_51 - c0.host_acks_51) +
                                               (c1.host_acks_unexpected - c0.host_acks_unexpected));
  const double host_frames = static_cast<double>(c1.bytes_in - c0.bytes_in) - host_acks;
  const double mcu_acks = static_cast<double>(c1.mcu_acks_sent - c0.mcu_acks_sent);
  run->path_bytes = (host_frames + mcu_acks) / samples + kReportFrameBytes;
  return true;
}

void Print(const char* phase, const char* load, Run& run) {
  const double floor_ms = run.path_bytes * 10.0 / kBaud * 1000.0;
  std::vector<double> copy = run.ms;
  printf(
      "setter_to_notification_%s\tload=%s\tp50_ms=%.2f\tp99_ms=%.2f\tmax_ms=%.2f"
      "\tbytes_on_the_way=%.1f\tline_floor_ms=%.2f\tfloor_with_tick_ms=%.2f\tsamples=%zu\n",
      phase, load, tavik::bench::Percentile(copy, 50), tavik::bench::Percentile(copy, 99),
      tavik::bench::Percentile(copy, 100), run.path_bytes, floor_ms, floor_ms + 10.0,
      run.ms.size());
  fflush(stdout);
}

}  // namespace

int main() {
  tavik::platform::ApplyThreadPriority(tavik::platform::kPriorityHighest);
  tavik::sim::SimOptions o = tavik::bench::QuietMcu();
  o.baud = kBaud;
  o.pace_input = true;
  o.on_thread_start = [] {
    tavik::platform::ApplyThreadPriority(tavik::platform::kPriorityHighest);
  };
  tavik::bench::BenchLink link(o);
  Run warm_up, idle, loaded;
  if (!Sample(link, 20, &warm_up) || !Sample(link, kSamples, &idle)) return 1;
  Print("idle", "none", idle);
  {
    const int count = tavik::bench::DefaultBusyCount(),
              nice_value = tavik::bench::DefaultBusyNice();
    tavik::bench::BusyProcesses busy(count, nice_value, std::chrono::seconds(60));
    char load[64];
    snprintf(load, sizeof load, "%d busy processes at nice %d", busy.Count(), nice_value);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!Sample(link, kSamples, &loaded)) return 1;
    Print("loaded", load, loaded);
  }
  const double p99_idle = tavik::bench::Percentile(idle.ms, 99);
  const double p99_loaded = tavik::bench::Percentile(loaded.ms, 99);
  printf("setter_to_notification_load_ratio\tp99_loaded_over_idle=%.2f\n",
         p99_idle > 0 ? p99_loaded / p99_idle : 0.0);
  return 0;
}

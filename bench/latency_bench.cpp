// SPDX-License-Identifier: Apache-2.0
// Latency from a setter call to its report-back notification at the client
// window, through the simulator at line rate: Aud_SetVolume(v) until
// UWM_AUD_VOL with wparam v. The floor beside it is the line time of the
// host's frame, the MCU's 0x5C and the MCU's report (8 + 1 + 8 bytes at
// 19200 bit/s); the receiver's 10 ms tick adds up to one tick on top once a
// frame's first bytes have been read.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_link.h"
#include "protocol/notifications.h"
#include "tavik.h"

int main() {
  tavik::bench::BenchLink link(tavik::bench::QuietMcu());
  std::vector<double> ms;
  for (int i = 0; i < 120; ++i) {
    const uint32_t v = 30 + static_cast<uint32_t>(i % 2);
    const auto t0 = std::chrono::steady_clock::now();
    Aud_SetVolume(v);
    if (!link.WaitFor(tavik::UWM_AUD_VOL, v, 2000)) {
      fprintf(stderr, "no report for volume %u\n", v);
      return 1;
    }
    const double d =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (i >= 20) ms.push_back(d);  // after warm-up
    // Past the sender's hold-off of 4 ticks, so each call starts on a free line.
    const auto next = t0 + std::chrono::milliseconds(60);
    std::this_thread::sleep_until(next);
  }
  const double line_floor = 17 * 10.0 / 19200.0 * 1000.0;
  std::vector<double> copy = ms;
  printf(
      "setter_to_notification\tp50_ms=%.2f\tp99_ms=%.2f\tmax_ms=%.2f\tline_floor_ms=%.2f"
      "\tfloor_with_tick_ms=%.2f\tsamples=%zu\n",
      tavik::bench::Percentile(copy, 50), tavik::bench::Percentile(copy, 99),
      tavik::bench::Percentile(copy, 100), line_floor, line_floor + 10.0, ms.size());
  return 0;
}

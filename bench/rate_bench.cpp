// SPDX-License-Identifier: Apache-2.0
// Outbound rate against an MCU that acknowledges at once, as a fraction of
// the protocol's limit of one frame per 4 ticks (25 frames per second): the
// ring is kept full for the whole run and the simulator counts the frames.
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_link.h"
#include "bus/bus_sender.h"
#include "state/system_state.h"
#include "tavik.h"

int main() {
  tavik::sim::SimOptions o = tavik::bench::QuietMcu();
  o.repeat_window_ms = 0;  // every frame counts
  tavik::bench::BenchLink link(o);
  tavik::rmtBusSender* sender = tavik::SystemState::Instance().GetSender();
  auto fill = [&] {
    for (uint32_t i = 0; sender->PendingBytes() < 400; ++i) Aud_SetMixVol(i % 101);
  };
  fill();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // steady state
  const uint64_t f0 = link.Sim().Counters().host_frames;
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::seconds(4);
  while (std::chrono::steady_clock::now() < end) {
    fill();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const uint64_t frames = link.Sim().Counters().host_frames - f0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double rate = static_cast<double>(frames) / seconds;
  printf("outbound_rate\tframes_per_s=%.2f\tlimit=25\tfraction=%.3f\n", rate, rate / 25.0);
  return 0;
}

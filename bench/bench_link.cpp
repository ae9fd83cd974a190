// SPDX-License-Identifier: Apache-2.0
// The bench programs' link on an in-process MCU simulator.
#include "bench_link.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bus/bus_sender.h"
#include "platform/thread.h"
#include "protocol/notifications.h"
#include "state/system_state.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik::bench {

// Brings up simulator, library and client window in the order they depend on one another, then
// lets a bench wait on that window, load the line and reduce its samples to percentiles. A Traffic
// object works on a running BenchLink from its own thread, so the link has to outlive it. The
// quiet settings push the periodic readings an hour apart, which keeps them out of a run of
// seconds.
sim::SimOptions QuietMcu() {
  sim::SimOptions o;
  o.rds = false;
  o.quality_period_ms = 3'600'000;
  o.rt_period_ms = 3'600'000;
  o.boot_delay_ms = 20;
  return o;
}

BenchLink::BenchLink(const sim::SimOptions& options, const std::function<void()>& before_init) {
  m_root = std::filesystem::temp_directory_path() / ("tavik-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(m_root);
  tavik_set_root(m_root.c_str());
  const std::string path = m_sim.Start(options);
  if (path.empty()) {
    fprintf(stderr, "simulator: %s\n", m_sim.Error().c_str());
    exit(1);
  }
  // The root, this mapping and the window handle are all set before TAVIK_init, which starts the
  // library on them.
  tavik_map_device("COM1:", path.c_str());
  m_window = tavik_window_create();
  Api_SetHwnd(m_window);
  // cpu_bench lists the process's threads here, so that the simulator's are not counted as the
  // library's.
  if (before_init) before_init();
  if (TAVIK_init() != 1 || !WaitFor(UWM_SYS_INIT_END, -1, 10000)) {
    fprintf(stderr, "the link did not start\n");
    exit(1);
  }
}

BenchLink::~BenchLink() {
  // The library goes down first, while its line and the window it posts to still exist.
  TAVIK_uninit();
  m_sim.Stop();
  tavik_window_destroy(m_window);
  std::filesystem::remove_all(m_root);
}

bool BenchLink::WaitFor(uint32_t message, int64_t wparam, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Recomputed for each message, so that a run of other messages can't stretch the total wait
    // past the time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    tavik_msg m{};
    if (tavik_window_get_message(m_window, &m, static_cast<int>(left)) != 1) return false;
    if (m.message == message && (wparam < 0 || m.wparam == static_cast<uint32_t>(wparam)))
      return true;
  }
}

Traffic::Traffic(BenchLink& link, bool inbound, bool outbound)
    : m_thread([this, &link, inbound, outbound] { Run(link, inbound, outbound); }) {}

Traffic::~Traffic() {
  m_stop = true;
  m_thread.join();
}

void Traffic::Run(BenchLink& link, bool inbound, bool outbound) {
  tavik::platform::ApplyThreadPriority(tavik::platform::kPriorityHighest);
  tavik::rmtBusSender* sender = tavik::SystemState::Instance().GetSender();
  // Bytes the line carried before this thread started are subtracted; otherwise they would enlarge
  // the backlog.
  const uint64_t base = link.Sim().Counters().bytes_out;
  uint64_t sent = 0;
  uint32_t value = 0;
  while (!m_stop) {
    if (inbound) {
      // 32 reports (8 bytes each) ahead of what the line has carried.
      const uint64_t out = link.Sim().Counters().bytes_out - base;
      while (sent * 8 < out + 32 * 8) {
        uint8_t m[sizeof kStreamedReport];
        std::copy(std::begin(kStreamedReport), std::end(kStreamedReport), m);
        m[4] = static_cast<uint8_t>(sent);
        // A refused report is not counted in `sent`, so the next round tries the same value again.
        if (!link.Sim().SendMessage(m, sizeof m)) break;
        ++sent;
      }
    }
    if (outbound && sender != nullptr) {
      while (sender->PendingBytes() < 400) Aud_SetMixVol(value++ % 101);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank: for 200 values and p = 99, 0.99 * 199 + 0.5 = 197.51 gives index 197.
  size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

}  // namespace tavik::bench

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

#include "protocol/notifications.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik::bench {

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
  tavik_map_device("COM1:", path.c_str());
  m_window = tavik_window_create();
  Api_SetHwnd(m_window);
  if (before_init) before_init();
  if (TAVIK_init() != 1 || !WaitFor(UWM_SYS_INIT_END, -1, 10000)) {
    fprintf(stderr, "the link did not start\n");
    exit(1);
  }
}

BenchLink::~BenchLink() {
  TAVIK_uninit();
  m_sim.Stop();
  tavik_window_destroy(m_window);
  std::filesystem::remove_all(m_root);
}

bool BenchLink::WaitFor(uint32_t message, int64_t wparam, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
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

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

}  // namespace tavik::bench

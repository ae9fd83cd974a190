// SPDX-License-Identifier: Apache-2.0
// Period and lateness of the platform's 10 ms thread timers, as the bus
// threads use them: a worker thread at the sender's priority takes 300
// expiries; lateness is each expiry's arrival after its place on the
// absolute 10 ms grid. Measured on an idle machine and with a busy thread on
// every core (at the bus threads' raised priority, and at normal priority).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTicks = 300;

class TickThread : public tavik::platform::CWinThread {
 public:
  bool InitInstance() override {
    m_times.reserve(kTicks);
    m_timer = SetTimer(10);
    return true;
  }
  bool PreTranslateMessage(const tavik::platform::ThreadMessage& msg) override {
    if (msg.message == tavik::platform::kMsgTimer && msg.wParam == m_timer &&
        m_times.size() < kTicks) {
      m_times.push_back(Clock::now());
      if (m_times.size() == kTicks) m_done = true;
    }
    return false;
  }
  std::vector<Clock::time_point> m_times;
  std::atomic<bool> m_done{false};
  uint32_t m_timer = 0;
};

double Pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * (v.size() - 1) + 0.5))];
}

void Measure(const char* load, int priority) {
  TickThread t;
  t.m_bAutoDelete = false;
  if (!t.CreateThread(priority, 0, false)) return;
  while (!t.m_done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  t.PostQuitMessage();
  t.WaitForEnd();
  // Each expiry's offset from a 10 ms grid; the grid is anchored at the
  // earliest offset (an expiry that came exactly on time), so lateness is
  // each offset above that one.
  std::vector<double> period, offset, late;
  const auto t0 = t.m_times.front();
  for (size_t i = 1; i < t.m_times.size(); ++i) {
    period.push_back(
        std::chrono::duration<double, std::milli>(t.m_times[i] - t.m_times[i - 1]).count());
    offset.push_back(std::chrono::duration<double, std::milli>(
                         t.m_times[i] - (t0 + std::chrono::milliseconds(10 * i)))
                         .count());
  }
  const double anchor = std::min(0.0, *std::min_element(offset.begin(), offset.end()));
  for (double o : offset) late.push_back(o - anchor);
  double mean_p = 0, mean_l = 0;
  for (double x : period) mean_p += x;
  for (double x : late) mean_l += x;
  mean_p /= period.size();
  mean_l /= late.size();
  printf(
      "ticks_%s\tperiod_mean_ms=%.3f\tperiod_p99_ms=%.3f\tperiod_max_ms=%.3f\tlate_mean_ms=%.3f"
      "\tlate_p99_ms=%.3f\tlate_max_ms=%.3f\n",
      load, mean_p, Pct(period, 99), Pct(period, 100), mean_l, Pct(late, 99), Pct(late, 100));
}

}  // namespace

int main() {
  // The bus threads run two levels above normal (a raised priority needs the
  // right to lower the nice value; without it they run at normal priority,
  // which the third measurement shows).
  const int bus = tavik::platform::kPriorityNormal - 2;
  Measure("idle", bus);
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i)
    busy.emplace_back([&] {
      volatile uint64_t x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  Measure("loaded", bus);
  Measure("loaded_normal_priority", tavik::platform::kPriorityNormal);
  stop = true;
  for (auto& b : busy) b.join();
  printf("ticks_load\tbusy_threads=%u\n", cores);
  return 0;
}

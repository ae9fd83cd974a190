// SPDX-License-Identifier: Apache-2.0
// The stress and fault tests' link on an in-process MCU simulator.
#include "sim_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bus/bus_sender.h"
#include "protocol/notifications.h"
#include "state/system_state.h"
#include "tavik.h"
#include "tavik_platform.h"
#include "trace.h"
#include "wire.h"

namespace tavik::test {

sim::SimOptions QuietMcu() {
  sim::SimOptions o;
  o.rds = false;
  // One hour in milliseconds, so neither periodic report comes due during a test shorter than
  // that.
  o.quality_period_ms = 3'600'000;
  o.rt_period_ms = 3'600'000;
  o.boot_delay_ms = 20;
  return o;
}

SimLink::SimLink() = default;

// After Stop, m_started is false and m_trace null, so TAVIK_uninit and fclose are not repeated
// here. The trace is closed last because the simulator writes to it until it stops.
SimLink::~SimLink() {
  if (m_started) TAVIK_uninit();
  m_sim.Stop();
  if (m_trace != nullptr) fclose(m_trace);
}

::testing::AssertionResult SimLink::Start(sim::SimOptions options) {
  m_trace = tmpfile();
  if (m_trace == nullptr) return ::testing::AssertionFailure() << "no temporary trace file";
  options.trace_stream = m_trace;
  options.trace_path.clear();
  const std::string path = m_sim.Start(options);
  if (path.empty()) return ::testing::AssertionFailure() << "simulator: " << m_sim.Error();
  tavik_map_device("COM1:", path.c_str());
  Api_SetHwnd(m_window.Handle());
  if (TAVIK_init() != 1) return ::testing::AssertionFailure() << "TAVIK_init did not start";
  // Set before the wait below, so that a time-out there still leaves the destructor to call
  // TAVIK_uninit.
  m_started = true;
  uint32_t w = 0, l = 0;
  if (!m_window.WaitFor(UWM_SYS_INIT_END, &w, &l, std::chrono::seconds(10)))
    return ::testing::AssertionFailure() << "no end of initialisation from the MCU";
  return ::testing::AssertionSuccess();
}

void SimLink::Stop() {
  if (m_started) TAVIK_uninit();
  m_started = false;
  m_sim.Stop();
  ReadTrace();
}

// m_started stays true, so a later Stop or the destructor still shuts the library down.
void SimLink::StopSimulatorOnly() {
  m_sim.Stop();
  ReadTrace();
}

bool SimLink::WaitSim(const std::function<bool(const sim::SimObservation&)>& done,
                      std::chrono::milliseconds timeout) {
  return m_sim.WaitUntil(done, timeout);
}

// Works once per trace: closing it and nulling m_trace makes a second call return at once, so Stop
// after StopSimulatorOnly adds no unit twice.
void SimLink::ReadTrace() {
  if (m_trace == nullptr) return;
  fflush(m_trace);
  rewind(m_trace);
  // getline allocates this buffer and enlarges it as needed; it is reused for each line and freed
  // once after the loop.
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, m_trace) > 0) {
    sim::TraceRecord r;
    if (!sim::ParseTraceLine(line, &r) || r.dir == sim::TraceDir::kNote) continue;
    WireUnit u;
    u.time_us = r.time;
    u.from_host = r.dir == sim::TraceDir::kHostToMcu;
    u.bytes.assign(r.bytes, r.bytes + r.n);
    m_units.push_back(std::move(u));
  }
  free(line);
  fclose(m_trace);
  m_trace = nullptr;
}

// A frame with length byte L takes L + 3 bytes with its start byte and checksum, so L = 0 gives
// the minimum of 3 tested here.
std::vector<WireUnit> ValidHostFrames(const std::vector<WireUnit>& units) {
  std::vector<WireUnit> out;
  for (const WireUnit& u : units)
    if (u.from_host && u.bytes.size() >= 3 && u.bytes[0] == sim::kStartByte &&
        sim::FrameValid(u.bytes.data(), u.bytes.size()))
      out.push_back(u);
  return out;
}

bool WaitRingEmpty(std::chrono::milliseconds timeout) {
  rmtBusSender* sender = SystemState::Instance().GetSender();
  if (sender == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The ring is tested before the deadline, so an empty ring succeeds even with a zero time-out.
  while (sender->PendingBytes() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<ClientWindow::Msg> TakePending(const ClientWindow& window) {
  std::vector<ClientWindow::Msg> out;
  tavik_msg m{};
  while (tavik_window_get_message(window.Handle(), &m, 0) == 1)
    out.push_back({m.message, m.wparam, m.lparam});
  return out;
}

void WithinOrAbort(std::chrono::milliseconds limit, const char* what,
                   const std::function<void()>& body) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a body that finishes before this wait begins, as well as spurious
    // wake-ups.
    if (!cv.wait_for(lock, limit, [&] { return done; })) {
      fprintf(stderr, "%s did not finish within %lld ms: deadlock or hang\n", what,
              static_cast<long long>(limit.count()));
      std::abort();
    }
  });
  body();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  cv.notify_all();
  // The watchdog uses this function's locals by reference, so it must end before they go out of
  // scope.
  watchdog.join();
}

}  // namespace tavik::test

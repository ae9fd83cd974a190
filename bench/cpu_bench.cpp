// SPDX-License-Identifier: Apache-2.0
// CPU of the library's own threads (read from /proc for the threads that
// TAVIK_init started): on an idle started link; per inbound frame with the
// MCU streaming reports back to back (the line from the MCU full); per
// outbound frame with the sender's ring kept full (one frame every 4 ticks,
// the MCU acknowledging and answering each); and per bus tick. Beside them,
// in the same run, the cost of decoding alone: the same frames fed to a
// receiver object without its thread, port or sender, in reads of 50 bytes,
// decoded into the stores and notified as the running link does. And the
// floor of the inbound set-up: two bare threads doing only the wake-ups and
// system calls a full line asks of the link (see wake_floor.h).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_link.h"
#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "protocol/dispatch.h"
#include "state/system_state.h"
#include "thread_stats.h"
#include "tick_recorder.h"
#include "wake_floor.h"

namespace {

using Clock = std::chrono::steady_clock;

double Cpu(const std::set<int>& ids) {
  double sum = 0;
  for (int id : ids) sum += tavik::bench::ThreadCpuSeconds(id);
  return sum;
}

double Switches(const std::set<int>& ids) {
  double sum = 0;
  for (int id : ids) sum += tavik::bench::ThreadSwitches(id);
  return sum;
}

struct Window {
  double cpu_s = 0, wall_s = 0, switches = 0;
  tavik::sim::LinkCounters before, after;
  size_t ticks = 0;
};

Window Measure(tavik::bench::BenchLink& link, const std::set<int>& ids,
               std::chrono::milliseconds length) {
  tavik::bench::TickRecorder ticks(tavik::SystemState::Instance().GetSender());
  Window w;
  w.before = link.Sim().Counters();
  const double c0 = Cpu(ids), s0 = Switches(ids);
  const auto t0 = Clock::now();
  ticks.Start();
  std::this_thread::sleep_for(length);
  ticks.Stop();
  w.wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
  w.cpu_s = Cpu(ids) - c0;
  w.switches = Switches(ids) - s0;
  w.after = link.Sim().Counters();
  w.ticks = ticks.Count(0) + ticks.Count(1);
  return w;
}

// Microseconds of decoding per frame: the streamed report's frames fed to a
// receiver object without thread, port or sender, for about a second.
double DecodeOnlyUs() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 256; ++i) {
    uint8_t m[sizeof tavik::bench::kStreamedReport];
    memcpy(m, tavik::bench::kStreamedReport, sizeof m);
    m[4] = static_cast<uint8_t>(i);
    bytes.push_back(0x22);
    bytes.push_back(sizeof m);
    uint8_t sum = sizeof m;
    for (uint8_t b : m) {
      bytes.push_back(b);
      sum = static_cast<uint8_t>(sum + b);
    }
    bytes.push_back(static_cast<uint8_t>(0x100 - sum));
  }
  auto* receiver = new tavik::rmtBusReceiver();  // never started
  // Decoded into the stores and notified, as the running link does.
  receiver->SetFrameSink(tavik::DispatchToProcessStores, nullptr);
  uint64_t frames = 0;
  const auto t0 = Clock::now();
  double seconds = 0;
  while (seconds < 1.0) {
    for (size_t off = 0; off < bytes.size(); off += tavik::rmtBusReceiver::kReadSize) {
      const size_t n = std::min<size_t>(tavik::rmtBusReceiver::kReadSize, bytes.size() - off);
      receiver->AcceptBytes(bytes.data() + off, static_cast<uint32_t>(n));
    }
    frames += 256;
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  delete receiver;
  return seconds * 1e6 / static_cast<double>(frames);
}

}  // namespace

int main() {
  tavik::sim::SimOptions o = tavik::bench::QuietMcu();
  o.window = 0;            // reports back to back when streaming
  o.repeat_window_ms = 0;  // every host frame is acted on
  std::set<int> before;
  tavik::bench::BenchLink link(o, [&] { before = tavik::bench::ProcessThreads(); });
  std::set<int> ours;  // the threads TAVIK_init started
  for (int id : tavik::bench::ProcessThreads())
    if (!before.count(id)) ours.insert(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle after start-up
  const Window idle = Measure(link, ours, std::chrono::milliseconds(3000));

  Window in, out;
  {
    tavik::bench::Traffic traffic(link, true, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    in = Measure(link, ours, std::chrono::milliseconds(3000));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the stream drains
  {
    tavik::bench::Traffic traffic(link, false, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    out = Measure(link, ours, std::chrono::milliseconds(3000));
  }
  const double decode_us = DecodeOnlyUs();
  const tavik::bench::WakeFloor floor = tavik::bench::MeasureWakeFloor(3.0);

  const double in_frames = static_cast<double>(in.after.mcu_frames - in.before.mcu_frames);
  const double in_line =
      static_cast<double>(in.after.bytes_out - in.before.bytes_out) / (1920.0 * in.wall_s);
  const double in_us = in_frames > 0 ? in.cpu_s * 1e6 / in_frames : 0;
  const double out_frames = static_cast<double>(out.after.host_frames - out.before.host_frames);
  const double out_us = out_frames > 0 ? out.cpu_s * 1e6 / out_frames : 0;
  const double floor_us = floor.frames > 0 ? floor.cpu_s * 1e6 / floor.frames : 0;
  printf("cpu_idle\tidle_link_pct=%.3f\tlibrary_threads=%zu\n", idle.cpu_s / idle.wall_s * 100,
         ours.size());
  printf(
      "cpu_inbound\tfull_line_pct=%.3f\tline_use=%.2f\tframes_per_s=%.1f\tus_per_frame=%.2f"
      "\tdecode_only_us_per_frame=%.3f\tratio_to_decode=%.1f\tswitches_per_frame=%.2f"
      "\tus_per_tick=%.2f\tticks_per_s=%.1f\tfloor_us_per_frame=%.2f\tratio_to_floor=%.2f\n",
      in.cpu_s / in.wall_s * 100, in_line, in_frames / in.wall_s, in_us, decode_us,
      decode_us > 0 ? in_us / decode_us : 0, in_frames > 0 ? in.switches / in_frames : 0,
      in.ticks ? in.cpu_s * 1e6 / in.ticks : 0, in.ticks / in.wall_s, floor_us,
      floor_us > 0 ? in_us / floor_us : 0);
  printf(
      "cpu_outbound\tpct=%.3f\tframes_per_s=%.2f\tus_per_frame=%.2f\tratio_to_decode=%.1f"
      "\tswitches_per_frame=%.2f\tus_per_tick=%.2f\tticks_per_s=%.1f\n",
      out.cpu_s / out.wall_s * 100, out_frames / out.wall_s, out_us,
      decode_us > 0 ? out_us / decode_us : 0, out_frames > 0 ? out.switches / out_frames : 0,
      out.ticks ? out.cpu_s * 1e6 / out.ticks : 0, out.ticks / out.wall_s);
  printf(
      "cpu_floor\tus_per_frame=%.2f\tframes_per_s=%.1f\tus_per_tick=%.2f\tswitches_per_frame=%.2f"
      "\n",
      floor_us, floor.frames / floor.wall_s, floor.ticks ? floor.cpu_s * 1e6 / floor.ticks : 0,
      floor.frames > 0 ? floor.switches / floor.frames : 0);
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
// Eight client threads call every family's setters and getters while the
// simulated MCU streams reports at the full line rate: nothing deadlocks,
// every frame on the wire is one whole queued entry, every entry the queue
// accepted reaches the wire, and every streamed report reaches the client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "bus/bus_sender.h"
#include "client_calls.h"
#include "protocol/notifications.h"
#include "queue_probe.h"
#include "sim_link.h"
#include "state/system_state.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kClientThreads = 8;
constexpr milliseconds kRunTime(2000);
// Report frames the streamer keeps ahead of the line, so that it never runs
// dry and the simulator's queues never overflow.
constexpr uint64_t kStreamAhead = 24;
constexpr size_t kStreamFrameBytes = 8;  // 22 05 02 F0 03 07 vv cs

// The streamed report: system item 3, value code 7 (subwoofer), which no
// client call makes the MCU send.
bool StreamReport(sim::McuSimulator& mcu, uint8_t value) {
  const uint8_t message[] = {0x02, 0xF0, 0x03, 0x07, value};
  return mcu.SendMessage(message, sizeof message);
}

TEST(ConcurrencyStress, EightClientsWhileTheMcuStreamsAtLineRate) {
  QueueProbe::Reset();
  SimLink link;
  sim::SimOptions options = QuietMcu();
  options.window = 0;            // MCU frames back to back, as fast as the line goes
  options.repeat_window_ms = 0;  // every host frame counts as a request of its own
  ASSERT_TRUE(link.Start(options));
  sim::McuSimulator& mcu = link.Sim();
  TakePending(link.Window());

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> calls{0};
  uint64_t streamed = 0;
  uint64_t subwoofer_notes = 0;
  const sim::LinkCounters before = mcu.Counters();
  sim::LinkCounters at_end;

  WithinOrAbort(std::chrono::seconds(60), "the stress run", [&] {
    std::vector<std::thread> clients;
    for (int t = 0; t < kClientThreads; ++t) {
      clients.emplace_back([&, t] {
        const ClientCall* table = ClientCalls();
        const size_t count = ClientCallCount();
        uint32_t n = static_cast<uint32_t>(t) * 7919u;
        uint64_t mine = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          for (int burst = 0; burst < 32; ++burst, ++n, ++mine) table[(n * 13 + t) % count](n);
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        calls.fetch_add(mine, std::memory_order_relaxed);
      });
    }
    std::thread streamer([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        // Keep kStreamAhead frames ahead of what has left the simulator.
        const uint64_t target_out =
            before.bytes_out +
            (streamed > kStreamAhead ? streamed - kStreamAhead : 0) * kStreamFrameBytes;
        if (!mcu.WaitUntil(
                [&](const sim::SimObservation& o) { return o.counters.bytes_out >= target_out; },
                milliseconds(50)))
          continue;
        if (StreamReport(mcu, static_cast<uint8_t>(streamed))) ++streamed;
      }
    });

    const auto end = Clock::now() + kRunTime;
    while (Clock::now() < end) {
      tavik_msg raw{};
      if (tavik_window_get_message(link.Window().Handle(), &raw, 20) != 1) continue;
      if (raw.message == UWM_AUD_SUBWOOF) ++subwoofer_notes;
    }
    at_end = mcu.Counters();
    stop = true;
    for (std::thread& c : clients) c.join();
    streamer.join();
  });

  // The ring empties at the sender's pace; then the last frame's
  // acknowledgement comes back and the streamed reports all arrive.
  rmtBusSender* sender = SystemState::Instance().GetSender();
  ASSERT_NE(nullptr, sender);
  const auto drain_deadline = Clock::now() + std::chrono::seconds(30);
  while (sender->PendingBytes() != 0 && Clock::now() < drain_deadline)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(0, sender->PendingBytes()) << "the sender's ring did not drain";
  const uint64_t accepted = QueueProbe::Accepted();
  EXPECT_TRUE(
      link.WaitSim([&](const sim::SimObservation& o) { return o.counters.host_frames >= accepted; },
                   std::chrono::seconds(5)))
      << "fewer frames on the wire than entries accepted";
  while (subwoofer_notes < streamed) {
    tavik_msg raw{};
    if (tavik_window_get_message(link.Window().Handle(), &raw, 2000) != 1) break;
    if (raw.message == UWM_AUD_SUBWOOF) ++subwoofer_notes;
  }
  const sim::LinkCounters after = mcu.Counters();
  link.Stop();

  // The run was a real stress: the ring overflowed and refusals happened.
  EXPECT_GT(QueueProbe::Refused(), 0u) << "the sender's ring never filled";
  EXPECT_GT(calls.load(), 10000u);

  // Every frame the host wrote was a whole, valid frame; between frames only
  // acknowledgement bytes.
  EXPECT_EQ(0u, after.host_bad_checksums);
  EXPECT_EQ(0u, after.host_oversize);
  EXPECT_EQ(0u, after.host_partial_frames);
  EXPECT_EQ(0u, after.host_bytes_outside);
  EXPECT_EQ(0u, after.host_acks_wrong);

  // The frames on the wire are exactly the accepted entries: each frame is
  // one of them (none torn or mixed), none is missing. A frame the sender had
  // to write again (its acknowledgement came too late) repeats the frame just
  // before it.
  std::multiset<Bytes> pending;
  for (const Bytes& m : QueueProbe::AcceptedMessages()) pending.insert(m);
  ASSERT_EQ(accepted, pending.size()) << "probe overflow: raise QueueProbe::kMaxRecorded";
  const std::vector<WireUnit> frames = ValidHostFrames(link.Units());
  size_t repeats = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Bytes message(frames[i].bytes.begin() + 2, frames[i].bytes.end() - 1);
    auto it = pending.find(message);
    if (it != pending.end()) {
      pending.erase(it);
    } else if (i > 0 && frames[i].bytes == frames[i - 1].bytes) {
      ++repeats;
    } else {
      ADD_FAILURE() << "frame " << Hex(frames[i].bytes) << " matches no queued entry";
    }
  }
  EXPECT_TRUE(pending.empty()) << pending.size() << " accepted entries never reached the wire"
                               << (pending.empty() ? "" : ", e.g. " + Hex(*pending.begin()));
  EXPECT_EQ(0u, repeats) << "frames written again for want of a timely acknowledgement";

  // Inbound: every streamed report was acknowledged in time and reached the
  // client window.
  EXPECT_EQ(0u, after.mcu_messages_dropped - before.mcu_messages_dropped);
  EXPECT_EQ(0u, after.mcu_retransmissions - before.mcu_retransmissions);
  EXPECT_EQ(0u, after.mcu_frames_unacked - before.mcu_frames_unacked);
  EXPECT_EQ(0u, after.bytes_lost_overrun);
  EXPECT_EQ(streamed, subwoofer_notes);

  const double seconds = std::chrono::duration<double>(kRunTime).count();
  printf(
      "calls %llu, entries accepted %llu, refused %llu, host frames %zu; "
      "MCU bytes during the run %llu (%.0f%% of the line), reports streamed %llu\n",
      static_cast<unsigned long long>(calls.load()), static_cast<unsigned long long>(accepted),
      static_cast<unsigned long long>(QueueProbe::Refused()), frames.size(),
      static_cast<unsigned long long>(at_end.bytes_out - before.bytes_out),
      100.0 * static_cast<double>(at_end.bytes_out - before.bytes_out) / (1920.0 * seconds),
      static_cast<unsigned long long>(streamed));
}

}  // namespace
}  // namespace tavik::test

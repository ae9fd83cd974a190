// SPDX-License-Identifier: Apache-2.0
// The library on a faulty line: bit errors, lost bytes, spoiled checksums,
// an MCU that never acknowledges, an MCU that goes away and a restart on a
// new line. Nothing crashes or blocks, no good frame is lost, and the link
// works again once the fault is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <thread>

#include "call_timer.h"
#include "protocol/notifications.h"
#include "queue_probe.h"
#include "reference_receiver.h"
#include "sim_link.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A client call that takes this long is stuck, not slow (the wall-clock
// bound itself is checked by the timing tests).
constexpr int64_t kStuckUs = 1'000'000;

// Volume reports streamed by the MCU carry these values, above anything the
// MCU reports on its own (20 at power-up; clients set at most 100).
constexpr int kFirstStreamValue = 128;
constexpr int kStreamValues = 128;

// A quiet MCU that resends an unacknowledged frame only after a pause the
// host surely takes as the end of a broken frame.
sim::SimOptions FaultTolerantMcu() {
  sim::SimOptions o = QuietMcu();
  o.ack_timeout_ms = 250;
  o.retries = 2;
  return o;
}

// Sends the volume reports one by one (the MCU keeps one frame in flight)
// and waits until each has been acknowledged or given up.
void StreamVolumeReports(SimLink& link) {
  sim::McuSimulator& mcu = link.Sim();
  const sim::LinkCounters base = mcu.Counters();
  for (int i = 0; i < kStreamValues; ++i) {
    const uint8_t message[] = {0x02, 0xF0, 0x03, 0x00, static_cast<uint8_t>(kFirstStreamValue + i)};
    ASSERT_TRUE(mcu.SendMessage(message, sizeof message));
    // At most 16 waiting in the simulator.
    ASSERT_TRUE(link.WaitSim(
        [&](const sim::SimObservation& o) {
          return o.counters.mcu_frames - base.mcu_frames + 16 >= static_cast<uint64_t>(i);
        },
        seconds(20)));
  }
  // Every frame sent has been cleared by an acknowledgement or given up.
  EXPECT_TRUE(link.WaitSim(
      [&](const sim::SimObservation& o) {
        const auto& c = o.counters;
        const uint64_t sent = c.mcu_frames - base.mcu_frames;
        const uint64_t done = (c.host_acks_5c + c.host_acks_51 + c.mcu_frames_unacked) -
                              (base.host_acks_5c + base.host_acks_51 + base.mcu_frames_unacked);
        return sent >= static_cast<uint64_t>(kStreamValues) && done >= sent;
      },
      seconds(30)))
      << "the MCU's frames were not all acknowledged or given up";
}

// Notifications of the client window, counted for volume reports; waits for
// one message and keeps every volume report seen meanwhile.
class NotificationLog {
 public:
  explicit NotificationLog(const ClientWindow& window) : m_window(window) {}
  void Take() {
    for (const ClientWindow::Msg& m : TakePending(m_window)) Count(m);
  }
  bool WaitFor(uint32_t message, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      tavik_msg m{};
      if (tavik_window_get_message(m_window.Handle(), &m, static_cast<int>(left.count())) != 1)
        return false;
      Count({m.message, m.wparam, m.lparam});
      if (m.message == message) return true;
    }
  }
  std::map<uint32_t, int>& Volumes() { return m_volumes; }

 private:
  void Count(const ClientWindow::Msg& m) {
    if (m.message == UWM_AUD_VOL) ++m_volumes[m.wparam];
  }
  const ClientWindow& m_window;
  std::map<uint32_t, int> m_volumes;
};

// A request after the queue has drained: its report comes back.
::testing::AssertionResult BassRoundTrip(NotificationLog& log, int32_t bass) {
  if (!WaitRingEmpty(seconds(30))) return ::testing::AssertionFailure() << "the ring never drained";
  Aud_SetBass(bass);
  for (int i = 0; i < 50; ++i)
    if (log.WaitFor(UMW_AUD_BASS, milliseconds(100)) && Aud_GetBass() == bass)
      return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no bass report " << bass;
}

struct LineFault {
  const char* name;
  sim::FaultOptions faults;
};

sim::FaultOptions BitErrors() {
  sim::FaultOptions f;
  f.bit_error_rate = 0.001;
  return f;
}
sim::FaultOptions DroppedBytes() {
  sim::FaultOptions f;
  f.drop_rate = 0.01;
  return f;
}
sim::FaultOptions BadChecksums() {
  sim::FaultOptions f;
  f.bad_checksum_rate = 0.1;
  return f;
}

// Test names show the fault by its name.
void PrintTo(const LineFault& fault, std::ostream* os) { *os << fault.name; }

class FaultyLine : public ::testing::TestWithParam<LineFault> {};

// Under the fault, with a client calling all the while: every volume report
// the host had to accept (by the receiving rules replayed on what arrived)
// reached the client as often as it arrived, nothing else did, and the
// link still carries requests and reports once the line is clean again.
TEST_P(FaultyLine, NoGoodFrameIsLostAndTheLinkRecovers) {
  SimLink link;
  ASSERT_TRUE(link.Start(FaultTolerantMcu()));
  TakePending(link.Window());
  {
    CallingClient client(std::chrono::microseconds(50000), /*skip_volume=*/true);
    ASSERT_TRUE(link.Sim().SetFaults(GetParam().faults));
    WithinOrAbort(seconds(90), "streaming on a faulty line", [&] { StreamVolumeReports(link); });
    ASSERT_TRUE(link.Sim().SetFaults(sim::FaultOptions{}));
    client.Stop();
    EXPECT_LT(client.LongestCallUs(), kStuckUs);
    EXPECT_GT(client.Calls(), 20u);
  }

  // The clean line works: a request goes out and its report comes back.
  NotificationLog log(link.Window());
  EXPECT_TRUE(BassRoundTrip(log, 5)) << "after the line was clean again";

  const sim::LinkCounters c = link.Sim().Counters();
  link.Stop();  // the receiver has ended: every notification has been posted
  log.Take();
  std::map<uint32_t, int>& notified = log.Volumes();

  const ReferenceResult expected = ReplayReceiver(link.Units());
  int judged = 0;
  for (int v = kFirstStreamValue; v < kFirstStreamValue + kStreamValues; ++v) {
    const uint8_t value = static_cast<uint8_t>(v);
    if (expected.undecided.count(value)) continue;
    ++judged;
    const auto e = expected.volume_reports.find(value);
    const auto n = notified.find(uint32_t{value});
    EXPECT_EQ(e == expected.volume_reports.end() ? 0 : e->second,
              n == notified.end() ? 0 : n->second)
        << "volume report " << v << ": accepted by the receiving rules vs. notified";
  }
  // Frames below the stream's values that passed the checksum by chance (the
  // stream runs up to 255) are judged the same way.
  for (const auto& [value, count] : expected.volume_reports) {
    if (value < kFirstStreamValue) {
      EXPECT_EQ(count, notified[uint32_t{value}]) << "stray volume report " << int{value};
    }
  }

  EXPECT_GT(judged, kStreamValues * 9 / 10) << "too few frames could be judged";
  EXPECT_GT(c.fault_bit_errors + c.fault_dropped_bytes + c.fault_bad_checksums, 0u)
      << "the fault never struck";
  EXPECT_EQ(0u, c.bytes_lost_overrun);
  printf(
      "%s: %d reports judged, %zu undecided, %d intact MCU frames; faults: %llu bit errors, "
      "%llu bytes dropped, %llu checksums spoiled; MCU retransmissions %llu, given up %llu\n",
      GetParam().name, judged, expected.undecided.size(), expected.frames_intact,
      static_cast<unsigned long long>(c.fault_bit_errors),
      static_cast<unsigned long long>(c.fault_dropped_bytes),
      static_cast<unsigned long long>(c.fault_bad_checksums),
      static_cast<unsigned long long>(c.mcu_retransmissions),
      static_cast<unsigned long long>(c.mcu_frames_unacked));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultyLine,
                         ::testing::Values(LineFault{"BitErrors", BitErrors()},
                                           LineFault{"DroppedBytes", DroppedBytes()},
                                           LineFault{"BadChecksums", BadChecksums()}),
                         [](const ::testing::TestParamInfo<LineFault>& info) {
                           return std::string(info.param.name);
                         });

// An MCU that never acknowledges: each frame goes out six times, then the
// next one follows; clients are refused at once when the ring is full, never
// kept waiting; with acknowledgements back the queue drains and the link
// works.
TEST(SilentMcu, FramesAreRetriedThenDroppedAndClientsNeverWait) {
  QueueProbe::Reset();
  SimLink link;
  sim::SimOptions options = QuietMcu();
  options.faults.no_ack = true;  // from the start, so no frame of the test is acknowledged
  ASSERT_TRUE(link.Start(options));
  const uint64_t withheld_before = link.Sim().Counters().fault_acks_withheld;

  ASSERT_EQ(1, Aud_SetTreble(3));
  ASSERT_EQ(1, Aud_SetMid(4));
  {
    // Enough calls to fill the ring while the first frame waits.
    CallingClient client(std::chrono::microseconds(200), false);
    ASSERT_TRUE(link.WaitSim(
        [&](const sim::SimObservation& o) {
          return o.counters.fault_acks_withheld >= withheld_before + 7;
        },
        seconds(10)))
        << "the second entry never followed the first one's retries";
    client.Stop();
    EXPECT_LT(client.LongestCallUs(), kStuckUs);
    EXPECT_GT(client.Calls(), 1000u);
    EXPECT_GT(QueueProbe::Refused(), 0u) << "the ring never filled: nothing was refused";
  }

  ASSERT_TRUE(link.Sim().SetFaults(sim::FaultOptions{}));
  NotificationLog log(link.Window());
  EXPECT_TRUE(BassRoundTrip(log, 6)) << "once the MCU acknowledged again";
  link.Stop();

  // On the wire: the treble entry six times in a row, then the middle one.
  const std::vector<WireUnit> frames = ValidHostFrames(link.Units());
  const Bytes treble = Frame({0x85, 0x80, 0x01, 0x02, 0x03});
  const Bytes middle = Frame({0x85, 0x80, 0x01, 0x03, 0x04});
  size_t first = 0;
  while (first < frames.size() && frames[first].bytes != treble) ++first;
  ASSERT_LT(first + 6, frames.size()) << "the treble frame was not sent six times";
  for (size_t i = first; i < first + 6; ++i) {
    EXPECT_EQ(Hex(treble), Hex(frames[i].bytes)) << "transmission " << i - first + 1;
    if (i > first) {
      EXPECT_GE(frames[i].time_us - frames[i - 1].time_us, 100'000);
    }
  }
  EXPECT_EQ(Hex(middle), Hex(frames[first + 6].bytes));
}

// A repeated TAVIK_init while the MCU withholds its acknowledgements and the
// ring is full: the restart notice is refused, so no new initialisation
// report will come, and the MCU is still reported initialised.
TEST(SilentMcu, ARefusedRestartNoticeLeavesTheInitialisedStateAsItWas) {
  SimLink link;
  ASSERT_TRUE(link.Start(QuietMcu()));
  ASSERT_EQ(1, Api_GetSysInitState());
  sim::FaultOptions silent;
  silent.no_ack = true;
  ASSERT_TRUE(link.Sim().SetFaults(silent));
  ASSERT_TRUE(link.Sim().WaitForRequests(seconds(5)));
  // The first entry on the line, where it stays for its retransmissions
  // (about a second): until then nothing leaves the ring.
  const uint64_t frames_before = link.Sim().Counters().host_frames;
  ASSERT_EQ(1, Radio_StorePreset(1));
  ASSERT_TRUE(link.WaitSim(
      [&](const sim::SimObservation& o) { return o.counters.host_frames > frames_before; },
      seconds(5)));
  // Five-byte entries, as large as the notice's: when one is refused, so is
  // the notice.
  int queued = 0;
  while (Radio_StorePreset(1) == 1) ASSERT_LT(++queued, 200) << "the ring never filled";
  const uint64_t refused_before = QueueProbe::Refused();
  EXPECT_EQ(0, TAVIK_init());
  ASSERT_EQ(refused_before + 1, QueueProbe::Refused()) << "the notice was not refused";
  EXPECT_EQ(1, Api_GetSysInitState());
  ASSERT_TRUE(link.Sim().SetFaults(sim::FaultOptions{}));
}

// The MCU goes away (its end of the pseudo-terminal closed) while a client
// calls: calls go on returning, TAVIK_uninit stops the link, and TAVIK_init
// on a new line starts it again, working.
TEST(VanishingMcu, CallsGoOnAndARestartOnANewLineWorks) {
  {
    SimLink link;
    ASSERT_TRUE(link.Start(QuietMcu()));
    CallingClient client(std::chrono::microseconds(500), false);
    ASSERT_TRUE(link.WaitSim(
        [](const sim::SimObservation& o) { return o.counters.host_frames >= 5; }, seconds(10)));
    ASSERT_TRUE(link.Sim().Disconnect());
    ASSERT_TRUE(
        link.WaitSim([](const sim::SimObservation& o) { return o.line_closed; }, seconds(5)));
    client.ResetLongest();
    const uint64_t calls_at_close = client.Calls();
    // Calls keep coming back while the line is gone.
    WithinOrAbort(seconds(10), "calls with the MCU gone", [&] {
      while (client.Calls() < calls_at_close + 500) std::this_thread::sleep_for(milliseconds(5));
    });
    client.Stop();
    EXPECT_LT(client.LongestCallUs(), kStuckUs);
    WithinOrAbort(seconds(10), "TAVIK_uninit with the MCU gone", [&] { link.Stop(); });
  }
  SimLink again;
  ASSERT_TRUE(again.Start(QuietMcu()));
  NotificationLog log(again.Window());
  EXPECT_TRUE(BassRoundTrip(log, -3)) << "after the restart";
}

}  // namespace
}  // namespace tavik::test

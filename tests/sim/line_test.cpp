// SPDX-License-Identifier: Apache-2.0
// The whole simulator through a real pseudo-terminal: acknowledgements,
// answers, boot, searches over time, faults and pacing.
#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "console.h"
#include "host_line.h"
#include "simulator.h"

namespace tavik::sim {
namespace {

using std::chrono::milliseconds;
using test::Bytes;
using test::Clock;
using test::Frame;
using test::Hex;
using test::HostLine;
using test::LineEvent;

// Runs the simulator against a real host-side line and checks both what arrives there and what the
// simulator counted. Tests take their options from Quiet, let Start open the line and wait until
// the simulator has seen it open, then write bytes and read events. Tests of booting, reopening
// and disconnecting build their own HostLine, because the moment of opening matters there. One
// volume frame serves as the usual stimulus; the default volume is 20 as well, so it is the report
// frame that shows the setting was acted on.
const Bytes kVolume20 = {0x22, 0x05, 0x85, 0x80, 0x01, 0x00, 0x14, 0xE1};
// The report expected for kVolume20, checksum included: 05 02 F0 03 00 14 F2 adds up to 0x200, so
// the low eight bits are 0.
const Bytes kVolume20Update = {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0xF2};

// A simulator that sends nothing by itself: no boot report, no RDS, no
// periodic readings.
SimOptions Quiet() {
  // The quality period of ten minutes is far longer than these tests run, so exact counts of
  // frames and bytes are not disturbed by periodic reports.
  SimOptions o;
  o.boot = BootTrigger::kManual;
  o.rds = false;
  o.quality_period_ms = 600'000;
  o.clock = 1356093000;
  return o;
}

class LineTest : public ::testing::Test {
 protected:
  // Waits for slave_open because the simulator notices the opening in its own time; a test that
  // wrote or injected earlier could run before the simulator regards the line as open. The ASSERT
  // macros only leave this function, not the test that called it.
  void Start(const SimOptions& o) {
    std::string path = sim.Start(o);
    ASSERT_FALSE(path.empty()) << sim.Error();
    host = std::make_unique<HostLine>(path);
    ASSERT_TRUE(host->Ok());
    ASSERT_TRUE(
        sim.WaitUntil([](const SimObservation& s) { return s.slave_open; }, milliseconds(2000)));
  }
  // Polls through WaitUntil instead of reading the counters once, since the simulator works
  // concurrently with the test. It does not read the host's line, so bytes sent meanwhile stay
  // unread until a HostLine call fetches them.
  bool WaitCounters(const std::function<bool(const LinkCounters&)>& done, int ms = 2000) {
    return sim.WaitUntil([&](const SimObservation& s) { return done(s.counters); },
                         milliseconds(ms));
  }
  // Acknowledgements are single bytes outside frames, so a 0x5C inside a frame is not counted.
  static size_t CountLoose(const std::vector<LineEvent>& events, uint8_t b) {
    size_t n = 0;
    for (const auto& e : events) n += (!e.frame && e.byte == b) ? 1 : 0;
    return n;
  }

  McuSimulator sim;
  // Declared after sim and so destroyed first: the host's end closes while the simulator still
  // exists.
  std::unique_ptr<HostLine> host;
};

// Checks the order on the line: the acknowledgement byte comes first, then the report frame. The
// final 0x5C is written by hand, as auto-acknowledgement is off, and must be matched to the
// pending report.
TEST_F(LineTest, VolumeSettingIsAcknowledgedThenReportedBack) {
  Start(Quiet());
  auto sent = Clock::now();
  host->Write(kVolume20);
  LineEvent e;
  ASSERT_TRUE(host->Next(&e, milliseconds(1000)));
  EXPECT_FALSE(e.frame);
  EXPECT_EQ(e.byte, 0x5C);
  // Prompt: well inside the host's 170 ms retransmission time.
  EXPECT_LT(e.when - sent, milliseconds(100));
  ASSERT_TRUE(host->Next(&e, milliseconds(1000)));
  EXPECT_EQ(Hex(e.raw), Hex(kVolume20Update));
  host->Write({0x5C});
  EXPECT_TRUE(WaitCounters([](const LinkCounters& c) { return c.host_acks_5c == 1; }));
  EXPECT_EQ(sim.State().volume, 20);
}

TEST_F(LineTest, FrameWithBadChecksumIsNotAcknowledged) {
  Start(Quiet());
  Bytes bad = kVolume20;
  // The right checksum is E1; with E2 the sum comes to 1 instead of 0.
  bad.back() = 0xE2;
  host->Write(bad);
  host->Write(Frame({0x82, 0xF0, 0x26}));  // a valid frame right after it
  auto events = host->Collect(milliseconds(400));
  // The single 0x5C belongs to the second frame, which also shows that the receiver finds the next
  // start byte after a rejected frame.
  EXPECT_EQ(CountLoose(events, 0x5C), 1u);
  auto c = sim.Counters();
  EXPECT_EQ(c.host_bad_checksums, 1u);
  EXPECT_EQ(c.host_frames, 1u);
  EXPECT_EQ(sim.State().volume, 20);  // unchanged default, and no update was sent
  for (const auto& ev : events) EXPECT_FALSE(ev.frame) << Hex(ev.raw);
}

TEST_F(LineTest, BootStartsWhenTheHostOpensTheLineAndRunsInOrder) {
  // The line is opened by hand here, because the test must first see that the simulator does not
  // boot while nobody holds it.
  SimOptions o = Quiet();
  o.boot = BootTrigger::kSlaveOpen;
  o.boot_delay_ms = 20;
  std::string path = sim.Start(o);
  ASSERT_FALSE(path.empty());
  // Nobody holds the line: nothing happens.
  EXPECT_FALSE(sim.WaitUntil([](const SimObservation& s) { return s.booted; }, milliseconds(150)));
  HostLine line(path);
  ASSERT_TRUE(line.Ok());
  // Without acknowledgements the simulator would repeat frames, and the five collected would not
  // be five different ones.
  line.SetAutoAck(true);
  std::vector<Bytes> frames;
  LineEvent e;
  while (frames.size() < 5 && line.Next(&e, milliseconds(2000)))
    if (e.frame) frames.push_back(e.raw);
  ASSERT_EQ(frames.size(), 5u);
  // The MCU was running already: no power-up report, which would reset the
  // host's phase before the initialisation report.
  struct Want {
    const char* name;
    uint8_t id, group;
    size_t payload;
  } want[] = {{"system snapshot", 0, 0xF0, 41},
              {"radio snapshot", 0, 0x00, 56},
              {"audio-setting table", 7, 0xF0, 18},
              {"initialisation step", 6, 0xF0, 0},
              {"end of initialisation", 1, 0xF0, 0}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(want[i].name);
    const Bytes& f = frames[i];
    ASSERT_GE(f.size(), 5u);
    EXPECT_EQ(f[2], want[i].id);
    EXPECT_EQ(f[3], want[i].group);
    // Five bytes surround the payload: start, length, id, group and checksum. The system snapshot
    // with 41 payload bytes is thus 46 bytes long.
    EXPECT_EQ(f.size(), want[i].payload + 5);
  }
  EXPECT_TRUE(sim.WaitUntil(
      [](const SimObservation& s) { return s.counters.host_acks_5c >= 5 && s.booted; },
      milliseconds(1000)));
  EXPECT_EQ(sim.Counters().mcu_retransmissions, 0u);
}

TEST_F(LineTest, OtherBootTriggers) {
  struct Row {
    const char* name;
    BootTrigger trigger;
    bool write_first;  // the host sends a byte before the boot is expected
    int min_ms;        // boot not before this, from starting the simulator
  } rows[] = {{"first byte", BootTrigger::kFirstByte, true, 0},
              {"delay", BootTrigger::kDelay, false, 150}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    McuSimulator s;
    SimOptions o = Quiet();
    o.boot = r.trigger;
    o.boot_delay_ms = 150;
    // The delay counts from the start, so the time is taken before it: a
    // start that returns late on a busy machine leaves less of it to wait.
    const auto started = Clock::now();
    std::string path = s.Start(o);
    ASSERT_FALSE(path.empty());
    HostLine line(path);
    ASSERT_TRUE(line.Ok());
    if (r.write_first) {
      // Opening alone does not start it.
      EXPECT_FALSE(
          s.WaitUntil([](const SimObservation& x) { return x.booted; }, milliseconds(300)));
      line.Write({0x00});
    }
    Bytes m;
    ASSERT_TRUE(line.WaitFrame(nullptr, &m, milliseconds(2000)));
    EXPECT_EQ(Hex(Bytes(m.begin(), m.begin() + 2)), "00 F0");  // the system snapshot first
    EXPECT_GE(Clock::now() - started, milliseconds(r.min_ms));
  }
}

TEST_F(LineTest, LineFaultsHitTheHostsBytesToo) {
  SimOptions o = Quiet();
  o.faults.drop_rate = 1.0;
  Start(o);
  host->Write(kVolume20);
  // The volume frame is 8 bytes long and the quiet simulator has nothing to send, so exactly 8
  // dropped bytes means that the whole request was lost. They still count in bytes_in, which is
  // therefore taken before the fault is applied.
  ASSERT_TRUE(WaitCounters([](const LinkCounters& c) { return c.fault_dropped_bytes == 8; }));
  auto c = sim.Counters();
  EXPECT_EQ(c.host_frames, 0u);
  EXPECT_EQ(c.mcu_acks_sent, 0u);
  EXPECT_EQ(c.bytes_in, 8u);
}

TEST_F(LineTest, SearchRunsOverTimeAndEndsWithStatusZero) {
  SimOptions o = Quiet();
  o.search_step_ms = 2;
  Start(o);
  host->SetAutoAck(true);
  // The next station is at 10420, and in steps of 10 that makes 42 frequency reports, the first of
  // them 10010.
  host->SendFrame({0x82, 0x00, 0x01});  // seek up from 10000
  Bytes m;
  ASSERT_TRUE(host->WaitFrame([](const Bytes& b) { return test::IsItem(b, 0x00, 1); }, &m,
                              milliseconds(1000)));
  EXPECT_EQ(m[3], 2);  // searching up
  auto start = Clock::now();
  std::vector<int> freqs;
  for (;;) {
    // Both kinds of report are matched, as waiting for the status alone would drop the frequencies
    // that come before it. A time-out fails the assertion and leaves the test, which also ends the
    // endless loop.
    ASSERT_TRUE(host->WaitFrame(
        [](const Bytes& b) { return test::IsItem(b, 0x00, 0) || test::IsItem(b, 0x00, 1); }, &m,
        milliseconds(3000)));
    if (test::IsItem(m, 0x00, 1)) break;
    // The frequency comes high byte first after the preset number: 28 B4 is 40 * 256 + 180 =
    // 10420.
    freqs.push_back(m[4] << 8 | m[5]);
  }
  EXPECT_EQ(m[3], 0);  // the search is over
  ASSERT_EQ(freqs.size(), 42u);
  EXPECT_EQ(freqs.front(), 10010);
  EXPECT_EQ(freqs.back(), 10420);
  // 42 steps of at least 2 ms each.
  EXPECT_GE(Clock::now() - start, milliseconds(80));
}

// A search that steps faster than the line carries its reports: every
// report still reaches the host, in order, the end of the search included.
TEST_F(LineTest, FastSearchLosesNoReportToTheLine) {
  SimOptions o = Quiet();
  o.search_step_ms = 1;
  Start(o);
  host->SetAutoAck(true);
  host->SendFrame({0x85, 0x00, 0x05, 0x00, 0x00});  // band 0: 301 channels, 6500..7400
  host->SendFrame({0x82, 0x00, 0x03});              // AMS
  Bytes m;
  ASSERT_TRUE(host->WaitFrame(
      [](const Bytes& b) { return test::IsItem(b, 0x00, 1) && b.size() >= 4 && b[3] == 3; }, &m,
      milliseconds(2000)));
  std::vector<int> freqs;
  for (;;) {
    ASSERT_TRUE(host->WaitFrame(
        [](const Bytes& b) {
          return test::IsItem(b, 0x00, 0) || test::IsItem(b, 0x00, 1) || test::IsItem(b, 0x00, 4);
        },
        &m, milliseconds(3000)))
        << freqs.size() << " frequencies so far";
    if (!test::IsItem(m, 0x00, 0)) break;
    freqs.push_back(m[4] << 8 | m[5]);
  }
  EXPECT_TRUE(test::IsItem(m, 0x00, 4)) << Hex(m);  // the presets found
  ASSERT_EQ(freqs.size(), 301u);
  for (size_t i = 0; i < freqs.size(); ++i)
    ASSERT_EQ(freqs[i], 6500 + 3 * static_cast<int>(i)) << "report " << i;
  ASSERT_TRUE(host->WaitFrame([](const Bytes& b) { return test::IsItem(b, 0x00, 0); }, &m,
                              milliseconds(3000)));
  EXPECT_EQ(m[4] << 8 | m[5], 6620);  // the first station found
  ASSERT_TRUE(host->WaitFrame([](const Bytes& b) { return test::IsItem(b, 0x00, 1); }, &m,
                              milliseconds(3000)));
  EXPECT_EQ(m[3], 0);  // the search is over
  EXPECT_EQ(sim.Counters().mcu_messages_dropped, 0u);
}

TEST_F(LineTest, RepeatedFrameAfterALostAcknowledgementIsActedOnOnce) {
  SimOptions o = Quiet();
  o.faults.no_ack = true;
  Start(o);
  host->SetAutoAck(true);
  const auto sent = Clock::now();
  host->Write(kVolume20);  // its acknowledgement is lost
  ASSERT_TRUE(WaitCounters([](const LinkCounters& c) { return c.fault_acks_withheld == 1; }));
  ASSERT_TRUE(sim.SetFaults(FaultOptions{}));
  ASSERT_TRUE(sim.InjectKey(0));  // its frame shows that the fault is off
  Bytes m;
  ASSERT_TRUE(host->WaitFrame([](const Bytes& b) { return b.size() >= 2 && b[0] == 3; }, &m,
                              milliseconds(1000)));
  // The host sends the frame again 170 ms after the first time.
  const auto resend = sent + milliseconds(170);
  const auto now = Clock::now();
  host->Collect(now < resend ? std::chrono::duration_cast<milliseconds>(resend - now)
                             : milliseconds(0));
  host->Write(kVolume20);
  auto second = host->Collect(milliseconds(150));
  EXPECT_EQ(CountLoose(second, 0x5C), 1u);
  EXPECT_EQ(sim.State().settings_applied, 1u);
  EXPECT_EQ(sim.Counters().host_retransmissions, 1u);
  // Long after, the same frame is a new request.
  host->Collect(milliseconds(200));
  host->Write(kVolume20);
  EXPECT_TRUE(host->WaitFrame([](const Bytes& b) { return test::IsItem(b, 0xF0, 3); }, &m,
                              milliseconds(1000)));
  EXPECT_EQ(sim.State().settings_applied, 2u);
}

// An acknowledged frame is not sent again: the same frame after it, however
// soon, is a new request (a second step up).
TEST_F(LineTest, IdenticalFrameAfterAnAcknowledgedOneIsANewRequest) {
  for (int gap_ms : {50, 170}) {
    SCOPED_TRACE(gap_ms);
    Start(Quiet());
    host->SetAutoAck(true);
    host->Write(Frame({0x82, 0x00, 0x33}));  // manual step up
    auto first = host->Collect(milliseconds(gap_ms));
    EXPECT_EQ(CountLoose(first, 0x5C), 1u);
    host->Write(Frame({0x82, 0x00, 0x33}));
    host->Collect(milliseconds(100));
    EXPECT_EQ(sim.State().Frequency(), 10020);
    EXPECT_EQ(sim.Counters().host_retransmissions, 0u);
    host.reset();
    sim.Stop();
  }
}

TEST_F(LineTest, ReopeningTheLineBootsAgainUnlessBootOnce) {
  for (bool once : {false, true}) {
    SCOPED_TRACE(once ? "boot once" : "boot on each open");
    McuSimulator s;
    SimOptions o = Quiet();
    o.boot = BootTrigger::kSlaveOpen;
    o.boot_delay_ms = 10;
    o.reboot_on_reopen = !once;
    std::string path = s.Start(o);
    ASSERT_FALSE(path.empty());
    Bytes m;
    {
      HostLine line(path);
      line.SetAutoAck(true);
      // The two-byte message with id 1 reports the end of initialisation, so the first boot is
      // complete before the line is closed.
      ASSERT_TRUE(line.WaitFrame([](const Bytes& b) { return b.size() == 2 && b[0] == 1; }, &m,
                                 milliseconds(2000)));
    }
    // The simulator must have noticed the closing before the line is opened again, or it could
    // miss that there were two openings.
    ASSERT_TRUE(
        s.WaitUntil([](const SimObservation& x) { return !x.slave_open; }, milliseconds(1000)));
    HostLine again(path);
    again.SetAutoAck(true);
    // The boot-once case expects the wait to run out. Its 300 ms are ample against a boot delay of
    // 10 ms and keep the test short.
    bool booted_again = again.WaitFrame([](const Bytes& b) { return b.size() == 2 && b[0] == 1; },
                                        &m, milliseconds(once ? 300 : 2000));
    EXPECT_EQ(booted_again, !once);
    EXPECT_EQ(s.State().boots, once ? 1u : 2u);
  }
}

// Booting again when the host opens the line anew belongs to --boot=open:
// an MCU told to boot only on request, on the first byte or after a delay
// from the start does not boot because the host reopened its line.
TEST_F(LineTest, ReopeningTheLineDoesNotBootUnderTheOtherTriggers) {
  struct Row {
    const char* name;
    BootTrigger boot;
  } rows[] = {{"manual", BootTrigger::kManual},
              {"first byte", BootTrigger::kFirstByte},
              {"delay", BootTrigger::kDelay}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    McuSimulator s;
    SimOptions o = Quiet();
    o.boot = r.boot;
    o.boot_delay_ms = 10;
    std::string path = s.Start(o);
    ASSERT_FALSE(path.empty());
    const uint32_t boots = r.boot == BootTrigger::kManual ? 0u : 1u;
    {
      HostLine line(path);
      line.SetAutoAck(true);
      if (r.boot == BootTrigger::kFirstByte) line.Write({0x00});
      ASSERT_TRUE(
          s.WaitUntil([](const SimObservation& x) { return x.slave_open; }, milliseconds(2000)));
      if (boots) {
        ASSERT_TRUE(
            s.WaitUntil([](const SimObservation& x) { return x.booted; }, milliseconds(2000)));
      }
    }
    ASSERT_TRUE(
        s.WaitUntil([](const SimObservation& x) { return !x.slave_open; }, milliseconds(1000)));
    HostLine again(path);
    again.SetAutoAck(true);
    ASSERT_TRUE(
        s.WaitUntil([](const SimObservation& x) { return x.slave_open; }, milliseconds(2000)));
    // A boot would be due 10 ms after the open; its frames come at once.
    auto events = again.Collect(milliseconds(300));
    size_t frames = 0;
    for (const auto& e : events) frames += e.frame ? 1 : 0;
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(s.State().boots, boots);
  }
}

// Acknowledges by hand to cover three cases in turn: a byte with nothing pending, the wrong byte
// for a key event, and the right one. With one retry allowed, the 0x51 has to arrive within 100 ms
// of the repeat, or the frame would be given up.
TEST_F(LineTest, HostAcknowledgementsAreChecked) {
  SimOptions o = Quiet();
  o.ack_timeout_ms = 100;
  o.retries = 1;
  Start(o);
  host->Write({0x5C});  // nothing is pending
  ASSERT_TRUE(WaitCounters([](const LinkCounters& c) { return c.host_acks_unexpected == 1; }));

  ASSERT_TRUE(sim.InjectKey(3));
  Bytes m;
  ASSERT_TRUE(host->WaitFrame(nullptr, &m, milliseconds(1000)));
  EXPECT_EQ(Hex(m), "03 F0 03");
  host->Write({0x5C});  // a key event wants 0x51
  ASSERT_TRUE(WaitCounters([](const LinkCounters& c) { return c.host_acks_wrong == 1; }));
  // Not taken as an acknowledgement: the key event comes again.
  ASSERT_TRUE(host->WaitFrame(nullptr, &m, milliseconds(1000)));
  EXPECT_EQ(Hex(m), "03 F0 03");
  host->Write({0x51});
  ASSERT_TRUE(WaitCounters([](const LinkCounters& c) { return c.host_acks_51 == 1; }));
  auto c = sim.Counters();
  EXPECT_EQ(c.mcu_retransmissions, 1u);
  EXPECT_EQ(c.mcu_frames_unacked, 0u);
}

TEST_F(LineTest, UnacknowledgedFrameIsSentAgainThenGivenUp) {
  SimOptions o = Quiet();
  o.ack_timeout_ms = 60;
  o.retries = 2;
  Start(o);
  host->Write(kVolume20);
  // Three transmissions of 60 ms each pass before the frame is given up. The copies wait in the
  // terminal's buffer until Collect reads them.
  ASSERT_TRUE(WaitCounters([](const LinkCounters& c) { return c.mcu_frames_unacked == 1; }));
  auto events = host->Collect(milliseconds(100));
  (void)events;
  size_t copies = 0;
  const Bytes& all = host->AllBytes();
  // Compares at each offset of the raw bytes, so the count does not depend on how the parser split
  // them. Adding to i, not subtracting from the size, avoids unsigned wrap-around when fewer than
  // 8 bytes have arrived.
  for (size_t i = 0; i + kVolume20Update.size() <= all.size(); ++i)
    copies += std::equal(kVolume20Update.begin(), kVolume20Update.end(), all.begin() + i) ? 1 : 0;
  EXPECT_EQ(copies, 3u);  // first transmission and two retransmissions
  EXPECT_EQ(sim.Counters().mcu_retransmissions, 2u);
}

TEST_F(LineTest, NoAckFaultWithholdsAcknowledgements) {
  SimOptions o = Quiet();
  o.faults.no_ack = true;
  Start(o);
  host->SetAutoAck(true);
  host->Write(kVolume20);
  auto events = host->Collect(milliseconds(250));
  EXPECT_EQ(CountLoose(events, 0x5C), 0u);
  bool update = false;
  // A loose byte has a raw of length one and cannot equal the eight-byte update, so e.frame need
  // not be tested.
  for (const auto& e : events) update = update || e.raw == kVolume20Update;
  EXPECT_TRUE(update);  // the MCU still acts on it
  EXPECT_EQ(sim.Counters().fault_acks_withheld, 1u);
}

TEST_F(LineTest, LateAckFaultDelaysTheAcknowledgement) {
  SimOptions o = Quiet();
  o.faults.late_ack_ms = 120;
  Start(o);
  auto sent = Clock::now();
  host->Write(kVolume20);
  LineEvent e;
  bool acked = false;
  while (!acked && host->Next(&e, milliseconds(1000))) acked = !e.frame && e.byte == 0x5C;
  ASSERT_TRUE(acked);
  EXPECT_GE(e.when - sent, milliseconds(115));
  EXPECT_LT(e.when - sent, milliseconds(600));
}

// However many host frames wait for their late acknowledgement, none is
// acknowledged on time.
TEST_F(LineTest, LateAckFaultHoldsBackEveryAcknowledgement) {
  SimOptions o = Quiet();
  o.faults.late_ack_ms = 5000;
  Start(o);
  host->SetAutoAck(true);
  const auto sent = Clock::now();
  for (int v = 0; v < 40; ++v) host->SendFrame({0x85, 0x80, 0x01, 0x00, static_cast<uint8_t>(v)});
  ASSERT_TRUE(WaitCounters([](const LinkCounters& c) { return c.host_frames == 40; }));
  size_t early = 0;
  for (const auto& e : host->Collect(milliseconds(500)))
    early += (!e.frame && e.byte == 0x5C && e.when - sent < milliseconds(4900)) ? 1 : 0;
  EXPECT_EQ(early, 0u);
  EXPECT_EQ(sim.Counters().mcu_acks_sent, 0u);
}

TEST_F(LineTest, BadChecksumFaultSpoilsEveryFrame) {
  SimOptions o = Quiet();
  o.faults.bad_checksum_rate = 1.0;
  o.retries = 1;
  o.ack_timeout_ms = 50;
  Start(o);
  // Auto-acknowledgement answers valid frames only, so the spoiled update stays unacknowledged and
  // is repeated once after 50 ms.
  host->SetAutoAck(true);
  host->Write(kVolume20);
  auto events = host->Collect(milliseconds(300));
  size_t bad = 0, good = 0;
  for (const auto& e : events) {
    if (e.frame) ++(e.bad ? bad : good);
  }
  EXPECT_EQ(good, 0u);
  EXPECT_EQ(bad, 2u);  // the update and its one retransmission
  EXPECT_EQ(sim.Counters().fault_bad_checksums, 2u);
  EXPECT_EQ(CountLoose(events, 0x5C), 1u);  // the MCU's own acknowledgement is a byte, not a frame
}

TEST_F(LineTest, DroppedBytesFaultLosesOutput) {
  SimOptions o = Quiet();
  o.faults.drop_rate = 1.0;
  o.faults.rx_line_faults = false;
  o.retries = 0;
  Start(o);
  host->Write(kVolume20);
  // Nine bytes are the acknowledgement and the eight of the update. With no retries, nothing
  // follows them.
  ASSERT_TRUE(WaitCounters([](const LinkCounters& c) { return c.fault_dropped_bytes >= 9; }));
  host->Collect(milliseconds(50));
  EXPECT_TRUE(host->AllBytes().empty()) << Hex(host->AllBytes());
  EXPECT_EQ(sim.State().volume, 20);
  EXPECT_EQ(sim.Counters().host_frames, 1u);  // the host's direction is untouched
}

TEST_F(LineTest, BitErrorFaultFlipsExactlyTheCountedBits) {
  SimOptions o = Quiet();
  o.faults.bit_error_rate = 0.1;
  o.faults.rx_line_faults = false;
  Start(o);
  // Zeros make the faults countable: each 1 that arrives is one flipped bit. The raw bytes are
  // examined and not the events, because flips could produce a start byte and draw the parser into
  // a frame.
  Bytes zeros(100, 0x00);
  ASSERT_TRUE(sim.SendRaw(zeros.data(), zeros.size()));
  ASSERT_TRUE(WaitCounters([](const LinkCounters& c) { return c.bytes_out == 100; }));
  host->Collect(milliseconds(30));
  ASSERT_EQ(host->AllBytes().size(), 100u);
  uint64_t ones = 0;
  for (uint8_t b : host->AllBytes()) ones += static_cast<uint64_t>(std::popcount(b));
  EXPECT_EQ(ones, sim.Counters().fault_bit_errors);
  EXPECT_GT(ones, 20u);  // 800 bits at 1 in 10: about 80
  EXPECT_LT(ones, 160u);
}

TEST_F(LineTest, DisconnectClosesTheLine) {
  struct Row {
    const char* name;
    bool by_option;
  } rows[] = {{"after a time", true}, {"on request", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    McuSimulator s;
    SimOptions o = Quiet();
    // Counting may begin before t0 is taken below, which is why the lower bound is 150 ms and not
    // 200.
    if (r.by_option) o.faults.disconnect_after_ms = 200;
    std::string path = s.Start(o);
    ASSERT_FALSE(path.empty());
    HostLine line(path);
    ASSERT_TRUE(line.Ok());
    if (!r.by_option) {
      ASSERT_TRUE(s.Disconnect());
    }
    auto t0 = Clock::now();
    LineEvent e;
    EXPECT_FALSE(line.Next(&e, milliseconds(2000)));
    // Next also returns false on a time-out, so this check tells a closed line from a silent one.
    EXPECT_TRUE(line.HungUp());
    if (r.by_option) {
      EXPECT_GE(Clock::now() - t0, milliseconds(150));
    }
    EXPECT_TRUE(
        s.WaitUntil([](const SimObservation& x) { return x.line_closed; }, milliseconds(1000)));
  }
}

TEST_F(LineTest, OutputIsPacedAtTheLineRate) {
  SimOptions o = Quiet();
  o.window = 0;  // back to back, no waiting for acknowledgements
  o.retries = 0;
  Start(o);
  Bytes big(100, 0x41);
  big[0] = 5;  // a message id the host ignores
  big[1] = 0x00;
  const int frames = 8;
  for (int i = 0; i < frames; ++i) ASSERT_TRUE(sim.SendMessage(big.data(), big.size()));
  // Framing adds start, length and checksum: 8 * 103 = 824 bytes.
  const size_t total = frames * (big.size() + 3);
  Clock::time_point first{}, last{};
  size_t got = 0;
  // Time the arrivals in small windows.
  while (got < total) {
    host->Collect(milliseconds(2));
    size_t before = got;
    got = host->AllBytes().size();
    if (before == 0 && got > 0) first = Clock::now();
    if (got > before) last = Clock::now();
    // Gives up after five seconds if bytes are missing. Until something has arrived, first is
    // still the clock's epoch, hence the test of got.
    if (Clock::now() - first > std::chrono::seconds(5) && got > 0) break;
  }
  ASSERT_EQ(got, total);
  // 10 bits a byte at 19200 bit/s.
  const double expected_ms = (total - 1) * 10.0 / 19200.0 * 1000.0;
  const double took_ms = std::chrono::duration<double, std::milli>(last - first).count();
  EXPECT_GE(took_ms, expected_ms * 0.9) << "faster than the line";
  EXPECT_LE(took_ms, expected_ms * 1.5 + 50) << "much slower than the line";
}

// "usb N" takes the whole word as the number, as --usb does: a word that is
// not one is refused and reports nothing (the next report is the next
// accepted state's).
TEST_F(LineTest, ConsoleUsbTakesTheWholeWordAsItsState) {
  Start(Quiet());
  host->SetAutoAck(true);
  FILE* sink = fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  const struct {
    const char* line;
    int state;  // reported, or -1 refused
  } rows[] = {{"usb 0x10", 16}, {"usb 5x", -1}, {"usb 1.5", -1}, {"usb 256", -1}, {"usb 7", 7}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    if (r.state < 0) {
      EXPECT_EQ(RunConsoleCommand(sim, r.line, sink), ConsoleResult::kError);
      continue;
    }
    ASSERT_EQ(RunConsoleCommand(sim, r.line, sink), ConsoleResult::kOk);
    Bytes m;
    ASSERT_TRUE(host->WaitFrame([](const Bytes& b) { return b.size() >= 2 && b[0] == 9; }, &m,
                                milliseconds(1000)));
    EXPECT_EQ(Hex(m), Hex({0x09, 0xF0, 0x01, static_cast<uint8_t>(r.state)}));
  }
  fclose(sink);
}

// "send" and "raw" longer than a frame can carry are refused as too long
// (not as a full request queue); the longest that fits goes on the line.
TEST_F(LineTest, ConsoleSendAndRawLongerThanAFrameAreRefusedAsSuch) {
  Start(Quiet());
  host->SetAutoAck(true);
  auto line = [](const char* cmd, size_t n, uint8_t first) {
    std::string s = cmd;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
      snprintf(b, sizeof b, " %02X", i == 0 ? first : i == 1 ? 0x00 : 0x41);
      s += b;
    }
    return s;
  };
  const struct {
    std::string line;
    bool ok;
  } rows[] = {
      {line("send", kMaxMcuMessage + 1, 0x05), false},
      {line("raw", kMaxFrame + 1, 0x41), false},
      {line("send", kMaxMcuMessage, 0x05), true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line.substr(0, 12));
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    const ConsoleResult result = RunConsoleCommand(sim, r.line, out);
    fclose(out);
    const std::string said(text, size);
    free(text);
    if (!r.ok) {
      EXPECT_EQ(result, ConsoleResult::kError);
      EXPECT_NE(said.find(": at most "), std::string::npos) << said;
      continue;
    }
    EXPECT_EQ(result, ConsoleResult::kOk) << said;
    Bytes m;
    ASSERT_TRUE(host->WaitFrame(nullptr, &m, milliseconds(1000)));
    EXPECT_EQ(m.size(), kMaxMcuMessage);
  }
}

// "state" and "counters" show what the commands before them did, also when
// the simulator thread has not yet come round to them.
TEST_F(LineTest, ConsoleStateShowsTheCommandsBeforeIt) {
  Start(Quiet());
  host->SetAutoAck(true);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const bool up = i % 2 == 1;
    FILE* sink = fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(RunConsoleCommand(sim, up ? "boot" : "powerdown", sink), ConsoleResult::kOk);
    fclose(sink);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(RunConsoleCommand(sim, "state", out), ConsoleResult::kOk);
    fclose(out);
    const std::string said(text, size);
    free(text);
    EXPECT_EQ(said.rfind(up ? "powered 1 " : "powered 0 ", 0), 0u) << said;
  }
}

TEST_F(LineTest, ConsoleCommandsDriveTheSimulator) {
  Start(Quiet());
  FILE* sink = fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(RunConsoleCommand(sim, "key mode", sink), ConsoleResult::kOk);
  Bytes m;
  ASSERT_TRUE(host->WaitFrame(nullptr, &m, milliseconds(1000)));
  EXPECT_EQ(Hex(m), "03 F0 03");
  host->Write({0x51});
  EXPECT_EQ(RunConsoleCommand(sim, "send 02 F0 03 00 19", sink), ConsoleResult::kOk);
  ASSERT_TRUE(host->WaitFrame(nullptr, &m, milliseconds(1000)));
  EXPECT_EQ(Hex(m), "02 F0 03 00 19");
  EXPECT_EQ(RunConsoleCommand(sim, "key nosuchkey", sink), ConsoleResult::kError);
  EXPECT_EQ(RunConsoleCommand(sim, "send zz", sink), ConsoleResult::kError);
  for (const char* bad : {"fault ber 2", "fault ber nan", "fault drop 1/nan", "fault late abc",
                          "fault late -5", "fault late 86400001"}) {
    EXPECT_EQ(RunConsoleCommand(sim, bad, sink), ConsoleResult::kError) << bad;
  }
  EXPECT_EQ(sim.Faults().late_ack_ms, 0);
  EXPECT_EQ(RunConsoleCommand(sim, "fault late 30", sink), ConsoleResult::kOk);
  EXPECT_EQ(sim.Faults().late_ack_ms, 30);
  EXPECT_EQ(RunConsoleCommand(sim, "fault noack on", sink), ConsoleResult::kOk);
  EXPECT_TRUE(sim.Faults().no_ack);
  EXPECT_EQ(RunConsoleCommand(sim, "quit", sink), ConsoleResult::kQuit);
  fclose(sink);
}

}  // namespace
}  // namespace tavik::sim

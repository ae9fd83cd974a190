// SPDX-License-Identifier: Apache-2.0
// The link's counters against scripted lines of the simulated MCU: each row
// plays one situation and checks what the driver counted (differences from
// the moment the link had settled after start-up), the diagnostics lines it
// wrote, and that its byte counts agree with what the simulator saw.
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "sim_link.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik::e2e {
namespace {

// The diagnostics channel's lines, with a wait for a number of them.
struct LogLines {
  std::mutex lock;
  std::condition_variable grew;
  std::vector<std::string> lines;
  static void Handle(const char* line, void* ctx) {
    auto* self = static_cast<LogLines*>(ctx);
    std::lock_guard<std::mutex> guard(self->lock);
    self->lines.emplace_back(line);
    self->grew.notify_all();
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  bool WaitCount(const std::string& prefix, size_t n, milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock);
    return grew.wait_for(guard, timeout, [&] {
      size_t k = 0;
      for (const auto& l : lines) k += l.rfind(prefix, 0) == 0;
      return k >= n;
    });
  }
};

tavik_link_stats Stats() {
  tavik_link_stats s{};
  EXPECT_EQ(tavik_get_link_stats(&s), 1);
  return s;
}

// Waits until the counters satisfy `done` (each change of them comes from
// the bus threads; the wait ends as soon as it is seen).
bool WaitStats(const std::function<bool(const tavik_link_stats&)>& done, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done(Stats())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

// Expected differences; -1: not checked by the row.
struct Deltas {
  long frames_sent = -1, retransmissions = -1, frames_abandoned = -1, acks_received = -1,
       acks_written = -1, frames_received = -1, bad_checksums = -1, partial_frames_abandoned = -1,
       queue_refusals = -1, notifications_lost = -1;
};

LogLines* g_log = nullptr;

// The line a start gives about the bus threads' scheduling.
std::string BusThreadsLine() {
  char how[160];
  platform::DescribeThreadPriority(platform::kPriorityHighest, how, sizeof how);
  return std::string("bus threads: ") + how;
}

class LinkStatsTest : public SimLink {
 protected:
  void SetUp() override {
    // Pinned bus threads say so in their start-up line; the rows here
    // expect the line of threads left unpinned, whatever the shell has set.
    if (const char* cpus = getenv("TAVIK_BUS_CPUS")) {
      saved_cpus = cpus;
      unsetenv("TAVIK_BUS_CPUS");
    }
    g_log = &log;
    tavik_set_log_handler(&LogLines::Handle, &log);
  }
  void TearDown() override {
    StopLink();
    tavik_set_log_handler(nullptr, nullptr);
    g_log = nullptr;
    if (!saved_cpus.empty()) setenv("TAVIK_BUS_CPUS", saved_cpus.c_str(), 1);
  }
  LogLines log;
  std::string saved_cpus;
};

// N host frames the MCU never acknowledges: each is written once, again 5
// times, then abandoned with one diagnostics line.
using Play = Deltas (*)(const tavik_link_stats& before, sim::McuSimulator& sim, long* refused);
Deltas NoAck(const tavik_link_stats&, sim::McuSimulator&, long*);
Deltas BadChecksum(const tavik_link_stats& before, sim::McuSimulator& sim, long*);
Deltas PartialFrame(const tavik_link_stats& before, sim::McuSimulator& sim, long*);
Deltas UnreadWindow(const tavik_link_stats& before, sim::McuSimulator& sim, long*);
Deltas FullQueue(const tavik_link_stats& before, sim::McuSimulator&, long*);

// Each row plays its situation and returns what it expects; `refused`
// counts the requests the API refused.
struct Row {
  const char* name;
  Play play;
  bool fast_reports;    // the MCU sends without waiting for acknowledgements
  bool mcu_never_acks;  // the MCU acknowledges no host frame, from its start
};

const Row kRows[] = {
    {"three frames without an acknowledgement", NoAck, false, true},
    {"a frame with a bad checksum", BadChecksum, false, false},
    {"a frame cut off by silence", PartialFrame, false, false},
    {"a client window nobody reads", UnreadWindow, true, false},
    // The first frame holds the line: the ring only fills.
    {"more requests than the send queue holds", FullQueue, false, true},
};

Deltas NoAck(const tavik_link_stats&, sim::McuSimulator&, long*) {
  EXPECT_EQ(Aud_SetVolume(11), 1);
  EXPECT_EQ(Aud_SetBass(2), 1);
  EXPECT_EQ(Aud_SetTreble(3), 1);
  EXPECT_TRUE(g_log->WaitCount("link: frame abandoned", 3, milliseconds(30000)));
  EXPECT_EQ(g_log->Count("link: frame abandoned after 5 retransmissions: 22 05 85 80 01 00 0B"),
            1u);
  Deltas d;
  d.frames_sent = 3;
  d.retransmissions = 15;
  d.frames_abandoned = 3;
  d.acks_received = 0;
  d.bad_checksums = 0;
  return d;
}

Deltas BadChecksum(const tavik_link_stats& before, sim::McuSimulator& sim, long*) {
  const uint8_t bad[] = {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x63, 0x00};
  EXPECT_TRUE(sim.SendRaw(bad, sizeof bad));
  const uint8_t good[] = {0x02, 0xF0, 0x03, 0x00, 0x21};
  EXPECT_TRUE(sim.SendMessage(good, sizeof good));
  EXPECT_TRUE(
      WaitStats([&](const tavik_link_stats& s) { return s.acks_written > before.acks_written; },
                milliseconds(15000)));
  Deltas d;
  d.bad_checksums = 1;
  d.frames_received = 1;
  d.acks_written = 1;
  d.frames_sent = 0;
  d.partial_frames_abandoned = 0;
  return d;
}

Deltas PartialFrame(const tavik_link_stats& before, sim::McuSimulator& sim, long*) {
  const uint8_t cut[] = {0x22, 0x05, 0x02, 0xF0};
  EXPECT_TRUE(sim.SendRaw(cut, sizeof cut));
  EXPECT_TRUE(WaitStats(
      [&](const tavik_link_stats& s) {
        return s.partial_frames_abandoned > before.partial_frames_abandoned;
      },
      milliseconds(15000)));
  const uint8_t good[] = {0x02, 0xF0, 0x03, 0x00, 0x22};
  EXPECT_TRUE(sim.SendMessage(good, sizeof good));
  EXPECT_TRUE(WaitStats(
      [&](const tavik_link_stats& s) { return s.frames_received > before.frames_received; },
      milliseconds(15000)));
  Deltas d;
  d.partial_frames_abandoned = 1;
  d.bad_checksums = 0;
  return d;
}

Deltas UnreadWindow(const tavik_link_stats& before, sim::McuSimulator& sim, long*) {
  // Every volume report (a new value each time) is one notification; the
  // window holds 1024. The reports go in portions the simulator's queue
  // takes, each portion seen arrive before the next.
  constexpr int kReports = 1024 + 9;
  constexpr int kPortion = 64;
  for (int sent = 0; sent < kReports;) {
    for (int i = 0; i < kPortion && sent < kReports; ++i, ++sent) {
      const uint8_t report[] = {0x02, 0xF0, 0x03, 0x00, static_cast<uint8_t>(sent % 2 ? 70 : 71)};
      EXPECT_TRUE(sim.SendMessage(report, sizeof report));
    }
    EXPECT_TRUE(WaitStats(
        [&](const tavik_link_stats& s) {
          return s.frames_received - before.frames_received >= static_cast<uint64_t>(sent);
        },
        milliseconds(15000)));
  }
  // A frame is counted as it is received, its notification posted after:
  // the last reports are dealt with once those the full window cannot take
  // have been counted lost.
  EXPECT_TRUE(WaitStats(
      [&](const tavik_link_stats& s) {
        return s.notifications_lost - before.notifications_lost >=
               static_cast<uint64_t>(kReports - 1024);
      },
      milliseconds(15000)));
  Deltas d;
  d.frames_received = kReports;
  d.notifications_lost = kReports - 1024;
  d.bad_checksums = 0;
  return d;
}

Deltas FullQueue(const tavik_link_stats& before, sim::McuSimulator&, long*) {
  EXPECT_EQ(Aud_SetVolume(1), 1);
  EXPECT_TRUE(
      WaitStats([&](const tavik_link_stats& s) { return s.frames_sent > before.frames_sent; },
                milliseconds(15000)));
  // A volume entry takes 7 bytes of the 512-byte ring (its length byte, 5
  // message bytes, the terminator), one byte of which stays free: 73 fit,
  // and each refused request returns 0.
  constexpr int kFit = 511 / 7;
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(Aud_SetVolume(static_cast<uint32_t>(i)), i < kFit ? 1 : 0) << "request " << i;
  Deltas d;
  d.queue_refusals = 100 - kFit;
  d.frames_sent = 1;
  return d;
}

class LinkStatsRows : public LinkStatsTest, public ::testing::WithParamInterface<Row> {};

TEST_P(LinkStatsRows, CountersMatchTheScriptedLine) {
  sim::SimOptions o = TestOptions();
  if (GetParam().fast_reports) {
    o.window = 0;    // no wait for the host's acknowledgement between reports
    o.baud = 38400;  // slower than the driver reads (50 bytes a tick): nothing overruns
    o.retries = 0;
    o.boot = sim::BootTrigger::kManual;  // an MCU that never boots sends nothing of its own
  }
  o.faults.no_ack = GetParam().mcu_never_acks;
  StartLink(o);
  const tavik_link_stats before = Stats();
  EXPECT_EQ(before.port_state, TAVIK_LINK_OPEN);
  long refused = 0;
  const Deltas d = GetParam().play(before, sim, &refused);
  if (d.notifications_lost >= 0) {
    // The window was left full: exactly its capacity is pending.
    size_t got = 0;
    tavik_msg m{};
    while (tavik_window_get_message(window->Handle(), &m, 0) == 1) ++got;
    EXPECT_EQ(got, 1024u);
  }
  const tavik_link_stats after = Stats();
  const auto check = [&](const char* what, long expected, uint64_t b, uint64_t a) {
    if (expected >= 0) {
      EXPECT_EQ(static_cast<long>(a - b), expected) << what;
    }
  };
  check("frames sent", d.frames_sent, before.frames_sent, after.frames_sent);
  check("retransmissions", d.retransmissions, before.retransmissions, after.retransmissions);
  check("frames abandoned", d.frames_abandoned, before.frames_abandoned, after.frames_abandoned);
  check("acks received", d.acks_received, before.acks_received, after.acks_received);
  check("acks written", d.acks_written, before.acks_written, after.acks_written);
  check("frames received", d.frames_received, before.frames_received, after.frames_received);
  check("bad checksums", d.bad_checksums, before.bad_checksums, after.bad_checksums);
  check("partial frames", d.partial_frames_abandoned, before.partial_frames_abandoned,
        after.partial_frames_abandoned);
  check("queue refusals", d.queue_refusals, before.queue_refusals, after.queue_refusals);
  check("notifications lost", d.notifications_lost, before.notifications_lost,
        after.notifications_lost);
  EXPECT_EQ(after.port_state, TAVIK_LINK_OPEN);
}

INSTANTIATE_TEST_SUITE_P(Lines, LinkStatsRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace
}  // namespace tavik::e2e

namespace tavik::e2e {
namespace {

// Every byte the driver counted is one the simulator saw, both ways.
TEST_F(LinkStatsTest, ByteCountsAgreeWithTheSimulator) {
  StartLink();
  ASSERT_EQ(Aud_SetVolume(42), 1);
  ASSERT_TRUE(WaitFor("UWM_AUD_VOL", [] { return Aud_GetVolume() == 42; }));
  Settle();
  // The simulator counts a unit when it starts on the line, the driver when
  // it has read it: they agree once the line is quiet.
  tavik_link_stats s{};
  sim::LinkCounters c{};
  const bool agree = WaitStats(
      [&](const tavik_link_stats& now) {
        s = now;
        c = sim.Counters();
        return s.bytes_read == c.bytes_out - c.bytes_lost_overrun &&
               s.bytes_written == c.bytes_in &&
               s.frames_received == c.mcu_frames + c.mcu_retransmissions &&
               s.acks_received == c.mcu_acks_sent && s.frames_sent == c.host_frames;
      },
      milliseconds(15000));
  EXPECT_TRUE(agree) << "read " << s.bytes_read << " of " << c.bytes_out << ", wrote "
                     << s.bytes_written << " of " << c.bytes_in << ", frames in "
                     << s.frames_received << " of " << c.mcu_frames << "+" << c.mcu_retransmissions
                     << ", acks in " << s.acks_received << " of " << c.mcu_acks_sent
                     << ", frames out " << s.frames_sent << " of " << c.host_frames;
  EXPECT_GT(s.frames_sent, 0u);
  EXPECT_NE(s.last_frame_sent_ms, 0u);
  EXPECT_NE(s.last_frame_received_ms, 0u);
  // A healthy session says only that the port opened, and at the start which
  // scheduling the bus threads took.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"link: port open", BusThreadsLine()}));
}

// A device that does not exist: the start goes on, the state says why, and
// one diagnostics line gives the system's reason.
TEST_F(LinkStatsTest, AMissingDeviceIsNeverOpenedWithOneLineSayingWhy) {
  ASSERT_EQ(tavik_map_device("COM1:", (root.Path() + "/no-such-tty").c_str()), 1);
  window = std::make_unique<test::ClientWindow>();
  Api_SetHwnd(window->Handle());
  ASSERT_EQ(TAVIK_init(), 1);
  started = true;
  const tavik_link_stats s = Stats();
  EXPECT_EQ(s.port_state, TAVIK_LINK_NEVER_OPENED);
  EXPECT_EQ(s.last_error, 2u);  // file not found
  EXPECT_STREQ(tavik_error_text(s.last_error), "No such file or directory");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "link: cannot open COM1: No such file or directory (error 2)");
  EXPECT_EQ(log.lines[1], BusThreadsLine());  // the start's own line
}

}  // namespace
}  // namespace tavik::e2e

namespace tavik::e2e {
namespace {

// A device that goes and comes back at the same path (a link named by
// TAVIK_COM1, to one simulated MCU's line, then to another's): the state
// goes open, lost (with the failure's code), reopened, one diagnostics line
// each, and the counters go on counting across it.
TEST_F(LinkStatsTest, ADeviceThatGoesAndComesBackIsLostThenReopened) {
  const std::string link = root.Path() + "/ttyUSB0";
  sim::McuSimulator first;
  const std::string first_path = first.Start(TestOptions());
  ASSERT_FALSE(first_path.empty()) << first.Error();
  ASSERT_EQ(symlink(first_path.c_str(), link.c_str()), 0);
  ASSERT_EQ(tavik_map_device("COM1:", link.c_str()), 1);
  window = std::make_unique<test::ClientWindow>();
  Api_SetHwnd(window->Handle());
  ASSERT_EQ(TAVIK_init(), 1);
  started = true;
  ASSERT_TRUE(WaitFor("UWM_SYS_INIT_END"));
  const tavik_link_stats open = Stats();
  EXPECT_EQ(open.port_state, TAVIK_LINK_OPEN);
  EXPECT_EQ(open.last_error, 0u);

  // Unplugged: the node goes and the line hangs up.
  ASSERT_EQ(unlink(link.c_str()), 0);
  first.Stop();
  ASSERT_TRUE(log.WaitCount("link: port lost", 1, milliseconds(15000)));
  const tavik_link_stats lost = Stats();
  EXPECT_EQ(lost.port_state, TAVIK_LINK_LOST);
  EXPECT_NE(lost.last_error, 0u);

  // Plugged back: another MCU at the same path boots when the host opens it.
  sim::McuSimulator second;
  const std::string second_path = second.Start(TestOptions());
  ASSERT_FALSE(second_path.empty()) << second.Error();
  ASSERT_EQ(symlink(second_path.c_str(), link.c_str()), 0);
  ASSERT_TRUE(log.WaitCount("link: port reopened", 1, milliseconds(15000)));
  ASSERT_TRUE(WaitFor("UWM_SYS_INIT_END", milliseconds(15000)));
  ASSERT_EQ(Aud_SetVolume(35), 1);
  ASSERT_TRUE(WaitFor("UWM_AUD_VOL", [] { return Aud_GetVolume() == 35; }));
  const tavik_link_stats back = Stats();
  EXPECT_EQ(back.port_state, TAVIK_LINK_REOPENED);
  EXPECT_EQ(back.last_error, lost.last_error);  // the last failure's reason stays
  EXPECT_GT(back.frames_received, lost.frames_received);
  EXPECT_GT(back.frames_sent, lost.frames_sent);
  EXPECT_GT(back.bytes_read, lost.bytes_read);
  EXPECT_EQ(log.Count("link: port lost"), 1u);
  EXPECT_EQ(log.Count("link: port reopened"), 1u);

  TAVIK_uninit();
  started = false;
  second.Stop();
  unlink(link.c_str());
}

}  // namespace
}  // namespace tavik::e2e

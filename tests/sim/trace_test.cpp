// SPDX-License-Identifier: Apache-2.0
// The wire trace: its line format, its round trip through the reader, and
// the replay of a recorded trace against a host.
#include "trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "host_line.h"
#include "link.h"
#include "simulator.h"
#include "trace_ring.h"

namespace tavik::sim {
namespace {

using std::chrono::milliseconds;
using test::Bytes;
using test::Clock;
using test::Hex;
using test::HostLine;
using test::LineEvent;

// Exercises the wire trace at three levels: parsing single lines, writing records to a file and
// reading them back, and recording a simulator session that a second simulator then plays to a
// fresh host. The session test depends on its order: the first run must have stopped before its
// trace is read, and that same file then feeds both LoadReplay and the second simulator. Drive
// plays the host in both runs, so the two lists of received frames can be compared byte for byte.
// The link test needs neither file nor terminal, as it passes in its own times and reads the trace
// from a ring in memory.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so the template must be a writable array. On failure the
    // path stays empty, which the destructor takes as nothing to remove.
    char tmpl[] = "/tmp/tavik-sim-trace-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(SimTrace, ParsesLinesOfEachKind) {
  struct Row {
    const char* line;
    bool ok;
    TraceDir dir;
    // Microseconds, so 12.5 in the line is 12500000 here and 0.000521 is 521.
    Micros time;
    const char* bytes;
    const char* words;
  } rows[] = {
      {"     1.250000 \xE2\x86\x92 22 05 85 80 01 00 14 E1 : setting: volume 20", true,
       TraceDir::kHostToMcu, 1250000, "22 05 85 80 01 00 14 E1", "setting: volume 20"},
      {"0.000521 \xE2\x86\x90 5C : ack", true, TraceDir::kMcuToHost, 521, "5C", "ack"},
      {"12.5 <- 22 00 00", true, TraceDir::kMcuToHost, 12500000, "22 00 00", ""},
      {"3 -> 5c : ack of 1 frame", true, TraceDir::kHostToMcu, 3000000, "5C", "ack of 1 frame"},
      {"     0.100000 ! power up", true, TraceDir::kNote, 100000, "", "power up"},
      {"# a comment", false, TraceDir::kNote, 0, "", ""},
      {"", false, TraceDir::kNote, 0, "", ""},
      {"1.0 ? 22 00 00", false, TraceDir::kNote, 0, "", ""},
      {"1.0 -> 2 00 00", false, TraceDir::kNote, 0, "", ""},
      {"1.0 -> 22 0G", false, TraceDir::kNote, 0, "", ""},
      {"1.0 -> : nothing", false, TraceDir::kNote, 0, "", ""},
      // Seconds from 10^9 on are not a session's time (the schedule would overflow).
      {"999999999.5 <- 22 00 00", true, TraceDir::kMcuToHost, 999999999500000, "22 00 00", ""},
      {"1000000000 <- 22 00 00", false, TraceDir::kNote, 0, "", ""},
      {"99999999999999999999.5 <- 22 00 00", false, TraceDir::kNote, 0, "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    TraceRecord rec;
    ASSERT_EQ(ParseTraceLine(r.line, &rec), r.ok);
    // For a refused line the remaining columns of the row are only fillers and are not compared.
    if (!r.ok) continue;
    EXPECT_EQ(rec.dir, r.dir);
    EXPECT_EQ(rec.time, r.time);
    // Hex prints upper case, so a line written with 5c is expected back as 5C.
    EXPECT_EQ(Hex(Bytes(rec.bytes, rec.bytes + rec.n)), r.bytes);
    EXPECT_EQ(rec.words, r.words);
  }
}

TEST(SimTrace, WrittenLinesReadBackExactly) {
  TempDir dir;
  const std::string file = dir.File("t.trace");
  {
    // The writer lives in a block of its own so that it is destroyed before the file is read;
    // nothing here flushes or closes it explicitly.
    TraceWriter w;
    ASSERT_TRUE(w.Open(file));
    const uint8_t a[] = {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0xF2};
    const uint8_t b[] = {0x5C};
    w.Bytes(1234567, TraceDir::kMcuToHost, a, sizeof a, "item update: volume 20");
    // 7000.000001 seconds: too many microseconds for 32 bits, and the final 1 is lost if the time
    // is rounded on its way through the text.
    w.Bytes(7000000001, TraceDir::kHostToMcu, b, sizeof b, "ack of 1 frame");
    w.Note(7000000002, "host closed the line");
  }
  std::ifstream in(file);
  std::string line;
  std::vector<TraceRecord> recs;
  while (std::getline(in, line)) {
    TraceRecord r;
    if (ParseTraceLine(line.c_str(), &r)) recs.push_back(r);
  }
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].time, 1234567);
  EXPECT_EQ(recs[0].dir, TraceDir::kMcuToHost);
  EXPECT_EQ(Hex(Bytes(recs[0].bytes, recs[0].bytes + recs[0].n)), "22 05 02 F0 03 00 14 F2");
  EXPECT_EQ(recs[0].words, "item update: volume 20");
  EXPECT_EQ(recs[1].time, 7000000001);
  EXPECT_EQ(recs[1].dir, TraceDir::kHostToMcu);
  EXPECT_EQ(recs[2].dir, TraceDir::kNote);
  EXPECT_EQ(recs[2].words, "host closed the line");
}

// Records a short session (boot, a volume setting, a key event) and
// returns the frames the host received, with their arrival times. A replay
// (`want` > 0) runs until that many frames arrived and the simulator saw
// the last one acknowledged.
struct Received {
  std::vector<Bytes> frames;
  std::vector<Clock::time_point> when;
};

// With `want` at 0 this is the recording run, which steers the session itself; otherwise it only
// listens and counts. Failed expectations do not end it, so callers check the frame count before
// using the result.
Received Drive(McuSimulator& sim, const SimOptions& o, size_t want) {
  Received r;
  std::string path = sim.Start(o);
  EXPECT_FALSE(path.empty()) << sim.Error();
  HostLine host(path);
  EXPECT_TRUE(host.Ok());
  host.SetAutoAck(true);
  // Keeps each frame it reads, then asks `last` whether to stop, so the next call carries on where
  // this one ended. The 5 s limit is per event, not for the whole wait; running out gives false.
  auto take = [&](const std::function<bool(const Bytes&)>& last) {
    LineEvent e;
    while (host.Next(&e, milliseconds(5000))) {
      if (!e.frame) continue;
      r.frames.push_back(e.raw);
      r.when.push_back(e.when);
      if (last(e.message)) return true;
    }
    return false;
  };
  if (want == 0) {
    // After the boot sequence, the host sets the volume.
    EXPECT_TRUE(take([](const Bytes& m) { return m.size() == 2 && m[0] == 1; }));
    // The last byte, 0x19, is volume 25, the number the session test looks for in the trace's
    // words.
    host.SendFrame({0x85, 0x80, 0x01, 0x00, 0x19});
    EXPECT_TRUE(take([](const Bytes& m) { return m == Bytes{0x02, 0xF0, 0x03, 0x00, 0x19}; }));
    EXPECT_TRUE(sim.InjectKey(9));
    EXPECT_TRUE(take([](const Bytes& m) { return m == Bytes{0x03, 0xF0, 0x09}; }));
  } else {
    // The frame is stored before this check runs, so the count already includes it.
    EXPECT_TRUE(take([&](const Bytes&) { return r.frames.size() == want; }));
    // The last frame reaches the host before its acknowledgement gets back; stopping in between
    // could leave that frame counted as unacknowledged.
    EXPECT_TRUE(
        sim.WaitUntil([](const SimObservation& s) { return s.replay_done; }, milliseconds(5000)));
  }
  sim.Stop();
  return r;
}

TEST(SimTrace, SessionTraceRoundTripsThroughReplay) {
  TempDir dir;
  const std::string file = dir.File("session.trace");
  SimOptions o;
  o.boot_delay_ms = 10;
  o.clock = 1356093000;
  // Ten minutes, far longer than the session lasts.
  o.quality_period_ms = 600'000;
  o.rds = false;
  o.trace_path = file;
  McuSimulator first;
  Received recorded = Drive(first, o, 0);
  ASSERT_GE(recorded.frames.size(), 8u);

  // The trace holds every frame the host received, in order, described.
  std::ifstream in(file);
  std::string line;
  std::vector<Bytes> traced;
  bool saw_setting = false, saw_update = false;
  while (std::getline(in, line)) {
    TraceRecord r;
    if (!ParseTraceLine(line.c_str(), &r)) continue;
    // Single-byte lines such as the 5C acknowledgement are left out, because the host's list holds
    // frames only.
    if (r.dir == TraceDir::kMcuToHost && r.n > 1) traced.emplace_back(r.bytes, r.bytes + r.n);
    saw_setting = saw_setting || (r.dir == TraceDir::kHostToMcu && r.words == "setting: volume 25");
    saw_update =
        saw_update || (r.dir == TraceDir::kMcuToHost && r.words == "item update: volume 25");
  }
  EXPECT_EQ(traced, recorded.frames);
  EXPECT_TRUE(saw_setting);
  EXPECT_TRUE(saw_update);

  // Played back against a fresh host, the same frames arrive in the same
  // order, spread over about the same time.
  std::vector<ReplayUnit> units;
  std::string error;
  ASSERT_TRUE(LoadReplay(file, &units, &error)) << error;
  ASSERT_EQ(units.size(), recorded.frames.size());
  // Replay times count from the first frame, not from the start of the recording.
  EXPECT_EQ(units.front().time, 0);

  SimOptions replay;
  replay.boot_delay_ms = 10;
  replay.replay_path = file;
  McuSimulator second;
  Received replayed = Drive(second, replay, recorded.frames.size());
  EXPECT_EQ(replayed.frames, recorded.frames);
  ASSERT_FALSE(replayed.frames.empty());
  // Takes the first and last arrival, so it needs at least one frame; both lists are asserted
  // non-empty before it is called.
  auto span = [](const Received& r) {
    return std::chrono::duration<double, std::milli>(r.when.back() - r.when.front()).count();
  };
  // The allowance is a fixed 30 ms plus a fifth of the recorded span: 200 ms recorded accepts 130
  // to 270 ms.
  EXPECT_NEAR(span(replayed), span(recorded), 30.0 + span(recorded) * 0.2);
  // The replay answers nothing itself, but still checks that the host
  // acknowledges what it sends.
  const LinkCounters c = second.Counters();
  EXPECT_EQ(c.mcu_frames, replayed.frames.size());
  EXPECT_EQ(c.mcu_frames_unacked, 0u);
  EXPECT_EQ(c.mcu_retransmissions, 0u);
  EXPECT_GE(c.host_acks_5c, 1u);
}

TEST(SimTrace, HostFrameAbandonedAfterAPauseIsTracedWithItsBytes) {
  struct Taken : HostMessageHandler {
    std::vector<Bytes> messages;
    void OnHostMessage(const uint8_t* m, size_t n, Micros) override {
      messages.emplace_back(m, m + n);
    }
  } taken;
  TraceRing ring;
  TraceWriter trace;
  // No file is opened; the lines are read back from the ring.
  trace.Mirror(&ring);
  const LinkOptions options;
  Link link(options, trace, taken);
  const Bytes part = {0x22, 0x05, 0x85, 0x80};  // a volume setting whose rest never came
  const Bytes volume = {0x22, 0x05, 0x85, 0x80, 0x01, 0x00, 0x14, 0xE1};
  link.OnBytes(part.data(), part.size(), 1'000);
  // One microsecond past the allowed gap. Were the bytes joined instead, the pending frame, still
  // short of three message bytes and its check byte, would swallow 22 05 85 80 from the new one.
  link.OnBytes(volume.data(), volume.size(), 1'000 + options.frame_gap + 1);

  std::vector<std::pair<Bytes, std::string>> host_lines;
  ring.Since(0, [&](const TraceRing::Line& l) {
    TraceRecord r;
    if (ParseTraceLine(l.text, &r) && r.dir == TraceDir::kHostToMcu)
      host_lines.emplace_back(Bytes(r.bytes, r.bytes + r.n), r.words);
  });
  ASSERT_EQ(host_lines.size(), 2u);
  EXPECT_EQ(Hex(host_lines[0].first), Hex(part));
  EXPECT_EQ(host_lines[0].second, "host frame abandoned after a pause");
  EXPECT_EQ(Hex(host_lines[1].first), Hex(volume));
  EXPECT_EQ(host_lines[1].second, "setting: volume 20");
  EXPECT_EQ(link.Counters().host_partial_frames, 1u);
  ASSERT_EQ(taken.messages.size(), 1u);
  // The handler gets the message without its two header bytes and closing check byte: 85 80 01 00
  // 14.
  EXPECT_EQ(Hex(taken.messages[0]), Hex(Bytes(volume.begin() + 2, volume.end() - 1)));
}

TEST(SimTrace, ReplayRefusesAFileWithoutFrames) {
  TempDir dir;
  const std::string file = dir.File("empty.trace");
  {
    std::ofstream out(file);
    // A comment, a note and a lone acknowledgement: the last two are valid trace lines, yet none
    // gives the replay a frame to send.
    out << "# nothing\n     0.100000 ! power up\n     0.2 <- 5C : ack\n";
  }
  std::vector<ReplayUnit> units;
  std::string error;
  EXPECT_FALSE(LoadReplay(file, &units, &error));
  EXPECT_FALSE(error.empty());
  McuSimulator sim;
  SimOptions o;
  o.replay_path = file;
  // Start reports failure by an empty path, with the reason in Error().
  EXPECT_TRUE(sim.Start(o).empty());
  EXPECT_FALSE(sim.Error().empty());
  EXPECT_FALSE(LoadReplay(dir.File("missing.trace"), &units, &error));
}

}  // namespace
}  // namespace tavik::sim

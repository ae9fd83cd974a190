// SPDX-License-Identifier: Apache-2.0
// The driver's own wire trace of its serial line: taken against the
// simulated MCU, it reads as the simulator's trace does (same bytes, same
// words for the MCU's frames), and replayed through the simulator it gives
// the client the same notifications as the session it recorded.
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_link.h"
#include "tavik.h"
#include "tavik_platform.h"
#include "trace.h"

namespace tavik::e2e {
namespace {

struct Note {
  uint32_t message, wparam, lparam;
  bool operator==(const Note&) const = default;
};

std::vector<sim::TraceRecord> ReadTrace(const std::string& path) {
  std::vector<sim::TraceRecord> out;
  std::ifstream in(path);
  std::string line;
  sim::TraceRecord r;
  while (std::getline(in, line))
    if (sim::ParseTraceLine(line.c_str(), &r) && r.dir != sim::TraceDir::kNote) out.push_back(r);
  return out;
}

std::string Hex(const sim::TraceRecord& r) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < r.n; ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", r.bytes[i]);
    s += b;
  }
  return s;
}

class WireTraceTest : public SimLink {
 protected:
  void TearDown() override {
    StopLink();
    tavik_set_trace_file(nullptr, TAVIK_TRACE_TEXT);
  }
  // Every notification until none came for `quiet`.
  std::vector<Note> Collect(milliseconds quiet) {
    std::vector<Note> out;
    tavik_msg m{};
    while (tavik_window_get_message(window->Handle(), &m, static_cast<int>(quiet.count())) == 1)
      out.push_back({m.message, m.wparam, m.lparam});
    return out;
  }
};

TEST_F(WireTraceTest, ACaptureReplayedGivesTheSameNotifications) {
  const std::string capture = root.Path() + "/capture.txt";
  const std::string sim_trace = root.Path() + "/sim.txt";
  ASSERT_EQ(tavik_set_trace_file(capture.c_str(), TAVIK_TRACE_TEXT), 1);

  // The recorded session: start-up and two settings, on an MCU
  // that sends no readings of its own in between.
  sim::SimOptions o = TestOptions();
  o.rds = false;
  o.trace_path = sim_trace;
  o.boot = sim::BootTrigger::kManual;
  StartLink(o);
  ASSERT_TRUE(sim.Boot());
  std::vector<Note> recorded = Collect(milliseconds(600));
  ASSERT_FALSE(recorded.empty()) << "the MCU did not boot";
  ASSERT_EQ(Aud_SetVolume(27), 1);
  ASSERT_EQ(Aud_SetBass(-3), 1);
  for (const Note& n : Collect(milliseconds(600))) recorded.push_back(n);
  StopLink();
  ASSERT_EQ(tavik_set_trace_file(nullptr, TAVIK_TRACE_TEXT), 1);

  // The capture holds the line both ways; the MCU's frames carry the bytes
  // and the words of the simulator's own trace.
  const auto driver = ReadTrace(capture);
  const auto simulator = ReadTrace(sim_trace);
  std::map<std::string, std::string> sim_words;  // MCU frame bytes -> words
  for (const auto& r : simulator)
    if (r.dir == sim::TraceDir::kMcuToHost && r.n > 1) sim_words[Hex(r)] = r.words;
  int mcu_frames = 0, host_frames = 0;
  for (const auto& r : driver) {
    if (r.n < 2) continue;
    if (r.dir == sim::TraceDir::kHostToMcu) {
      ++host_frames;
      continue;
    }
    ++mcu_frames;
    ASSERT_TRUE(sim_words.count(Hex(r))) << Hex(r);
    EXPECT_EQ(r.words, sim_words[Hex(r)]) << Hex(r);
  }
  EXPECT_GE(mcu_frames, 8);
  EXPECT_EQ(host_frames, 2) << "the volume and the bass settings";
  std::ifstream text(capture);
  const std::string all((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("\xE2\x86\x92 22 05 85 80 01 00 1B DA : setting: volume 27"),
            std::string::npos);
  EXPECT_NE(all.find("\xE2\x86\x90 5C : ack"), std::string::npos);

  // The replay: the MCU's side of the capture, played back.
  sim::McuSimulator replay;
  sim::SimOptions r = TestOptions();
  r.replay_path = capture;
  const std::string path = replay.Start(r);
  ASSERT_FALSE(path.empty()) << replay.Error();
  ASSERT_EQ(tavik_map_device("COM1:", path.c_str()), 1);
  window = std::make_unique<test::ClientWindow>();
  Api_SetHwnd(window->Handle());
  ASSERT_EQ(TAVIK_init(), 1);
  started = true;
  ASSERT_TRUE(replay.WaitUntil([](const sim::SimObservation& s) { return s.replay_done; },
                               std::chrono::milliseconds(10000)));
  std::vector<Note> replayed = Collect(milliseconds(600));
  TAVIK_uninit();
  started = false;
  replay.Stop();

  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(replayed.size(), recorded.size());
  EXPECT_TRUE(replayed == recorded);
  EXPECT_EQ(Aud_GetVolume(), 27u);
}

// A pcap capture: one record per unit, each with its direction byte.
TEST_F(WireTraceTest, APcapCaptureHasOneRecordPerUnit) {
  const std::string pcap = root.Path() + "/capture.pcap";
  ASSERT_EQ(tavik_set_trace_file(pcap.c_str(), TAVIK_TRACE_PCAP), 1);
  StartLink();
  ASSERT_EQ(Aud_SetVolume(31), 1);
  ASSERT_TRUE(WaitFor("UWM_AUD_VOL", [] { return Aud_GetVolume() == 31; }));
  StopLink();
  ASSERT_EQ(tavik_set_trace_file(nullptr, TAVIK_TRACE_PCAP), 1);

  std::ifstream in(pcap, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(file.size(), 24u);
  const auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                 file[at + 3] << 24);
  };
  EXPECT_EQ(u32(0), 0xA1B2C3D4u);  // little-endian pcap, microseconds
  EXPECT_EQ(u32(20), 147u);        // DLT_USER0
  std::vector<std::vector<uint8_t>> records;
  for (size_t at = 24; at + 16 <= file.size();) {
    const uint32_t len = u32(at + 8);
    ASSERT_LE(at + 16 + len, file.size());
    records.emplace_back(file.begin() + at + 16, file.begin() + at + 16 + len);
    at += 16 + len;
  }
  const std::vector<uint8_t> volume = {0, 0x22, 0x05, 0x85, 0x80, 0x01, 0x00, 0x1F, 0xD6};
  const std::vector<uint8_t> ack = {1, 0x5C};
  const std::vector<uint8_t> report = {1, 0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x1F, 0xE7};
  int seen_volume = 0, seen_ack = 0, seen_report = 0;
  for (const auto& r : records) {
    ASSERT_FALSE(r.empty());
    EXPECT_LE(r[0], 1);
    seen_volume += r == volume;
    seen_ack += r == ack;
    seen_report += r == report;
  }
  EXPECT_EQ(seen_volume, 1);
  EXPECT_GE(seen_ack, 1);
  EXPECT_EQ(seen_report, 1);
}

// TAVIK_TRACE names a trace file for a program that chose none.
TEST_F(WireTraceTest, TavikTraceInTheEnvironmentStartsATraceAtInit) {
  const std::string path = root.Path() + "/env-trace.txt";
  setenv("TAVIK_TRACE", path.c_str(), 1);
  StartLink();
  unsetenv("TAVIK_TRACE");
  ASSERT_EQ(Aud_SetVolume(44), 1);
  ASSERT_TRUE(WaitFor("UWM_AUD_VOL", [] { return Aud_GetVolume() == 44; }));
  StopLink();
  ASSERT_EQ(tavik_set_trace_file(nullptr, TAVIK_TRACE_TEXT), 1);  // ends it
  const auto records = ReadTrace(path);
  bool setting = false, report = false;
  for (const auto& r : records) {
    setting |= r.dir == sim::TraceDir::kHostToMcu && r.words == "setting: volume 44";
    report |= r.dir == sim::TraceDir::kMcuToHost && r.words == "item update: volume 44";
  }
  EXPECT_TRUE(setting);
  EXPECT_TRUE(report);
  EXPECT_GT(records.size(), 20u);
}

// The trace cuts an MCU frame where the receiver drops it: given up
// half-way after a pause, or at a length byte over its longest frame. The
// next frame is a unit of its own, as the receiver takes it.
TEST_F(WireTraceTest, AFrameTheReceiverDropsIsCutWhereItDropsIt) {
  struct Row {
    const char* name;
    std::vector<uint8_t> dropped;
    bool given_up;  // the receiver gives it up after a pause, not at once
    uint8_t volume;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"given up half-way",
       {0x22, 0x05, 0x02, 0xF0},
       true,
       34,
       {"22 05 02 F0 : cut off (the rest never came)",
        "22 05 02 F0 03 00 22 E4 : item update: volume 34"}},
      {"too long",
       {0x22, 0xC8},
       false,
       21,
       {"22 C8 : too long (length 200, over 118): dropped",
        "22 05 02 F0 03 00 15 F1 : item update: volume 21"}},
  };
  const auto stats = [] {
    tavik_link_stats s{};
    EXPECT_EQ(tavik_get_link_stats(&s), 1);
    return s;
  };
  const auto wait_until = [&](const std::function<bool(const tavik_link_stats&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      if (done(stats())) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = root.Path() + "/" + std::to_string(&row - rows) + ".txt";
    ASSERT_EQ(tavik_set_trace_file(path.c_str(), TAVIK_TRACE_TEXT), 1);
    sim::SimOptions o = TestOptions();
    o.boot = sim::BootTrigger::kManual;  // an MCU that never boots sends nothing of its own
    StartLink(o);
    const tavik_link_stats before = stats();
    ASSERT_TRUE(sim.SendRaw(row.dropped.data(), row.dropped.size()));
    if (row.given_up) {
      ASSERT_TRUE(wait_until([&](const tavik_link_stats& s) {
        return s.partial_frames_abandoned > before.partial_frames_abandoned;
      }));
    }
    const uint8_t volume[] = {0x02, 0xF0, 0x03, 0x00, row.volume};
    ASSERT_TRUE(sim.SendMessage(volume, sizeof volume));
    ASSERT_TRUE(wait_until(
        [&](const tavik_link_stats& s) { return s.frames_received > before.frames_received; }));
    StopLink();
    ASSERT_EQ(tavik_set_trace_file(nullptr, TAVIK_TRACE_TEXT), 1);

    std::vector<std::string> mcu;
    for (const auto& r : ReadTrace(path))
      if (r.dir == sim::TraceDir::kMcuToHost) mcu.push_back(Hex(r) + " : " + r.words);
    EXPECT_EQ(mcu, row.expected);
  }
}

}  // namespace
}  // namespace tavik::e2e

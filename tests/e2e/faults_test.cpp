// SPDX-License-Identifier: Apache-2.0
// The link against the simulator's faults: a frame the MCU never
// acknowledges is given up after its retransmissions and the next one goes
// out; frames with bad checksums or hit by line noise are dropped, and the
// good ones still arrive.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_link.h"
#include "tavik.h"

namespace tavik::e2e {
namespace {

struct TraceLine {
  double t = 0;
  bool to_mcu = false;
  std::string hex;  // "22 05 85 ..."
};

std::vector<TraceLine> ReadTrace(const std::string& path) {
  std::vector<TraceLine> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    TraceLine l;
    std::string dir;
    if (!(ss >> l.t >> dir)) continue;
    if (dir != "→" && dir != "←") continue;
    l.to_mcu = dir == "→";
    const size_t start = line.find(dir) + dir.size() + 1;
    const size_t colon = line.find(" :", start);
    l.hex = line.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back(l);
  }
  return out;
}

class FaultTest : public SimLink {};

TEST_F(FaultTest, UnacknowledgedFrameIsGivenUpAndTheNextGoesOut) {
  sim::SimOptions o = TestOptions();
  o.trace_path = root.Path() + "/trace.txt";
  StartLink(o);
  sim::FaultOptions f;
  f.no_ack = true;
  ASSERT_TRUE(sim.SetFaults(f));
  Settle(milliseconds(50));

  ASSERT_EQ(Aud_SetVolume(33), 1);
  ASSERT_EQ(Aud_SetBass(5), 1);
  // The MCU acts on what it receives even though it does not acknowledge.
  ASSERT_TRUE(WaitFor(
      "UMW_AUD_BASS", [] { return Aud_GetBass() == 5; }, milliseconds(4000)));
  EXPECT_EQ(Aud_GetVolume(), 33u);
  ASSERT_TRUE(sim.SetFaults(sim::FaultOptions{}));
  Settle(milliseconds(400));
  StopLink();

  const std::string volume = "22 05 85 80 01 00 21 D4";  // Aud_SetVolume(33)
  const std::string bass = "22 05 85 80 01 01 05 EF";    // Aud_SetBass(5)
  std::vector<double> volume_at, bass_at;
  for (const auto& l : ReadTrace(o.trace_path)) {
    if (l.to_mcu && l.hex == volume) volume_at.push_back(l.t);
    if (l.to_mcu && l.hex == bass) bass_at.push_back(l.t);
  }
  ASSERT_EQ(volume_at.size(), 6u) << "one transmission and five retransmissions";
  ASSERT_FALSE(bass_at.empty());
  EXPECT_GT(bass_at.front(), volume_at.back())
      << "the next frame waits until the first is given up";
  // 17 ticks of 10 ms between transmissions: five gaps of at least 150 ms;
  // the upper bound leaves room for a loaded or instrumented machine.
  const double span = volume_at.back() - volume_at.front();
  EXPECT_GT(span, 5 * 0.15);
  EXPECT_LT(span, 5 * 0.60);
}

TEST_F(FaultTest, FramesWithBadChecksumsAreDroppedAndGoodOnesArrive) {
  sim::SimOptions o = TestOptions();
  o.retries = 8;  // the MCU sends each report again until it is acknowledged
  StartLink(o);

  // A forged report with a wrong checksum, then a good one: only the good one counts.
  const std::vector<uint8_t> bad = {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x63, 0x00};
  ASSERT_TRUE(sim.SendRaw(bad.data(), bad.size()));
  const uint8_t good[] = {0x02, 0xF0, 0x03, 0x00, 0x62};
  ASSERT_TRUE(sim.SendMessage(good, sizeof good));
  ASSERT_TRUE(WaitFor("UWM_AUD_VOL"));
  EXPECT_EQ(last_wparam, 0x62u) << "the frame with the bad checksum was taken";
  EXPECT_EQ(Aud_GetVolume(), 0x62u);

  sim::FaultOptions f;
  f.bad_checksum_rate = 0.3;
  ASSERT_TRUE(sim.SetFaults(f));
  std::vector<uint32_t> reported;
  for (uint32_t v = 40; v < 50; ++v) {
    SCOPED_TRACE("volume " + std::to_string(v));
    ASSERT_EQ(Aud_SetVolume(v), 1);
    EXPECT_TRUE(WaitFor("UWM_AUD_VOL", [&] {
      reported.push_back(last_wparam);
      return last_wparam == v;
    }));
  }
  for (uint32_t w : reported) EXPECT_TRUE(w >= 40 && w < 50) << "reported " << w;
  const sim::LinkCounters c = sim.Counters();
  EXPECT_GT(c.fault_bad_checksums, 0u);
  EXPECT_GE(c.mcu_retransmissions, c.fault_bad_checksums)
      << "the driver acknowledged a frame with a bad checksum";
}

TEST_F(FaultTest, LineNoiseInBothDirectionsIsSurvived) {
  sim::SimOptions o = TestOptions();
  o.retries = 8;
  o.seed = 7;
  o.trace_path = root.Path() + "/trace.txt";
  // TAVIK_E2E_TRACE=FILE keeps the wire trace for a look after a failure.
  if (const char* keep = getenv("TAVIK_E2E_TRACE")) o.trace_path = keep;
  StartLink(o);
  sim::FaultOptions f;
  f.bit_error_rate = 0.003;
  f.rx_line_faults = true;
  ASSERT_TRUE(sim.SetFaults(f));

  for (uint32_t v = 60; v < 68; ++v) {
    SCOPED_TRACE("volume " + std::to_string(v));
    // Loose bytes between frames are noise for the receiver to skip (not
    // 0x5C or 0x51, which would be taken as acknowledgements).
    const uint8_t noise[] = {0x13, 0x37, 0xFF, 0x00};
    ASSERT_TRUE(sim.SendRaw(noise, sizeof noise));
    ASSERT_EQ(Aud_SetVolume(v), 1);
    EXPECT_TRUE(WaitFor(
        "UWM_AUD_VOL", [&] { return Aud_GetVolume() == v; }, milliseconds(4000)));
  }
  const sim::LinkCounters c = sim.Counters();
  EXPECT_GT(c.fault_bit_errors, 0u);
  EXPECT_EQ(sim.State().volume, 67);
}

}  // namespace
}  // namespace tavik::e2e

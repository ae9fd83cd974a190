// SPDX-License-Identifier: Apache-2.0
// The simulated MCU's behaviour on a driven clock: boot, answers to the
// host's messages, searches over time, clock and RDS reports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mcu_model.h"

namespace tavik::sim {
namespace {

using Bytes = std::vector<uint8_t>;
// Drives the MCU model directly, without a line, threads or real time. Host passes unframed
// messages in and RunUntil moves a simulated clock in microseconds, while Recorder keeps what the
// model sends, in order, for the tests to examine. Boot clears that record, so tests that use it
// see only what follows the boot. The time given to Host is separate from the fixture's own clock,
// and a test that mixes the two has to keep them in step.
constexpr Micros kMs = 1000;

class Recorder : public McuOutput {
 public:
  // Copies the bytes, so the record does not depend on the model's buffer after the call.
  void SendMessage(const uint8_t* m, size_t len) override { messages.emplace_back(m, m + len); }
  std::vector<Bytes> messages;
};

std::string Hex(const Bytes& b) {
  std::string s;
  // Room for a space, two digits and the terminating null; the first byte is printed without the
  // space.
  char t[4];
  for (size_t i = 0; i < b.size(); ++i) {
    snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
    s += t;
  }
  return s;
}

bool IsItem(const Bytes& m, uint8_t group, uint8_t item) {
  // The size is tested first because a message can be as short as one or two bytes. The item's
  // value begins at m[3].
  return m.size() >= 3 && m[0] == 2 && m[1] == group && m[2] == item;
}

class ModelTest : public ::testing::Test {
 protected:
  ModelTest() : model(Options(), out) {}
  static ModelOptions Options() {
    ModelOptions o;
    o.clock = 1356093000;  // 2012-12-21 12:30:00
    return o;
  }
  void Boot() {
    model.Boot(0);
    out.messages.clear();
  }
  void Host(const Bytes& m, Micros t) { model.OnHostMessage(m.data(), m.size(), t); }
  // Advances the clock in steps of `step` up to `until`.
  void RunUntil(Micros until, Micros step = 10 * kMs) {
    // The end is included, and now is left one step past it: RunUntil(1000 * kMs) with the default
    // step makes its last call at 1000 ms and leaves now at 1010 ms, where the next RunUntil goes
    // on.
    for (; now <= until; now += step) model.Advance(now);
  }
  std::vector<Bytes> Items(uint8_t group, uint8_t item) const {
    std::vector<Bytes> r;
    for (const auto& m : out.messages)
      if (IsItem(m, group, item)) r.push_back(m);
    return r;
  }

  // Declared before model, because members are built in this order and the model's constructor is
  // given the recorder.
  Recorder out;
  McuModel model;
  Micros now = 0;
};

TEST_F(ModelTest, BootReportsPowerUpSnapshotsAndInitialisation) {
  // Calls the model directly and not the fixture's Boot, which would clear the messages under
  // test.
  model.Boot(0);
  ASSERT_GE(out.messages.size(), 6u);
  const auto& m = out.messages;
  EXPECT_EQ(m[0], (Bytes{0x04, 0xF0, 0x05}));

  ASSERT_EQ(m[1].size(), 2u + 41u) << Hex(m[1]);
  EXPECT_EQ((Bytes{m[1][0], m[1][1]}), (Bytes{0x00, 0xF0}));
  EXPECT_EQ(std::string(m[1].begin() + 2, m[1].begin() + 20), "TAVIK-SIM MCU 1.00");
  // The payload starts after id and group, and the 18 characters of the name come before the
  // volume.
  EXPECT_EQ(m[1][2 + 18], 20);  // volume
  // The clock, high byte first: 1356093000 = 0x50D45648.
  EXPECT_EQ((Bytes(m[1].begin() + 2 + 37, m[1].end())), (Bytes{0x50, 0xD4, 0x56, 0x48}));

  ASSERT_EQ(m[2].size(), 2u + 56u) << Hex(m[2]);
  EXPECT_EQ((Bytes{m[2][0], m[2][1]}), (Bytes{0x00, 0x00}));
  const uint8_t* p = m[2].data() + 2;
  // The snapshot sends frequencies low byte first, unlike the item reports, which put the high
  // byte first.
  EXPECT_EQ(p[0] | p[1] << 8, 10000);  // low byte first
  EXPECT_EQ(p[2] | p[3] << 8, 8810);   // preset 1
  EXPECT_EQ(p[38], 4);                 // 10000 is preset 4
  EXPECT_EQ(p[40], 1);                 // band
  EXPECT_EQ(std::string(p + 41, p + 49), "TAVIK FM");

  EXPECT_EQ(m[3][0], 0x07);
  EXPECT_EQ(m[3].size(), 2u + 18u);
  EXPECT_EQ(m[4], (Bytes{0x06, 0xF0}));
  EXPECT_EQ(m[5], (Bytes{0x01, 0xF0}));
  EXPECT_TRUE(model.State().initialised);
}

TEST_F(ModelTest, SettingsAreReportedBackAsItems) {
  struct Row {
    const char* name;
    Bytes host;
    std::vector<Bytes> replies;
  } rows[] = {
      {"volume", {0x85, 0x80, 0x01, 0x00, 0x14}, {{0x02, 0xF0, 0x03, 0x00, 0x14}}},
      {"volume above 100", {0x85, 0x80, 0x01, 0x00, 0xC8}, {{0x02, 0xF0, 0x03, 0x00, 0x64}}},
      {"bass -14", {0x85, 0x80, 0x01, 0x01, 0xF2}, {{0x02, 0xF0, 0x03, 0x04, 0xF2}}},
      {"treble", {0x85, 0x80, 0x01, 0x02, 0x05}, {{0x02, 0xF0, 0x03, 0x06, 0x05}}},
      {"middle", {0x85, 0x80, 0x01, 0x03, 0xFD}, {{0x02, 0xF0, 0x03, 0x05, 0xFD}}},
      {"loudness", {0x85, 0x80, 0x01, 0x06, 0x01}, {{0x02, 0xF0, 0x01, 0x01}}},
      {"mix", {0x85, 0x80, 0x01, 0x07, 0x01}, {{0x02, 0xF0, 0x03, 0x08, 0x01}}},
      {"mix volume", {0x85, 0x80, 0x01, 0x08, 0x1E}, {{0x02, 0xF0, 0x03, 0x01, 0x1E}}},
      {"loudness centre", {0x85, 0x80, 0x01, 0x09, 0x02}, {{0x02, 0xF0, 0x03, 0x09, 0x02}}},
      {"treble centre", {0x85, 0x80, 0x01, 0x0C, 0x03}, {{0x02, 0xF0, 0x03, 0x0C, 0x03}}},
      {"middle Q", {0x85, 0x80, 0x01, 0x0E, 0x01}, {{0x02, 0xF0, 0x03, 0x0E, 0x01}}},
      {"mute", {0x85, 0x80, 0x01, 0x0F, 0x01}, {{0x02, 0xF0, 0x00, 0x01}}},
      {"balance and fader",
       {0x85, 0x80, 0x02, 0xFE, 0x03},
       {{0x02, 0xF0, 0x03, 0x02, 0xFE}, {0x02, 0xF0, 0x03, 0x03, 0x03}}},
      {"contrast", {0x85, 0x80, 0x00, 0x00, 0x28}, {{0x02, 0xF0, 0x05, 0x00, 0x28}}},
      {"brightness", {0x85, 0x80, 0x00, 0x01, 0x0A}, {{0x02, 0xF0, 0x05, 0x01, 0x0A}}},
      {"colour", {0x85, 0x80, 0x00, 0x02, 0x3C}, {{0x02, 0xF0, 0x05, 0x02, 0x3C}}},
      {"light mode 1", {0x85, 0x80, 0x00, 0x04, 0x00}, {{0x02, 0xF0, 0x05, 0x03, 0x01}}},
      {"activate mode", {0x85, 0xF0, 0x01, 0x02, 0x00}, {{0x02, 0xF0, 0x06, 0x02}}},
      {"TA switch", {0x85, 0x00, 0x02, 0x01, 0x00}, {{0x02, 0x00, 0x0C, 0x01}}},
      {"AF switch", {0x85, 0x00, 0x01, 0x01, 0x00}, {{0x02, 0x00, 0x0D, 0x01}}},
      {"PTY", {0x85, 0x00, 0x00, 0x0A, 0x00}, {{0x02, 0x00, 0x23, 0x0A}}},
      {"stereo", {0x85, 0x00, 0x08, 0x00, 0x00}, {{0x02, 0x00, 0x0B, 0x00}}},
      {"search level local", {0x85, 0x00, 0x07, 0x01, 0x00}, {{0x02, 0x00, 0x05, 0x01}}},
      {"search level distant", {0x85, 0x00, 0x07, 0x00, 0x00}, {{0x02, 0x00, 0x05, 0x00}}},
      // Leaving 100.0 MHz first clears the RDS data the boot's snapshot told.
      {"frequency",
       {0x85, 0x00, 0x06, 0x28, 0xB4},
       {{0x02, 0x00, 0x06, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
        {0x02, 0x00, 0x08},
        {0x02, 0x00, 0x07, 0x00},
        {0x02, 0x00, 0x24, 0x00},
        {0x02, 0x00, 0x2A},
        {0x02, 0x00, 0x00, 0x05, 0x28, 0xB4}}},
      {"USB query", {0x85, 0x80, 0x09, 0x01, 0x00}, {{0x09, 0xF0, 0x01, 0x01}}},
      {"radio parameter query", {0x85, 0x80, 0x08, 0x1E, 0x03}, {{0x02, 0x00, 0x29, 0x0D}}},
      {"clock", {0x85, 0x80, 0x06, 0x04, 0x03, 0x02, 0x01}, {{0x02, 0xF0, 0x04, 1, 2, 3, 4}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Recorder rec;
    McuModel m(Options(), rec);
    m.Boot(0);
    rec.messages.clear();
    m.OnHostMessage(r.host.data(), r.host.size(), 1000);
    ASSERT_GE(rec.messages.size(), r.replies.size());
    for (size_t i = 0; i < r.replies.size(); ++i)
      EXPECT_EQ(Hex(rec.messages[i]), Hex(r.replies[i])) << "reply " << i;
    EXPECT_EQ(m.State().not_understood, 0u);
  }
}

TEST_F(ModelTest, RadioSnapshotCarriesTheLocalSwitch) {
  for (uint8_t level : {0, 1}) {
    SCOPED_TRACE(level);
    Recorder rec;
    McuModel m(Options(), rec);
    m.Boot(0);
    const Bytes set = {0x85, 0x00, 0x07, level, 0x00};
    m.OnHostMessage(set.data(), set.size(), 0);
    rec.messages.clear();
    const Bytes again = {0x82, 0xF0, 0x21};  // the host started again: the snapshots follow
    m.OnHostMessage(again.data(), again.size(), 0);
    const Bytes* snapshot = nullptr;
    for (const auto& msg : rec.messages)
      if (msg.size() == 2u + 56u && msg[0] == 0 && msg[1] == 0x00) snapshot = &msg;
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ((*snapshot)[2 + 54] & 0x01, level);
  }
}

// The host that starts again on a running line loads its settings file over
// what the MCU reported: the MCU tells it all of its state again, as when
// the host opens the line.
TEST_F(ModelTest, HostRestartIsToldWhatTheOpeningOfTheLineTells) {
  Boot();
  for (const Bytes& m : {Bytes{0x85, 0x80, 0x01, 0x0F, 0x01}, Bytes{0x85, 0x80, 0x01, 0x09, 0x02},
                         Bytes{0x85, 0x80, 0x01, 0x07, 0x01}, Bytes{0x85, 0x80, 0x00, 0x05, 0x00},
                         Bytes{0x85, 0xF0, 0x01, 0x02, 0x00}})
    Host(m, 0);
  out.messages.clear();
  model.Boot(0, false);  // the host opens the line
  const std::vector<Bytes> on_open = out.messages;
  out.messages.clear();
  Host({0x82, 0xF0, 0x21}, 0);
  ASSERT_EQ(out.messages.size(), on_open.size());
  for (size_t i = 0; i < on_open.size(); ++i) EXPECT_EQ(Hex(out.messages[i]), Hex(on_open[i]));
  EXPECT_EQ(Hex(Items(0xF0, 0).at(0)), Hex({0x02, 0xF0, 0x00, 0x01}));        // mute
  EXPECT_EQ(Hex(Items(0xF0, 5).at(0)), Hex({0x02, 0xF0, 0x05, 0x03, 0x02}));  // light mode
}

TEST_F(ModelTest, MessagesOutsideTheCatalogueAreCountedNotAnswered) {
  Boot();
  const Bytes odd[] = {{0x85, 0x80, 0x01, 0x04, 0x01},  // sub-command 4 is not sent by the host
                       {0x85, 0x00, 0x06, 0x10, 0x00},  // 4096: outside band 1
                       {0x82, 0x00, 0x02},
                       {0x84, 0x01, 0x10},  // EEPROM page 16
                       {0x90}};
  for (const auto& m : odd) Host(m, 1000);
  // The text after << is evaluated only if the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(out.messages.empty()) << Hex(out.messages.front());
  EXPECT_EQ(model.State().not_understood, 5u);
}

TEST_F(ModelTest, PresetsAreStoredAndRecalled) {
  Boot();
  Host({0x85, 0x00, 0x06, 0x29, 0xB8}, 0);  // 10680
  // Drops the reports of the tuning itself, so that index 0 below is the first answer to the store
  // command.
  out.messages.clear();
  Host({0x82, 0x00, 0x18}, 0);  // store preset 2
  ASSERT_GE(out.messages.size(), 2u);
  // Storing reports the preset's new frequency, 0x29B8 = 10680, and then the tuned frequency
  // again, now with preset number 2.
  EXPECT_EQ(Hex(out.messages[0]), Hex({0x02, 0x00, 18, 0x29, 0xB8}));
  EXPECT_EQ(Hex(out.messages[1]), Hex({0x02, 0x00, 0x00, 0x02, 0x29, 0xB8}));
  out.messages.clear();
  Host({0x82, 0x00, 0x05}, 0);  // recall preset 1: 8810
  ASSERT_FALSE(out.messages.empty());
  // 0x226A is 34 * 256 + 106 = 8810; the byte before it is the preset number.
  EXPECT_EQ(Hex(Items(0x00, 0)[0]), Hex({0x02, 0x00, 0x00, 0x01, 0x22, 0x6A}));
  out.messages.clear();
  Host({0x82, 0x00, 0x06}, 0);  // recall preset 2: what was stored
  EXPECT_EQ(Hex(Items(0x00, 0)[0]), Hex({0x02, 0x00, 0x00, 0x02, 0x29, 0xB8}));
}

// Frequencies reported in item 0, in order, and the search status reports.
struct SearchLog {
  std::vector<int> freqs;
  std::vector<int> statuses;
  // Kept because the two separate lists cannot show whether the final status came after the last
  // frequency.
  std::vector<std::string> order;  // "f" or "s" per report
};

SearchLog Log(const std::vector<Bytes>& messages) {
  SearchLog l;
  for (const auto& m : messages) {
    // A frequency report is 02 00 00, the preset number and two frequency bytes, so six bytes are
    // needed before m[5] may be read.
    if (IsItem(m, 0x00, 0) && m.size() >= 6) {
      l.freqs.push_back(m[4] << 8 | m[5]);
      l.order.push_back("f");
    } else if (IsItem(m, 0x00, 1)) {
      l.statuses.push_back(m[3]);
      l.order.push_back("s");
    }
  }
  return l;
}

TEST_F(ModelTest, SeekStepsThroughChannelsOverTimeAndEndsWithStatusZero) {
  Boot();
  Host({0x82, 0x00, 0x01}, 0);  // seek up from 10000
  RunUntil(kMs * 1000);         // 1 s: 25 steps of 40 ms, not yet at 10420
  SearchLog mid = Log(out.messages);
  EXPECT_EQ(mid.statuses, std::vector<int>{2});
  ASSERT_EQ(mid.freqs.size(), 25u);
  for (size_t i = 0; i < mid.freqs.size(); ++i)
    EXPECT_EQ(mid.freqs[i], 10010 + 10 * static_cast<int>(i));
  // The remaining 17 steps take 680 ms, so the search ends at about 1.7 s; the rest of the time
  // shows that nothing more is reported.
  RunUntil(kMs * 3000);
  SearchLog end = Log(out.messages);
  EXPECT_EQ(end.statuses, (std::vector<int>{2, 0}));
  ASSERT_EQ(end.freqs.size(), 42u);  // 10010 .. 10420
  EXPECT_EQ(end.freqs.back(), 10420);
  EXPECT_EQ(end.order.back(), "s");
  EXPECT_EQ(model.State().Frequency(), 10420);
  EXPECT_EQ(model.State().search_status, 0);
}

TEST_F(ModelTest, SeekDownWrapsAtTheBandEdge) {
  Boot();
  // 8750 is the lower edge of the band, so the very first step down has to wrap.
  Host({0x85, 0x00, 0x06, 0x22, 0x2E}, 0);  // 8750
  out.messages.clear();
  Host({0x82, 0x00, 0x00}, 0);  // seek down: wraps to 10800, finds 10680
  RunUntil(kMs * 2000);
  SearchLog l = Log(out.messages);
  ASSERT_FALSE(l.freqs.empty());
  EXPECT_EQ(l.freqs.front(), 10800);
  EXPECT_EQ(l.freqs.back(), 10680);
  EXPECT_EQ(l.statuses, (std::vector<int>{1, 0}));
}

TEST_F(ModelTest, AmsFillsPresetsWithStationsAboveTheSearchLevel) {
  Boot();
  Host({0x85, 0x00, 0x07, 40, 0x00}, 0);  // search level 40
  Host({0x82, 0x00, 0x03}, 0);
  RunUntil(kMs * 10000, 40 * kMs);
  SearchLog l = Log(out.messages);
  EXPECT_EQ(l.statuses, (std::vector<int>{3, 0}));
  auto presets = Items(0x00, 4);
  ASSERT_EQ(presets.size(), 1u);
  const Bytes& p = presets[0];
  ASSERT_EQ(p.size(), 3u + 36u);
  // Stations at level 40 or more, in frequency order: 8810, 10000, 10420, 10680.
  const int want[] = {8810, 10000, 10420, 10680};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(p[3 + 2 * i] << 8 | p[4 + 2 * i], want[i]) << "preset " << i + 1;
  EXPECT_EQ(model.State().Frequency(), 8810);
  EXPECT_EQ(model.State().preset_number, 1);
  // The tuner is back on the first station before the end is reported.
  ASSERT_FALSE(l.freqs.empty());
  EXPECT_EQ(l.freqs.back(), 8810);
  EXPECT_EQ(l.order.back(), "s");
}

TEST_F(ModelTest, PtySearchStopsAtAStationOfThatType) {
  Boot();
  // The wanted type has to be set first, since the search command does not name one.
  Host({0x85, 0x00, 0x00, 0x01, 0x00}, 0);  // PTY 1 (news)
  Host({0x82, 0x00, 0x2A}, 0);
  RunUntil(kMs * 3000);
  SearchLog l = Log(out.messages);
  EXPECT_EQ(l.statuses, (std::vector<int>{7, 0}));
  EXPECT_EQ(model.State().Frequency(), 10420);
}

// A frequency the host tuned between two channels (any in the band is
// taken): a search that finds nothing still ends after one circle of the
// band, back where it began.
TEST_F(ModelTest, SearchFromBetweenChannelsFindingNothingEndsAfterOneCircle) {
  const struct {
    const char* what;
    Bytes search;
  } cases[] = {
      {"seek up", {0x82, 0x00, 0x01}},
      {"seek down", {0x82, 0x00, 0x00}},
      {"scan", {0x82, 0x00, 0x04}},
      {"PTY search", {0x82, 0x00, 0x2A}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    McuModel m(Options(), rec);
    m.Boot(0);
    const Bytes setup[] = {
        {0x85, 0x00, 0x07, 0xFF, 0x00},  // search level 255: no station is received
        {0x85, 0x00, 0x00, 31, 0x00},    // PTY 31: no station has it
        {0x85, 0x00, 0x06, 0x22, 0x33},  // 87.55 MHz, between two 100 kHz channels
    };
    for (const Bytes& s : setup) m.OnHostMessage(s.data(), s.size(), 0);
    rec.messages.clear();
    m.OnHostMessage(c.search.data(), c.search.size(), 0);
    // Up to the band's edge, then one circle of its 206 channels: about 17 s.
    for (Micros t = 0; t <= 60'000 * kMs; t += 40 * kMs) m.Advance(t);
    const SearchLog l = Log(rec.messages);
    ASSERT_EQ(l.statuses.size(), 2u);
    EXPECT_EQ(l.statuses[1], 0);
    EXPECT_LT(l.freqs.size(), 3u * 206u);
    EXPECT_EQ(m.State().search_status, 0);
    EXPECT_EQ(m.State().Frequency(), 8755);
    // Back where it began before the end is reported.
    ASSERT_FALSE(l.freqs.empty());
    EXPECT_EQ(l.freqs.back(), 8755);
    EXPECT_EQ(l.order.back(), "s");
  }
}

TEST_F(ModelTest, ScanPlaysEachStationThenEndsWhereItBegan) {
  Boot();  // on 10000
  Host({0x82, 0x00, 0x04}, 0);
  // 205 channel steps of 40 ms and five stations of 5 s each.
  RunUntil(40 * 1000 * kMs, 20 * kMs);
  SearchLog l = Log(out.messages);
  EXPECT_EQ(l.statuses, (std::vector<int>{4, 0}));
  EXPECT_EQ(l.freqs.back(), 10000);
  auto ps = Items(0x00, 6);  // each RDS station shows its name while played
  std::vector<std::string> names;
  for (const auto& m : ps)
    if (m[3] != ' ') names.emplace_back(m.begin() + 3, m.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"NEWS 24 ", "ROCK 106", "SIM POP ", "CLASSIC ", "TAVIK FM"}));
}

TEST_F(ModelTest, TuningDuringASearchEndsIt) {
  Boot();
  Host({0x82, 0x00, 0x01}, 0);
  RunUntil(100 * kMs);
  Host({0x85, 0x00, 0x06, 0x23, 0xBE}, 100 * kMs);  // 9150
  // Cleared after the tuning report, so a frequency seen from here on could only come from a
  // search that was still running.
  out.messages.clear();
  RunUntil(kMs * 3000);
  EXPECT_TRUE(Log(out.messages).freqs.empty());
  EXPECT_EQ(model.State().Frequency(), 9150);
  EXPECT_EQ(model.State().search_status, 0);
}

TEST_F(ModelTest, ClockIsReportedEverySecondFromWhenItWasSet) {
  Boot();
  Host({0x85, 0x80, 0x06, 0x04, 0x03, 0x02, 0x01}, 500 * kMs);
  RunUntil(3600 * kMs);
  auto clocks = Items(0xF0, 4);
  ASSERT_EQ(clocks.size(), 4u);  // when set, then at 1.5, 2.5 and 3.5 s
  // The bytes are sent as 04 03 02 01, low byte first, which sets 0x01020304; the last byte then
  // grows by one with each second.
  for (size_t i = 0; i < clocks.size(); ++i)
    EXPECT_EQ(Hex(clocks[i]), Hex({0x02, 0xF0, 0x04, 1, 2, 3, static_cast<uint8_t>(4 + i)}));
}

TEST_F(ModelTest, TunedStationSendsRdsData) {
  Boot();  // on 10000, "TAVIK FM"
  RunUntil(1500 * kMs);
  auto ps = Items(0x00, 6);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(std::string(ps[0].begin() + 3, ps[0].end()), "TAVIK FM");
  ASSERT_EQ(Items(0x00, 7).size(), 1u);
  EXPECT_EQ(Items(0x00, 7)[0][3], 10);
  EXPECT_EQ(Items(0x00, 36)[0][3], 1);
  auto af = Items(0x00, 42);
  ASSERT_EQ(af.size(), 1u);
  // An RDS frequency code n stands for 87.5 MHz + n * 0.1 MHz, so 72 gives 94.7 MHz.
  EXPECT_EQ(Hex(af[0]), Hex({0x02, 0x00, 42, 72, 157, 181}));  // 94.7, 103.2, 105.6 MHz
  auto rt = Items(0x00, 8);
  ASSERT_EQ(rt.size(), 1u);
  std::string first(rt[0].begin() + 3, rt[0].end());
  // A search from the end limited to position 0 tests whether the text starts with "Tavik FM".
  EXPECT_EQ(first.rfind("Tavik FM", 0), 0u) << first;
  // The RDS clock: 12:30 on MJD 56282 (0x00DBDA).
  auto ct = Items(0xF0, 7);
  ASSERT_EQ(ct.size(), 1u);
  EXPECT_EQ(Hex(ct[0]), Hex({0x02, 0xF0, 0x07, 12, 30, 0x00, 0xDB, 0xDA}));
  EXPECT_FALSE(Items(0x00, 40).empty());

  RunUntil(9 * 1000 * kMs);  // the radio text changes
  rt = Items(0x00, 8);
  // The record was not cleared, so the count includes the first text.
  ASSERT_EQ(rt.size(), 2u);
  EXPECT_NE(std::string(rt[1].begin() + 3, rt[1].end()), first);
}

TEST_F(ModelTest, LeavingAStationClearsItsRdsAndAmHasNone) {
  Boot();
  RunUntil(1500 * kMs);
  // Clears the FM station's data, so the name and text found below are the ones sent on leaving
  // it.
  out.messages.clear();
  Host({0x85, 0x00, 0x05, 0x02, 0x00}, now);  // band 2 (AM)
  RunUntil(now + 3000 * kMs);
  auto ps = Items(0x00, 6);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(std::string(ps[0].begin() + 3, ps[0].end()), "        ");
  EXPECT_EQ(Items(0x00, 8).size(), 1u);  // the empty text only
  // Just id, group and item: an empty text has no characters after the header.
  EXPECT_EQ(Items(0x00, 8)[0].size(), 3u);
  EXPECT_EQ(Hex(Items(0x00, 2)[0]), Hex({0x02, 0x00, 0x02, 0x02}));
  EXPECT_EQ(Items(0x00, 4).size(), 1u);  // the AM presets
  EXPECT_EQ(model.State().Frequency(), 531);
}

// The radio snapshot tells the host the tuned station's PS name, PTY and
// TP before the station's own RDS items come: leaving the station before
// they come still clears what the host was told.
TEST_F(ModelTest, LeavingAStationBeforeItsRdsItemsClearsWhatTheSnapshotTold) {
  const Bytes tune_96 = {0x85, 0x00, 0x06, 0x25, 0x80};  // 96.00 MHz, no RDS
  struct Case {
    const char* what;
    Bytes ps;  // as the snapshot reported it
    std::function<void()> snapshot;
  };
  const Case cases[] = {
      {"boot", Bytes{'T', 'A', 'V', 'I', 'K', ' ', 'F', 'M'}, [&] { model.Boot(now); }},
      {"host restart", Bytes{'S', 'I', 'M', ' ', 'P', 'O', 'P', ' '},
       [&] {
         Boot();
         RunUntil(1500 * kMs);
         Host({0x85, 0x00, 0x06, 0x22, 0x6A}, now);  // 88.10 MHz, "SIM POP "
         Host({0x82, 0xF0, 0x21}, now + 50 * kMs);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out.messages.clear();
    c.snapshot();
    size_t snapshot = out.messages.size();
    while (snapshot > 0 &&
           !(out.messages[snapshot - 1].size() == 2 + 56 && out.messages[snapshot - 1][0] == 0 &&
             out.messages[snapshot - 1][1] == 0x00))
      --snapshot;
    ASSERT_GT(snapshot, 0u) << "no radio snapshot";
    EXPECT_EQ(Bytes(out.messages[snapshot - 1].begin() + 2 + 41,
                    out.messages[snapshot - 1].begin() + 2 + 49),
              c.ps);
    out.messages.erase(out.messages.begin(), out.messages.begin() + snapshot);
    Host(tune_96, now + 100 * kMs);  // before the station's PS item is due
    RunUntil(now + 2000 * kMs);
    auto ps = Items(0x00, 6);
    ASSERT_FALSE(ps.empty());
    EXPECT_EQ(std::string(ps.back().begin() + 3, ps.back().end()), "        ");
    ASSERT_FALSE(Items(0x00, 7).empty());
    EXPECT_EQ(Items(0x00, 7).back()[3], 0);  // PTY
    ASSERT_FALSE(Items(0x00, 36).empty());
    EXPECT_EQ(Items(0x00, 36).back()[3], 0);  // TP
    EXPECT_EQ(std::string(model.State().ps, 8), "        ");
    EXPECT_EQ(model.State().pty, 0);
    EXPECT_EQ(model.State().tp, 0);
  }
}

TEST_F(ModelTest, EepromPagesAreKept) {
  Boot();
  // The second byte tells a write (0x00) from a read (0x01), and the third is the page. The 32
  // data bytes differ from one another, so a shifted or partial copy would show.
  Bytes write{0x84, 0x00, 0x03};
  for (int i = 0; i < 32; ++i) write.push_back(static_cast<uint8_t>(0xA0 + i));
  Host(write, 0);
  Host({0x84, 0x01, 0x03}, 0);
  ASSERT_EQ(out.messages.size(), 2u);
  Bytes page{0x08, 0x03};
  page.insert(page.end(), write.begin() + 3, write.end());
  EXPECT_EQ(Hex(out.messages[0]), Hex(page));  // the write is confirmed
  EXPECT_EQ(Hex(out.messages[1]), Hex(page));
}

TEST_F(ModelTest, ResetReportsPowerDownThenBootsAgain) {
  Boot();
  Host({0x82, 0xF0, 0x20}, 1000 * kMs);
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(out.messages[0], (Bytes{0x04, 0xF0, 0x00}));
  Host({0x85, 0x80, 0x01, 0x00, 0x14}, 1100 * kMs);  // ignored while down
  EXPECT_EQ(out.messages.size(), 1u);
  // The reset was given at 1000 ms while the fixture's clock still stood at 0, so it is moved
  // there before stepping on.
  now = 1000 * kMs;
  // The model stays down for 300 ms: at 1290 ms nothing has been sent yet, and by 1310 ms the
  // whole boot sequence has.
  RunUntil(1290 * kMs);
  EXPECT_EQ(out.messages.size(), 1u);
  RunUntil(1310 * kMs);
  ASSERT_GE(out.messages.size(), 7u);
  EXPECT_EQ(out.messages[1], (Bytes{0x04, 0xF0, 0x05}));
  // Index 0 is the power-down report, so the six boot messages take indexes 1 to 6.
  EXPECT_EQ(out.messages[6], (Bytes{0x01, 0xF0}));
  EXPECT_EQ(model.State().boots, 2u);
}

TEST_F(ModelTest, SleepReadyPowersDownUntilReset) {
  Boot();
  Host({0x85, 0xF0, 0x00, 0x01, 0x00}, 0);
  EXPECT_EQ(out.messages.back(), (Bytes{0x04, 0xF0, 0x00}));
  out.messages.clear();
  // Far longer than the 300 ms after which a reset boots again, so the model is shown to stay down
  // by itself.
  RunUntil(5000 * kMs);
  EXPECT_TRUE(out.messages.empty());  // no clock or quality reports while asleep
  EXPECT_FALSE(model.State().powered);
}

}  // namespace
}  // namespace tavik::sim

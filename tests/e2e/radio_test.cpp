// SPDX-License-Identifier: Apache-2.0
// The tuner end to end: tuning with the station's RDS data, automatic
// searches to their end, the AMS filling the presets, and the RDS clock.
#include <string>

#include "sim_link.h"
#include "tavik.h"

namespace tavik::e2e {
namespace {

// Drives the tuner against the simulated MCU and takes a request as done only when its
// notification has arrived and the getter shows the new value. Each test starts its own link, and
// its steps run in order, since later checks build on the station tuned or stored before. Text
// narrows the driver's zero-terminated 16-bit strings to one byte per character for comparison
// with ASCII literals, so it needs a non-null pointer.
std::string Text(const tavik_char16* t) {
  std::string s;
  for (; *t; ++t) s += static_cast<char>(*t);
  return s;
}

class RadioTest : public SimLink {};

TEST_F(RadioTest, TuningBringsTheStationsRdsNameAndText) {
  StartLink();
  ASSERT_EQ(Radio_SetBand(1), 1);
  ASSERT_EQ(Radio_SetFreq(8810), 1);
  ASSERT_TRUE(WaitFor("UWM_RADIO_NEW_FREQ", [] { return Radio_GetCurrentFreq() == 8810; }));
  ASSERT_TRUE(WaitFor("UWM_RADIO_NEW_PS", [] { return Text(Rds_GetPSdata()) == "SIM POP "; }));

  ASSERT_EQ(Radio_SetFreq(10000), 1);
  ASSERT_TRUE(WaitFor("UWM_RADIO_NEW_FREQ", [] { return Radio_GetCurrentFreq() == 10000; }));
  // No preset was stored or recalled: tuning to 10000 alone makes 4 the current preset.
  EXPECT_EQ(Radio_GetPresetNum(), 4u);
  ASSERT_TRUE(WaitFor("UWM_RADIO_NEW_PS", [] { return Text(Rds_GetPSdata()) == "TAVIK FM"; }));
  ASSERT_TRUE(WaitFor("UWM_RADIO_RT_UPDATE", [] { return !Text(Rds_GetRTStatus()).empty(); }));
  EXPECT_EQ(Text(Rds_GetRTStatus()), "Tavik FM on 100.0 - music and traffic");
  EXPECT_EQ(Rds_GetTPStatus(), 1u);
  EXPECT_EQ(Rds_GetPTYMsg(), 10u);
}

TEST_F(RadioTest, AutomaticSearchRunsToItsEndNotification) {
  StartLink();
  ASSERT_EQ(Radio_SetFreq(10000), 1);
  ASSERT_TRUE(WaitFor("UWM_RADIO_NEW_FREQ", [] { return Radio_GetCurrentFreq() == 10000; }));
  Settle();

  // Each search starts where the one before it stopped, so the rows cannot be reordered: 1 and 7
  // climb from 10000 to 10420 and 10680, then 0 steps back down through the same stations.
  struct Row {
    uint32_t direction;
    uint32_t stops_on;
  } rows[] = {{1, 10420}, {7, 10680}, {0, 10420}, {0, 10000}};
  for (const auto& row : rows) {
    SCOPED_TRACE("direction " + std::to_string(row.direction) + " to " +
                 std::to_string(row.stops_on));
    ASSERT_EQ(Radio_AutoSearch(row.direction), 1);
    ASSERT_TRUE(WaitFor("UWM_RADIO_AUTOSEARCH_END", milliseconds(8000)));
    EXPECT_EQ(count_of_last, 1);
    EXPECT_EQ(Radio_GetCurrentFreq(), row.stops_on);
    EXPECT_EQ(sim.State().search_status, 0);
  }
}

TEST_F(RadioTest, AmsSearchesTheBandAndFillsThePresets) {
  StartLink();
  // Preset 1 first holds another station, so the AMS result shows.
  ASSERT_EQ(Radio_SetFreq(10680), 1);
  ASSERT_TRUE(WaitFor("UWM_RADIO_NEW_FREQ", [] { return Radio_GetCurrentFreq() == 10680; }));
  ASSERT_EQ(Radio_StorePreset(1), 1);
  ASSERT_TRUE(WaitFor("UWM_RADIO_PREFREQ_UPDATE", [] { return Radio_GetPresetFreq(1) == 10680; }));

  ASSERT_EQ(Radio_AMS(), 1);
  ASSERT_TRUE(WaitFor("UWM_RADIO_AMS_END", milliseconds(10000)));
  const uint32_t stations[] = {8810, 9150, 9600, 10000, 10420, 10680};
  for (uint32_t n = 1; n <= 6; ++n) {
    SCOPED_TRACE("preset " + std::to_string(n));
    EXPECT_EQ(Radio_GetPresetFreq(n), stations[n - 1]);
  }
  // The tuner is back on the first station found when the end arrives.
  EXPECT_EQ(Radio_GetCurrentFreq(), 8810u);
  EXPECT_EQ(sim.Counters().mcu_messages_dropped, 0u);
}

TEST_F(RadioTest, RdsClockArrivesAsSecondsSince1970) {
  StartLink();
  // 1356093000 is 2012-12-21 12:30:00; the RDS clock carries whole minutes.
  ASSERT_EQ(Radio_SetFreq(10000), 1);
  ASSERT_TRUE(WaitFor("UWM_RDS_TIME_UPDATA", milliseconds(3000)));
  const uint32_t t = Api_GetRDSTime();
  EXPECT_EQ(t % 60, 0u);
  EXPECT_GE(t, 1356093000u);
  // Together with the whole-minute check this lets just two values pass: 1356093000, the minute
  // the simulator starts in, and 1356093060, in case the minute turns during the test.
  EXPECT_LE(t, 1356093000u + 60);
}

}  // namespace
}  // namespace tavik::e2e

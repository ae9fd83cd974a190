// SPDX-License-Identifier: Apache-2.0
// A restart keeps the settings: TAVIK_uninit writes what the MCU reported
// to the settings file, and the next TAVIK_init on the same root brings the
// values back from that file before the MCU says anything.
#include <fstream>
#include <sstream>
#include <string>

#include "sim_link.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik::e2e {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class RestartTest : public SimLink {};

TEST_F(RestartTest, SettingsComeBackFromTheFile) {
  StartLink();
  ASSERT_EQ(Aud_SetVolume(33), 1);
  ASSERT_TRUE(WaitFor("UWM_AUD_VOL", [] { return Aud_GetVolume() == 33; }));
  ASSERT_EQ(Aud_SetBass(-4), 1);
  ASSERT_TRUE(WaitFor("UMW_AUD_BASS", [] { return Aud_GetBass() == -4; }));
  Vid_SetContrast(44);
  ASSERT_TRUE(WaitFor("UWM_VID_CONTRAST", [] { return Vid_getContrast() == 44; }));
  ASSERT_EQ(Radio_SetFreq(10420), 1);
  ASSERT_TRUE(WaitFor("UWM_RADIO_NEW_FREQ", [] { return Radio_GetCurrentFreq() == 10420; }));
  ASSERT_EQ(Radio_StorePreset(2), 1);
  ASSERT_TRUE(WaitFor("UWM_RADIO_PREFREQ_UPDATE", [] { return Radio_GetPresetFreq(2) == 10420; }));
  ASSERT_EQ(Rds_SetTASwitch(1), 1);
  ASSERT_TRUE(WaitFor("UWM_RADIO_TA_UPDATE", [] { return Rds_GetTAStatus() == 1; }));
  Settle();

  ASSERT_EQ(TAVIK_uninit(), 1);
  started = false;
  sim.Stop();
  const std::string file = root.DocumentPath("ZEL.ini");
  std::string text = ReadFile(file);
  for (const char* line : {"m_disp_volume=33\r\n", "m_disp_bass=252\r\n", "m_contrast=44\r\n",
                           "m_current_freq=10420\r\n", "m_channel_freq1=10420\r\n", "m_SW_TA=1\r\n",
                           "m_current_band=1\r\n", "m_disp_mixact=0\r\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line), std::string::npos);
  }

  // While the link is down, values that the driver records at once are
  // changed in memory (their messages are dropped), and the file's volume is
  // edited: what comes back can then only come from the file.
  Radio_SetBand(2);
  Rds_SetTASwitch(0);
  radio_RecallPreset(5);
  Aud_SetMixAct(1);
  ASSERT_EQ(Radio_GetCurrentBand(), 2u);
  ASSERT_EQ(Rds_GetTAStatus(), 0u);
  ASSERT_EQ(Radio_GetPresetNum(), 5u);
  ASSERT_EQ(Aud_GetMixAct(), 1u);
  const size_t at = text.find("m_disp_volume=33");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 16, "m_disp_volume=41");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

  // A fresh MCU that stays silent: nothing it reports can explain the values.
  sim::SimOptions quiet = TestOptions();
  quiet.boot = sim::BootTrigger::kManual;
  sim::McuSimulator second;
  const std::string path = second.Start(quiet);
  ASSERT_FALSE(path.empty()) << second.Error();
  tavik_map_device("COM1:", path.c_str());
  ASSERT_EQ(TAVIK_init(), 1);
  started = true;
  EXPECT_EQ(Aud_GetVolume(), 41u);
  EXPECT_EQ(Aud_GetBass(), -4);
  EXPECT_EQ(Vid_getContrast(), 44u);
  EXPECT_EQ(Radio_GetCurrentFreq(), 10420u);
  EXPECT_EQ(Radio_GetPresetFreq(2), 10420u);
  EXPECT_EQ(Radio_GetPresetNum(), 2u);
  EXPECT_EQ(Radio_GetCurrentBand(), 1u);
  EXPECT_EQ(Rds_GetTAStatus(), 1u);
  EXPECT_EQ(Aud_GetMixAct(), 0u);
  EXPECT_EQ(second.Counters().mcu_frames, 0u) << "the second MCU was to stay silent";
  TAVIK_uninit();
  started = false;
  second.Stop();
}

}  // namespace
}  // namespace tavik::e2e

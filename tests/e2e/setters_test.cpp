// SPDX-License-Identifier: Apache-2.0
// Setter exports end to end: each request travels to the simulated MCU,
// which applies it and reports back; the notification arrives and the
// getter returns the reported value.
#include <cstring>
#include <ctime>

#include "sim_link.h"
#include "tavik.h"

namespace tavik::e2e {
namespace {

// Sends setter requests over a live link and checks that the getters change with the MCU's report.
// A table of lambdas covers the setters with a uniform request, notification and getter, while
// separate tests handle the volume round trip and the answers carried in wParam. The simulator's
// own state and counters serve as a second witness beside the driver's getters. Within a test all
// steps share one link and one simulated MCU, so values set earlier remain in force for later
// steps.
class SetterTest : public SimLink {};

// The Overview's example: Aud_SetVolume(20) → UWM_AUD_VOL with wParam 20 →
// Aud_GetVolume 20. The simulated MCU starts at 20, so the volume is moved
// away first, which shows the report really comes from this request.
TEST_F(SetterTest, VolumeExampleOfTheOverview) {
  StartLink();
  ASSERT_EQ(Aud_SetVolume(35), 1);
  // Without a predicate the first arrival is accepted. That works because StartLink has already
  // taken the volume reports of the start-up.
  ASSERT_TRUE(WaitFor("UWM_AUD_VOL"));
  EXPECT_EQ(last_wparam, 35u);
  EXPECT_EQ(Aud_GetVolume(), 35u);

  // Taken after the first round trip, so the comparison at the end counts the frames of the second
  // request alone: exactly one.
  const uint64_t frames_before = sim.Counters().host_frames;
  ASSERT_EQ(Aud_SetVolume(20), 1);
  EXPECT_EQ(Aud_GetVolume(), 35u) << "the getter follows the MCU's report, not the request";
  ASSERT_TRUE(WaitFor("UWM_AUD_VOL"));
  EXPECT_EQ(last_wparam, 20u);
  EXPECT_EQ(Aud_GetVolume(), 20u);
  EXPECT_EQ(sim.State().volume, 20);
  EXPECT_EQ(sim.Counters().host_frames, frames_before + 1);
}

// One request and its proof: `set` must return 1, then `notification` must arrive while `get`
// equals `expected`. The getters differ in type, so all are brought to long, which holds a treble
// of -14 as well as the clock value.
struct SetterRow {
  const char* what;
  std::function<int32_t()> set;
  const char* notification;
  std::function<long()> get;
  long expected;
};

// Far from the 1356093000 at which TestOptions starts the simulated clock, so a report of the old
// time cannot match. It also stays below 2^31, so it fits `expected` even where long has 32 bits.
constexpr uint32_t kClock = 1700000000;  // 2023-11-14 22:13:20

long L(uint32_t v) { return static_cast<long>(v); }
// Signed getters need their own overload: passed through the unsigned one, -5 would become
// 4294967291 where long has 64 bits, and the row would not match.
long L(int32_t v) { return static_cast<long>(v); }

// Every setter the simulated MCU answers with a report, in one table. Rows
// run in order on one link (band 2 before the AM frequency, and so on);
// each value differs from the simulated MCU's initial one.
TEST_F(SetterTest, EverySetterIsReportedBack) {
  StartLink();
  // Several rows lean on earlier ones. The fader of -4 must still be there when the balance goes
  // to -7. The FM frequency 10420 is what preset 9 stores; recalling preset 2 moves to 9150, so
  // recalling 9 is a real change back to 10420, from which the manual step reaches 10410. A new
  // row between these must leave those values alone.
  const std::vector<SetterRow> rows = {
      {"volume", [] { return Aud_SetVolume(37); }, "UWM_AUD_VOL", [] { return L(Aud_GetVolume()); },
       37},
      {"mix volume", [] { return Aud_SetMixVol(55); }, "UWM_AUD_MIXVOL",
       [] { return L(Aud_GetMixVol()); }, 55},
      {"bass", [] { return Aud_SetBass(-5); }, "UMW_AUD_BASS", [] { return L(Aud_GetBass()); }, -5},
      {"middle", [] { return Aud_SetMid(6); }, "UWM_AUD_MID", [] { return L(Aud_GetMid()); }, 6},
      {"treble", [] { return Aud_SetTreble(-14); }, "UWM_AUD_TREBLE",
       [] { return L(Aud_GetTreble()); }, -14},
      {"balance", [] { return Aud_SetBalance(3); }, "UWM_AUD_BALANCE",
       [] { return L(Aud_GetBalance()); }, 3},
      {"fader", [] { return Aud_SetFader(-4); }, "UWM_AUD_FADER", [] { return L(Aud_GetFader()); },
       -4},
      // The pair travels together: the fader the MCU last reported goes with the balance.
      {"balance keeps the fader", [] { return Aud_SetBalance(-7); }, "UWM_AUD_FADER",
       [this] { return L(static_cast<int32_t>(sim.State().fader)); }, -4},
      {"loudness", [] { return Aud_SetLoud(1); }, "UWM_AUD_LOUD", [] { return L(Aud_GetLoud()); },
       1},
      {"mute", [] { return Api_SetMuteState(1); }, "UWM_AUD_MUTE",
       [] { return L(Api_GetMuteState()); }, 1},
      {"mix", [] { return Aud_SetMixAct(1); }, "UWM_AUD_MIXACT", [] { return L(Aud_GetMixAct()); },
       1},
      {"loudness centre", [] { return Aud_SetLoudCFre(2); }, "UWM_AUD_LOUDC",
       [] { return L(Aud_GetLoudCFre()); }, 2},
      {"bass centre", [] { return Aud_SetBassCFre(3); }, "UMW_AUD_BASSC",
       [] { return L(Aud_GetBassCFre()); }, 3},
      {"middle centre", [] { return Aud_SetMiddleCFre(1); }, "UWM_AUD_MIDC",
       [] { return L(Aud_GetMiddleCFre()); }, 1},
      {"treble centre", [] { return Aud_SetTrebleCFre(2); }, "UWM_AUD_TREBLEC",
       [] { return L(Aud_GetTrebleCFre()); }, 2},
      {"bass Q", [] { return Aud_SetBassQ(3); }, "UMW_AUD_BASSQ", [] { return L(Aud_GetBassQ()); },
       3},
      {"middle Q", [] { return Aud_SetMiddleQ(1); }, "UWM_AUD_MIDQ",
       [] { return L(Aud_GetMiddleQ()); }, 1},
      {"contrast", [] { return Vid_SetContrast(41); }, "UWM_VID_CONTRAST",
       [] { return L(Vid_getContrast()); }, 41},
      {"brightness", [] { return Vid_SetBright(22); }, "UWM_VID_BRIGHT",
       [] { return L(Vid_GetBright()); }, 22},
      {"colour", [] { return Vid_SetColor(60); }, "UWM_VID_COLOR", [] { return L(Vid_GetColor()); },
       60},
      {"light mode", [] { return Vid_SetLightMode(2); }, "UWM_VID_LIGHTMODE",
       [] { return L(Vid_GetLightMode()); }, 2},
      {"backlight mode sets the contrast", [] { return Vid_SetBackLightMode(1); },
       "UWM_VID_CONTRAST", [] { return L(Vid_getContrast()); }, 10},
      {"activate mode", [] { return Api_SetActivateMode(3); }, "UWM_PAGE_UPDATA",
       [] { return L(Api_GetActivateMode()); }, 3},
      {"clock", [] { return Api_SetCurrentTime(kClock); }, "UWM_MCU_TIME_UPDATA",
       [] { return L(Api_GetCurrentTime()); }, kClock},
      {"band AM", [] { return Radio_SetBand(2); }, "UWM_RADIO_BAND",
       [] { return L(Radio_GetCurrentBand()); }, 2},
      {"AM frequency", [] { return Radio_SetFreq(999); }, "UWM_RADIO_NEW_FREQ",
       [] { return L(Radio_GetCurrentFreq()); }, 999},
      {"band FM", [] { return Radio_SetBand(1); }, "UWM_RADIO_BAND",
       [] { return L(Radio_GetCurrentBand()); }, 1},
      {"FM frequency", [] { return Radio_SetFreq(10420); }, "UWM_RADIO_NEW_FREQ",
       [] { return L(Radio_GetCurrentFreq()); }, 10420},
      {"preset store", [] { return Radio_StorePreset(9); }, "UWM_RADIO_PREFREQ_UPDATE",
       [] { return L(Radio_GetPresetFreq(9)); }, 10420},
      {"preset recall", [] { return radio_RecallPreset(2); }, "UWM_RADIO_NEW_FREQ",
       [] { return L(Radio_GetCurrentFreq()); }, 9150},
      {"recalled preset number", [] { return radio_RecallPreset(9); }, "UWM_RADIO_NEW_FREQ",
       [] { return L(Radio_GetPresetNum()); }, 9},
      {"manual step", [] { return Radio_ManSearch(0); }, "UWM_RADIO_NEW_FREQ",
       [] { return L(Radio_GetCurrentFreq()); }, 10410},
      {"TA", [] { return Rds_SetTASwitch(1); }, "UWM_RADIO_TA_UPDATE",
       [] { return L(Rds_GetTAStatus()); }, 1},
      {"AF", [] { return Rds_SetAFMsg(1); }, "UWM_RADIO_AF_UPDATE",
       [] { return L(Rds_GetAFStatus()); }, 1},
      {"radio value", [] { return API_CallRadioValue(5); }, "UWM_RADIO_IC_MSG",
       [] { return L(API_GetRadioValue(5)); }, 15},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A queued notification of the same name could satisfy a row before its own request is
    // answered. The row that keeps the fader shows it: the simulator already holds -4, so a
    // leftover UWM_AUD_FADER would pass at once.
    Drain();
    // A refused request ends the test, because later rows may depend on it; a missing or wrong
    // report is only recorded and the loop goes on.
    ASSERT_EQ(row.set(), 1);
    long got = 0;
    // The predicate stores each value it reads in `got`, so the failure text tells two cases
    // apart: 0 arrivals means the notification stayed away, more means it came with another value.
    const bool ok = WaitFor(row.notification, [&] { return (got = row.get()) == row.expected; });
    EXPECT_TRUE(ok) << row.notification << " never brought " << row.expected << " (last " << got
                    << ", " << count_of_last << " arrivals)";
  }
  EXPECT_EQ(sim.State().not_understood, 0u);
}

// Requests whose answer travels in wParam: the EEPROM page and the USB state.
TEST_F(SetterTest, EepromPagesAndUsbStateArriveWithTheirNotification) {
  StartLink();
  ASSERT_EQ(Api_CallEepromData(0), 1);
  ASSERT_TRUE(WaitFor("UWM_SYS_EEPROM"));
  EXPECT_EQ(last_wparam, 0u);
  // Compares the 16 characters without the literal's terminating zero; the rest of the page is not
  // checked.
  EXPECT_EQ(memcmp(Api_GetEepromData(0), "TAVIK-SIM EEPROM", 16), 0);

  uint8_t page[32];
  // The bytes run from 0xA0 to 0xBF, all different, so a shifted, swapped or shortened page cannot
  // compare equal.
  for (int i = 0; i < 32; ++i) page[i] = static_cast<uint8_t>(0xA0 + i);
  Api_SetEepromData(5, page);
  // wParam names the page, so a report for another page is passed over and page 5 is read only
  // once its own report is in.
  ASSERT_TRUE(WaitFor("UWM_SYS_EEPROM", [&] { return last_wparam == 5; }));
  EXPECT_EQ(memcmp(Api_GetEepromData(5), page, 32), 0);

  Api_GetUsbState();
  ASSERT_TRUE(WaitFor("UWM_SYS_USB"));
  EXPECT_EQ(last_wparam, 1u);
  // Here the simulator changes the state by itself: the notification must come without a request
  // from the host, with 4 in place of the earlier 1.
  ASSERT_TRUE(sim.SetUsbState(4));
  ASSERT_TRUE(WaitFor("UWM_SYS_USB"));
  EXPECT_EQ(last_wparam, 4u);
}

}  // namespace
}  // namespace tavik::e2e

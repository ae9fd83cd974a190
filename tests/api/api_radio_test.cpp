// SPDX-License-Identifier: Apache-2.0
// The radio and RDS exports on a started link: band limits, searches,
// presets, RDS switches and the parameter table; the MCU's reports behind the
// getters; the text buffers; calls without a started link.
#include <gtest/gtest.h>

#include <string>

#include "api_link.h"
#include "protocol/notifications.h"
#include "state/radio_state.h"
#include "tavik.h"

namespace tavik::test {
namespace {

// Runs the radio exports against the simulated MCU and compares the bytes a setter sends, whether
// it records the value itself, and what the getters give once the MCU reports. Calls go through
// RunRows, whose rows share the radio state, so a row may rely on one before it. Reports go
// through Report, which returns after the notification, so a getter called next sees the new
// value. The last fixture starts the link late, to show what calls made before it leave behind.
std::u16string Text(const tavik_char16* t) { return t ? std::u16string(t) : u"(null)"; }

using RadioApi = ApiLinkTest;

// Tries both ends of each band's range and the values just outside: 6500 to 7400 in band 0, 8750
// to 10800 in band 1, 522 to 1620 in band 2. The range in force comes from the last Radio_SetBand
// row, so the rows cannot be reordered.
TEST_F(RadioApi, BandsAndFrequencyLimits) {
  const int64_t band0 = Radio_GetCurrentBand();
  const int64_t freq0 = Radio_GetCurrentFreq();
  // A frequency goes out as 16 bits, high byte first: 1620 is 0x0654 and gives 0x06, 0x54. The
  // band is cut to its low byte, so 0x100 selects band 0. The frequency is not cut before the
  // limit test: 75536 would be 10000 in 16 bits, which band 1 accepts, yet it is refused.
  RunRows({
      {"Radio_SetBand 3 is refused",
       TAVIK_CALL(Radio_SetBand(3)),
       0,
       {},
       TAVIK_CALL(Radio_GetCurrentBand()),
       band0},
      {"Radio_SetBand 2 records at once",
       TAVIK_CALL(Radio_SetBand(2)),
       1,
       {{0x85, 0x00, 0x05, 0x02, 0x00}},
       TAVIK_CALL(Radio_GetCurrentBand()),
       2},
      {"band 2: 521", TAVIK_CALL(Radio_SetFreq(521)), 0, {}},
      {"band 2: 522", TAVIK_CALL(Radio_SetFreq(522)), 1, {{0x85, 0x00, 0x06, 0x02, 0x0A}}},
      {"band 2: 1620", TAVIK_CALL(Radio_SetFreq(1620)), 1, {{0x85, 0x00, 0x06, 0x06, 0x54}}},
      {"band 2: 1621", TAVIK_CALL(Radio_SetFreq(1621)), 0, {}},
      {"Radio_SetBand 0x100 is band 0",
       TAVIK_CALL(Radio_SetBand(0x100)),
       1,
       {{0x85, 0x00, 0x05, 0x00, 0x00}},
       TAVIK_CALL(Radio_GetCurrentBand()),
       0},
      {"band 0: 6499", TAVIK_CALL(Radio_SetFreq(6499)), 0, {}},
      {"band 0: 6500", TAVIK_CALL(Radio_SetFreq(6500)), 1, {{0x85, 0x00, 0x06, 0x19, 0x64}}},
      {"band 0: 7400", TAVIK_CALL(Radio_SetFreq(7400)), 1, {{0x85, 0x00, 0x06, 0x1C, 0xE8}}},
      {"band 0: 7401", TAVIK_CALL(Radio_SetFreq(7401)), 0, {}},
      {"Radio_SetBand 1", TAVIK_CALL(Radio_SetBand(1)), 1, {{0x85, 0x00, 0x05, 0x01, 0x00}}},
      {"band 1: 8749", TAVIK_CALL(Radio_SetFreq(8749)), 0, {}},
      {"band 1: 8750", TAVIK_CALL(Radio_SetFreq(8750)), 1, {{0x85, 0x00, 0x06, 0x22, 0x2E}}},
      {"band 1: 10800", TAVIK_CALL(Radio_SetFreq(10800)), 1, {{0x85, 0x00, 0x06, 0x2A, 0x30}}},
      {"band 1: 10801", TAVIK_CALL(Radio_SetFreq(10801)), 0, {}},
      {"band 1: 10000 leaves the frequency to the MCU",
       TAVIK_CALL(Radio_SetFreq(10000)),
       1,
       {{0x85, 0x00, 0x06, 0x27, 0x10}},
       TAVIK_CALL(Radio_GetCurrentFreq()),
       freq0},
      {"band 1: 0x10000 + 10000 is judged on all 32 bits", TAVIK_CALL(Radio_SetFreq(75536)), 0, {}},
  });
}

// Presets 1 to 18 become one command byte: recall sends the number plus 4 (18 gives 0x16), store
// sends the number plus 0x16 (1 gives 0x17, 18 gives 0x28). The number is cut to 8 bits before the
// range test, so 0x101 recalls preset 1.
TEST_F(RadioApi, SearchesPresetsAndRdsSwitches) {
  // The setters of these two only send, so the rows compare the getters with the values read here.
  const int64_t loc0 = Radio_GetSearchLevel();
  const int64_t stereo0 = Radio_GetStereoStatus();
  // Some effects depend on earlier rows: storing preset 1 must leave the number 1 that the recall
  // before it recorded, and the PTY search for 4 must leave the PTY 9 set earlier. The TA and AF
  // messages carry the argument's low byte while the record is 0 or 1: 5 is sent as 0x05 and
  // recorded as 1, 0x100 is sent and recorded as 0.
  RunRows({
      {"Radio_AutoSearch 7", TAVIK_CALL(Radio_AutoSearch(7)), 1, {{0x82, 0x00, 0x01}}},
      {"Radio_AutoSearch 0", TAVIK_CALL(Radio_AutoSearch(0)), 1, {{0x82, 0x00, 0x00}}},
      {"Radio_AutoSearch 0x100 is 0", TAVIK_CALL(Radio_AutoSearch(0x100)), 1, {{0x82, 0x00, 0x00}}},
      {"Radio_ManSearch 7", TAVIK_CALL(Radio_ManSearch(7)), 1, {{0x82, 0x00, 0x33}}},
      {"Radio_ManSearch 0", TAVIK_CALL(Radio_ManSearch(0)), 1, {{0x82, 0x00, 0x32}}},
      {"Radio_AMS", TAVIK_CALL(Radio_AMS()), 1, {{0x82, 0x00, 0x03}}},
      {"Radio_SCAN", TAVIK_CALL(Radio_SCAN()), 1, {{0x82, 0x00, 0x04}}},
      {"Radio_SetSearchLevel 2 is refused", TAVIK_CALL(Radio_SetSearchLevel(2)), 0, {}},
      {"Radio_SetSearchLevel 1, switch unchanged",
       TAVIK_CALL(Radio_SetSearchLevel(1)),
       1,
       {{0x85, 0x00, 0x07, 0x01, 0x00}},
       TAVIK_CALL(Radio_GetSearchLevel()),
       loc0},
      {"Radio_SetSearchLevel -1 passes the signed test",
       TAVIK_CALL(Radio_SetSearchLevel(-1)),
       1,
       {{0x85, 0x00, 0x07, 0xFF, 0x00}}},
      {"Radio_SetStereoStatus 1, switch unchanged",
       TAVIK_CALL(Radio_SetStereoStatus(1)),
       1,
       {{0x85, 0x00, 0x08, 0x01, 0x00}},
       TAVIK_CALL(Radio_GetStereoStatus()),
       stereo0},
      {"radio_RecallPreset 0", TAVIK_CALL(radio_RecallPreset(0)), 0, {}},
      {"radio_RecallPreset 19", TAVIK_CALL(radio_RecallPreset(19)), 0, {}},
      {"radio_RecallPreset 18 records at once",
       TAVIK_CALL(radio_RecallPreset(18)),
       1,
       {{0x82, 0x00, 0x16}},
       TAVIK_CALL(Radio_GetPresetNum()),
       18},
      {"radio_RecallPreset 0x101 is preset 1",
       TAVIK_CALL(radio_RecallPreset(0x101)),
       1,
       {{0x82, 0x00, 0x05}},
       TAVIK_CALL(Radio_GetPresetNum()),
       1},
      {"Radio_StorePreset 0", TAVIK_CALL(Radio_StorePreset(0)), 0, {}},
      {"Radio_StorePreset 19", TAVIK_CALL(Radio_StorePreset(19)), 0, {}},
      {"Radio_StorePreset 1 records nothing",
       TAVIK_CALL(Radio_StorePreset(1)),
       1,
       {{0x82, 0x00, 0x17}},
       TAVIK_CALL(Radio_GetPresetNum()),
       1},
      {"Radio_StorePreset 18", TAVIK_CALL(Radio_StorePreset(18)), 1, {{0x82, 0x00, 0x28}}},
      {"Radio_GetPresetFreq 0", TAVIK_CALL(Radio_GetPresetFreq(0)), 0, {}},
      {"Radio_GetPresetFreq 19", TAVIK_CALL(Radio_GetPresetFreq(19)), 0, {}},
      {"Rds_SetPTYSwitch 9 records at once",
       TAVIK_CALL(Rds_SetPTYSwitch(9)),
       1,
       {{0x85, 0x00, 0x00, 0x09, 0x00}},
       TAVIK_CALL(Rds_GetPTYMsg()),
       9},
      {"Rds_StartPTYSearch 4: PTY, then the search",
       TAVIK_CALL(Rds_StartPTYSearch(4)),
       1,
       {{0x85, 0x00, 0x00, 0x04, 0x00}, {0x82, 0x00, 0x2A}},
       TAVIK_CALL(RadioState::Instance().GetByte(PtySearchType)),
       4},
      {"Rds_StartPTYSearch leaves the PTY", TAVIK_CALL(Rds_GetPTYMsg()), 9, {}},
      {"Rds_SetTASwitch 5 records 1",
       TAVIK_CALL(Rds_SetTASwitch(5)),
       1,
       {{0x85, 0x00, 0x02, 0x05, 0x00}},
       TAVIK_CALL(Rds_GetTAStatus()),
       1},
      {"Rds_SetTASwitch 0x100 records 0",
       TAVIK_CALL(Rds_SetTASwitch(0x100)),
       1,
       {{0x85, 0x00, 0x02, 0x00, 0x00}},
       TAVIK_CALL(Rds_GetTAStatus()),
       0},
      {"Rds_SetAFMsg 3 records 1",
       TAVIK_CALL(Rds_SetAFMsg(3)),
       1,
       {{0x85, 0x00, 0x01, 0x03, 0x00}},
       TAVIK_CALL(Rds_GetAFStatus()),
       1},
      {"Rds_SetAFMsg 0 records 0",
       TAVIK_CALL(Rds_SetAFMsg(0)),
       1,
       {{0x85, 0x00, 0x01, 0x00, 0x00}},
       TAVIK_CALL(Rds_GetAFStatus()),
       0},
  });
}

// The pairs 22/23 and 33/34 mark the ends of the range that is recorded locally: 22 keeps reading
// the MCU's value, 23 and 33 read back what was set, and 34 is sent but reads 0.
TEST_F(RadioApi, RadioParameterTable) {
  // Items 0, 5 and 22 read one shared value reported by the MCU, so item 0 gives what setting 5 or
  // 22 must not change.
  const int64_t reported0 = API_GetRadioValue(0);
  // The last two bytes are the item and the value, each cut to 8 bits: item 0x119 with value 0x10A
  // becomes 0x19, 0x0A. A query uses item 30 (0x1E) with the wanted item as its value, so asking
  // for 22 sends 0x1E, 0x16, and setting item 30 to 7 has the form of a query for item 7.
  RunRows({
      {"API_SetRadioValue 25 records",
       TAVIK_CALL(API_SetRadioValue(25, 9)),
       1,
       {{0x85, 0x80, 0x08, 0x19, 0x09}},
       TAVIK_CALL(API_GetRadioValue(25)),
       9},
      {"API_SetRadioValue 5 is the MCU's",
       TAVIK_CALL(API_SetRadioValue(5, 9)),
       1,
       {{0x85, 0x80, 0x08, 0x05, 0x09}},
       TAVIK_CALL(API_GetRadioValue(5)),
       reported0},
      {"API_SetRadioValue 22 is the MCU's",
       TAVIK_CALL(API_SetRadioValue(22, 1)),
       1,
       {{0x85, 0x80, 0x08, 0x16, 0x01}},
       TAVIK_CALL(API_GetRadioValue(22)),
       reported0},
      {"API_SetRadioValue 23 records",
       TAVIK_CALL(API_SetRadioValue(23, 1)),
       1,
       {{0x85, 0x80, 0x08, 0x17, 0x01}},
       TAVIK_CALL(API_GetRadioValue(23)),
       1},
      {"API_SetRadioValue 33 records",
       TAVIK_CALL(API_SetRadioValue(33, 4)),
       1,
       {{0x85, 0x80, 0x08, 0x21, 0x04}},
       TAVIK_CALL(API_GetRadioValue(33)),
       4},
      {"API_SetRadioValue 34 is sent, not recorded",
       TAVIK_CALL(API_SetRadioValue(34, 4)),
       1,
       {{0x85, 0x80, 0x08, 0x22, 0x04}},
       TAVIK_CALL(API_GetRadioValue(34)),
       0},
      {"API_SetRadioValue 30 looks like a query",
       TAVIK_CALL(API_SetRadioValue(30, 7)),
       1,
       {{0x85, 0x80, 0x08, 0x1E, 0x07}},
       TAVIK_CALL(API_GetRadioValue(30)),
       7},
      {"API_SetRadioValue 0x119 is 25",
       TAVIK_CALL(API_SetRadioValue(0x119, 0x10A)),
       1,
       {{0x85, 0x80, 0x08, 0x19, 0x0A}},
       TAVIK_CALL(API_GetRadioValue(25)),
       10},
      {"API_CallRadioValue 5 asks the MCU",
       TAVIK_CALL(API_CallRadioValue(5)),
       1,
       {{0x85, 0x80, 0x08, 0x1E, 0x05}}},
      {"API_CallRadioValue 22 asks the MCU",
       TAVIK_CALL(API_CallRadioValue(22)),
       1,
       {{0x85, 0x80, 0x08, 0x1E, 0x16}}},
      {"API_CallRadioValue 23 sends nothing", TAVIK_CALL(API_CallRadioValue(23)), 1, {}},
  });
}

TEST_F(RadioApi, LocalParameterQueryIsBroadcastAtOnce) {
  // This window is never passed to Api_SetHwnd, so it can hear a broadcast but no message meant
  // for the client.
  ClientWindow other;
  EXPECT_EQ(1, API_CallRadioValue(23));
  // Both start at 1, so that values left untouched cannot pass for the expected zeros.
  uint32_t w = 1;
  uint32_t l = 1;
  EXPECT_TRUE(window.WaitFor(UWM_RADIO_IC_MSG, &w, &l, milliseconds(1000)));
  EXPECT_EQ(0u, w);
  EXPECT_EQ(0u, l);
  // This also takes the broadcast out of the second window, which has to be empty at the end of
  // the test.
  EXPECT_TRUE(other.WaitFor(UWM_RADIO_IC_MSG, &w, &l, milliseconds(1000)))
      << "not posted to a window other than the client's";
  EXPECT_TRUE(NothingSentSince());

  // Below 23 the MCU's answer is posted, to the client window only.
  EXPECT_EQ(1, API_CallRadioValue(5));
  ASSERT_TRUE(NextFrameIs({0x85, 0x80, 0x08, 0x1E, 0x05}));
  // Item 0x29 carries the value 9 without saying which parameter it belongs to, so the getters for
  // 5, 0 and 22 all read 9 afterwards.
  ASSERT_TRUE(Report({0x02, 0x00, 0x29, 0x09}, UWM_RADIO_IC_MSG));
  EXPECT_EQ(9u, API_GetRadioValue(5));
  EXPECT_EQ(9u, API_GetRadioValue(0));
  EXPECT_EQ(9u, API_GetRadioValue(22));
  EXPECT_TRUE(other.Drain(milliseconds(50)).empty());
}

TEST_F(RadioApi, GettersFollowTheMcuReports) {
  struct Case {
    const char* name;
    Bytes report;
    // The notification numbers are variables, so a case keeps the address and the number is read
    // when the case runs.
    uint32_t* notification;
    std::function<int64_t()> getter;
    int64_t value;
  };
  // The third byte of a report is its item and the values follow, high byte first: 0x22, 0x9C is
  // 8860. Preset n arrives as item n + 16, so item 20 is preset 4 and item 34 is preset 18. The
  // local switch is reduced to 0 or 1, which is why a reported 7 reads as 1.
  const Case cases[] = {
      {"item 0 frequency",
       {0x02, 0x00, 0x00, 0x03, 0x27, 0x10},
       &UWM_RADIO_NEW_FREQ,
       TAVIK_CALL(Radio_GetCurrentFreq()),
       10000},
      {"item 0 preset number",
       {0x02, 0x00, 0x00, 0x03, 0x27, 0x10},
       &UWM_RADIO_NEW_FREQ,
       TAVIK_CALL(Radio_GetPresetNum()),
       3},
      {"item 2 band",
       {0x02, 0x00, 0x02, 0x01},
       &UWM_RADIO_BAND,
       TAVIK_CALL(Radio_GetCurrentBand()),
       1},
      {"item 3 stereo indicator",
       {0x02, 0x00, 0x03, 0x02},
       &UWM_RADIO_STEREO_UPDATE,
       TAVIK_CALL(Radio_GetStereoMsg()),
       2},
      {"item 5 local switch",
       {0x02, 0x00, 0x05, 0x07},
       &UWM_RADIO_LODX_MOD,
       TAVIK_CALL(Radio_GetSearchLevel()),
       1},
      {"item 7 PTY", {0x02, 0x00, 0x07, 0x0A}, &UWM_RADIO_NEW_PTY, TAVIK_CALL(Rds_GetPTYMsg()), 10},
      {"item 12 TA switch",
       {0x02, 0x00, 0x0C, 0x01},
       &UWM_RADIO_TA_UPDATE,
       TAVIK_CALL(Rds_GetTAStatus()),
       1},
      {"item 16 TA active",
       {0x02, 0x00, 0x10, 0x01},
       &UWM_RADIO_TA_UPDATE,
       TAVIK_CALL(Rds_GetTAmsg()),
       1},
      {"item 13 AF switch",
       {0x02, 0x00, 0x0D, 0x01},
       &UWM_RADIO_AF_UPDATE,
       TAVIK_CALL(Rds_GetAFStatus()),
       1},
      {"item 36 TP station",
       {0x02, 0x00, 0x24, 0x01},
       &UWM_RADIO_TP_UPDATE,
       TAVIK_CALL(Rds_GetTPStatus()),
       1},
      {"item 20 preset 4",
       {0x02, 0x00, 0x14, 0x22, 0x9C},
       &UWM_RADIO_PREFREQ_UPDATE,
       TAVIK_CALL(Radio_GetPresetFreq(4)),
       8860},
      {"item 34 preset 18",
       {0x02, 0x00, 0x22, 0x27, 0x10},
       &UWM_RADIO_PREFREQ_UPDATE,
       TAVIK_CALL(Radio_GetPresetFreq(18)),
       10000},
      {"item 40 level",
       {0x02, 0x00, 0x28, 10, 11, 12, 13},
       &UWM_RADIO_LOC_SEN,
       TAVIK_CALL(API_RadioStationLevel()),
       10},
      {"item 40 IFC",
       {0x02, 0x00, 0x28, 10, 11, 12, 13},
       &UWM_RADIO_LOC_SEN,
       TAVIK_CALL(API_RadioStationIfc()),
       11},
      {"item 40 USN",
       {0x02, 0x00, 0x28, 10, 11, 12, 13},
       &UWM_RADIO_LOC_SEN,
       TAVIK_CALL(API_RadioStationUsn()),
       12},
      {"item 40 WAM",
       {0x02, 0x00, 0x28, 10, 11, 12, 13},
       &UWM_RADIO_LOC_SEN,
       TAVIK_CALL(API_RadioStationWam()),
       13},
  };
  // The TA switch is switched off locally first, so that its report shows.
  Rds_SetTASwitch(0);
  // The frame has to be read here, or the first row of the RunRows below would get it instead of
  // its own.
  ASSERT_TRUE(NextFrameIs({0x85, 0x00, 0x02, 0x00, 0x00}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Report(c.report, *c.notification));
    EXPECT_EQ(c.value, c.getter());
  }

  // Items without a notification: a reported TP (item 36) after them marks
  // them applied.
  mcu.SendFrame({0x02, 0x00, 0x0A, 0x01});  // no PTY
  mcu.SendFrame({0x02, 0x00, 0x0B, 0x01});  // stereo switch
  mcu.SendFrame({0x02, 0x00, 0x25, 0x01});  // EON present
  // The table left TP at 1, so reporting 0 shows that this later frame was applied, and with it
  // the three sent before.
  ASSERT_TRUE(Report({0x02, 0x00, 0x24, 0x00}, UWM_RADIO_TP_UPDATE));
  EXPECT_EQ(1u, Rds_GetPTYState());
  EXPECT_EQ(1u, Radio_GetStereoStatus());
  EXPECT_EQ(1u, Rds_GetEONStatus());
  EXPECT_EQ(0u, Rds_GetTPStatus());

  // With a band outside 0..2 any frequency is sent.
  ASSERT_TRUE(Report({0x02, 0x00, 0x02, 0x03}, UWM_RADIO_BAND));
  // Without a range test the value is still cut to 16 bits, so 0xFFFFFFFF goes out as 0xFF, 0xFF.
  RunRows({
      {"band 3: 5", TAVIK_CALL(Radio_SetFreq(5)), 1, {{0x85, 0x00, 0x06, 0x00, 0x05}}},
      {"band 3: 0xFFFFFFFF",
       TAVIK_CALL(Radio_SetFreq(0xFFFFFFFFu)),
       1,
       {{0x85, 0x00, 0x06, 0xFF, 0xFF}}},
  });
}

TEST_F(RadioApi, RdsTextsAndAfList) {
  // The first call fills the buffer while no PS has been reported, so it holds an empty text until
  // the next call.
  const tavik_char16* ps = Rds_GetPSdata();
  ASSERT_TRUE(Report({0x02, 0x00, 0x06, 'R', 'A', 'D', 'I', 'O', ' ', '1', ' '}, UWM_RADIO_NEW_PS));
  EXPECT_EQ(u"", Text(ps)) << "the buffer changes only when the export is called";
  // This call brings the reported text into the same buffer, so it must come before the comparison
  // below.
  EXPECT_EQ(ps, Rds_GetPSdata());
  EXPECT_EQ(u"RADIO 1 ", Text(ps));

  // The longest radio text the line carries: 115 characters.
  Bytes rt = {0x02, 0x00, 0x08};
  std::u16string expected;
  // The letters start again after Z: i = 26 gives A, and the last one, i = 114, gives K. A text
  // cut short or shifted would not match.
  for (int i = 0; i < 115; ++i) {
    rt.push_back(static_cast<uint8_t>('A' + i % 26));
    expected.push_back(static_cast<char16_t>('A' + i % 26));
  }
  ASSERT_TRUE(Report(rt, UWM_RADIO_RT_UPDATE));
  const tavik_char16* text = Rds_GetRTStatus();
  EXPECT_EQ(expected, Text(text));
  EXPECT_EQ(text, Rds_GetRTStatus());
  // PS and radio text have separate buffers, so fetching one does not overwrite the other.
  EXPECT_NE(static_cast<const void*>(text), static_cast<const void*>(ps));

  const uint8_t* af = API_RadioAFFreq();
  ASSERT_NE(nullptr, af);
  ASSERT_TRUE(Report({0x02, 0x00, 0x2A, 0x60, 0x61, 0x62, 0x63, 0x64}, UWM_RADIO_AF_FREQ));
  EXPECT_EQ(af, API_RadioAFFreq());
  EXPECT_EQ(Hex({0x60, 0x61, 0x62, 0x63, 0x64}), Hex(Bytes(af, af + 5)));
  // Byte 20 lies behind the entries and reads 5 after a report of five.
  EXPECT_EQ(5, af[20]);
}

// Skips both the window and the start, so a test can make calls first and run TAVIK_init itself.
// The inherited TearDown still calls TAVIK_uninit and ends that link.
class RadioApiUnstarted : public ApiLinkTest {
 protected:
  void SetUp() override {}
};

// Without a link the calls keep their usual results, limits and records. That they queued nothing
// can be seen only after the start, when their frames would come out.
TEST_F(RadioApiUnstarted, InitialValuesAndNothingQueuedBeforeInit) {
  EXPECT_EQ(8750u, Radio_GetCurrentFreq());
  EXPECT_EQ(8750u, Radio_GetPresetFreq(1));
  EXPECT_EQ(8750u, Radio_GetPresetFreq(18));
  EXPECT_EQ(0u, Radio_GetPresetNum());
  EXPECT_EQ(20u, API_RadioStationLevel());
  EXPECT_EQ(20u, API_RadioStationWam());
  EXPECT_EQ(u"", Text(Rds_GetPSdata()));
  EXPECT_EQ(u"", Text(Rds_GetRTStatus()));

  EXPECT_EQ(1, Radio_SetBand(2));
  EXPECT_EQ(2u, Radio_GetCurrentBand());
  // The limits follow the band recorded just above: 2000 is over the 1620 of band 2, while 1000
  // fits there and would be refused in bands 0 and 1.
  EXPECT_EQ(0, Radio_SetFreq(2000));
  EXPECT_EQ(1, Radio_SetFreq(1000));
  EXPECT_EQ(1, radio_RecallPreset(7));
  EXPECT_EQ(7u, Radio_GetPresetNum());
  EXPECT_EQ(0, radio_RecallPreset(19));
  EXPECT_EQ(1, Rds_StartPTYSearch(3));
  EXPECT_EQ(1, Radio_AMS());
  EXPECT_EQ(1, API_SetRadioValue(24, 6));
  EXPECT_EQ(6u, API_GetRadioValue(24));

  ASSERT_EQ(1, TAVIK_init());
  // The marker must be the first frame of the new link; a message kept from one of the calls above
  // would come before it.
  EXPECT_TRUE(NothingSentSince());
}

}  // namespace
}  // namespace tavik::test

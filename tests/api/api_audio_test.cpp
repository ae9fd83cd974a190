// SPDX-License-Identifier: Apache-2.0
// The audio exports on a started link: range limits on both sides, signed
// arguments, balance and fader sent as a pair, the mix flag and the
// audio-setting table; the MCU's reports behind the getters; the volume
// request from the call to the client's notification.
#include <gtest/gtest.h>

#include "api_link.h"
#include "protocol/notifications.h"
#include "tavik.h"

namespace tavik::test {
namespace {

using AudioApi = ApiLinkTest;

// Builds the five-byte setting message 85 80 01 with its sub and value; rows whose command byte is
// 02 or 07 spell their messages out.
Bytes AudioSetting(uint8_t sub, uint8_t value) { return {0x85, 0x80, 0x01, sub, value}; }

// Volume and mix volume accept 0 to 100, bass and treble -14 to 14. The volume and bass rows show
// that only the low byte counts: 0x114 passes as 20 and 0x1F2 as -14. Loudness is compared as a
// signed byte, so -128 and -1 pass while 2 and 127 are rejected.
TEST_F(AudioApi, LevelsAndToneLimits) {
  // Read before the setters run, because the rows expect these same values afterwards: a setter
  // sends its request and leaves the mirror for the MCU's report to change.
  const int64_t volume0 = Aud_GetVolume();
  const int64_t bass0 = Aud_GetBass();
  const int64_t mixvol0 = Aud_GetMixVol();
  // Each row gives a name, the call, its return value and the messages it sends, then optionally a
  // getter called afterwards and its expected value. A rejected argument returns 0 and sends
  // nothing.
  RunRows({
      {"Aud_SetVolume 0", TAVIK_CALL(Aud_SetVolume(0)), 1, {AudioSetting(0, 0x00)}},
      {"Aud_SetVolume 100, volume unchanged",
       TAVIK_CALL(Aud_SetVolume(100)),
       1,
       {AudioSetting(0, 0x64)},
       TAVIK_CALL(Aud_GetVolume()),
       volume0},
      {"Aud_SetVolume 101", TAVIK_CALL(Aud_SetVolume(101)), 0, {}},
      {"Aud_SetVolume 255", TAVIK_CALL(Aud_SetVolume(255)), 0, {}},
      {"Aud_SetVolume 0x114 is 20", TAVIK_CALL(Aud_SetVolume(0x114)), 1, {AudioSetting(0, 0x14)}},
      {"Aud_SetBass -14, bass unchanged",
       TAVIK_CALL(Aud_SetBass(-14)),
       1,
       {AudioSetting(1, 0xF2)},
       TAVIK_CALL(Aud_GetBass()),
       bass0},
      {"Aud_SetBass 14", TAVIK_CALL(Aud_SetBass(14)), 1, {AudioSetting(1, 0x0E)}},
      {"Aud_SetBass -15", TAVIK_CALL(Aud_SetBass(-15)), 0, {}},
      {"Aud_SetBass 15", TAVIK_CALL(Aud_SetBass(15)), 0, {}},
      {"Aud_SetBass 0x1F2 is -14", TAVIK_CALL(Aud_SetBass(0x1F2)), 1, {AudioSetting(1, 0xF2)}},
      {"Aud_SetTreble -14", TAVIK_CALL(Aud_SetTreble(-14)), 1, {AudioSetting(2, 0xF2)}},
      {"Aud_SetTreble 14", TAVIK_CALL(Aud_SetTreble(14)), 1, {AudioSetting(2, 0x0E)}},
      {"Aud_SetTreble 15", TAVIK_CALL(Aud_SetTreble(15)), 0, {}},
      {"Aud_SetTreble -15", TAVIK_CALL(Aud_SetTreble(-15)), 0, {}},
      {"Aud_SetMid 5", TAVIK_CALL(Aud_SetMid(5)), 1, {AudioSetting(3, 0x05)}},
      {"Aud_SetMid -14", TAVIK_CALL(Aud_SetMid(-14)), 1, {AudioSetting(3, 0xF2)}},
      {"Aud_SetMid -15", TAVIK_CALL(Aud_SetMid(-15)), 0, {}},
      {"Aud_SetMid 15", TAVIK_CALL(Aud_SetMid(15)), 0, {}},
      {"Aud_SetLoud 2", TAVIK_CALL(Aud_SetLoud(2)), 0, {}},
      {"Aud_SetLoud 127", TAVIK_CALL(Aud_SetLoud(127)), 0, {}},
      {"Aud_SetLoud 1", TAVIK_CALL(Aud_SetLoud(1)), 1, {AudioSetting(6, 0x01)}},
      {"Aud_SetLoud 0", TAVIK_CALL(Aud_SetLoud(0)), 1, {AudioSetting(6, 0x00)}},
      {"Aud_SetLoud -1", TAVIK_CALL(Aud_SetLoud(-1)), 1, {AudioSetting(6, 0xFF)}},
      {"Aud_SetLoud -128", TAVIK_CALL(Aud_SetLoud(-128)), 1, {AudioSetting(6, 0x80)}},
      {"Aud_SetMixVol 100",
       TAVIK_CALL(Aud_SetMixVol(100)),
       1,
       {AudioSetting(8, 0x64)},
       TAVIK_CALL(Aud_GetMixVol()),
       mixvol0},
      {"Aud_SetMixVol 101 is rejected", TAVIK_CALL(Aud_SetMixVol(101)), 0, {}},
      {"Aud_SetMixVol 0", TAVIK_CALL(Aud_SetMixVol(0)), 1, {AudioSetting(8, 0x00)}},
  });
}

// The six setters share one range, so 0 and 3 must be sent and 4 rejected for each; only the sub
// byte differs, from 9 to 14.
TEST_F(AudioApi, CentreFrequenciesAndQ) {
  struct Setter {
    const char* name;
    int32_t (*set)(uint32_t);
    uint8_t sub;
  };
  const Setter setters[] = {
      {"Aud_SetLoudCFre", Aud_SetLoudCFre, 9},      {"Aud_SetBassCFre", Aud_SetBassCFre, 10},
      {"Aud_SetMiddleCFre", Aud_SetMiddleCFre, 11}, {"Aud_SetTrebleCFre", Aud_SetTrebleCFre, 12},
      {"Aud_SetBassQ", Aud_SetBassQ, 13},           {"Aud_SetMiddleQ", Aud_SetMiddleQ, 14},
  };
  std::vector<ApiRow> rows;
  for (const Setter& s : setters) {
    rows.push_back({std::string(s.name) + " 0", TAVIK_CALL(s.set(0)), 1, {AudioSetting(s.sub, 0)}});
    rows.push_back({std::string(s.name) + " 3", TAVIK_CALL(s.set(3)), 1, {AudioSetting(s.sub, 3)}});
    rows.push_back({std::string(s.name) + " 4", TAVIK_CALL(s.set(4)), 0, {}});
  }
  RunRows(rows);
}

// One message carries both values, so each setter fills the other half from the mirror. A wrong
// pairing shows because the two start out different, 2 and -3.
TEST_F(AudioApi, BalanceAndFaderTravelAsAPair) {
  // The mirror must hold both values before the rows run; 0xFD is -3 as a signed byte.
  ASSERT_TRUE(Report({0x02, 0xF0, 0x03, 0x02, 0x02}, UWM_AUD_BALANCE));
  ASSERT_TRUE(Report({0x02, 0xF0, 0x03, 0x03, 0xFD}, UWM_AUD_FADER));
  ASSERT_EQ(2, Aud_GetBalance());
  ASSERT_EQ(-3, Aud_GetFader());
  // Accepted requests don't alter the mirror: after balance 5, -7 and 7 the fader rows still send
  // 02 for balance, and after fader -7 the getter still returns -3.
  RunRows({
      {"Aud_SetBalance 5 with fader -3",
       TAVIK_CALL(Aud_SetBalance(5)),
       1,
       {{0x85, 0x80, 0x02, 0x05, 0xFD}},
       TAVIK_CALL(Aud_GetBalance()),
       2},
      {"Aud_SetBalance -7", TAVIK_CALL(Aud_SetBalance(-7)), 1, {{0x85, 0x80, 0x02, 0xF9, 0xFD}}},
      {"Aud_SetBalance 7", TAVIK_CALL(Aud_SetBalance(7)), 1, {{0x85, 0x80, 0x02, 0x07, 0xFD}}},
      {"Aud_SetBalance 8", TAVIK_CALL(Aud_SetBalance(8)), 0, {}},
      {"Aud_SetBalance -8", TAVIK_CALL(Aud_SetBalance(-8)), 0, {}},
      {"Aud_SetFader -7 with balance 2",
       TAVIK_CALL(Aud_SetFader(-7)),
       1,
       {{0x85, 0x80, 0x02, 0x02, 0xF9}},
       TAVIK_CALL(Aud_GetFader()),
       -3},
      {"Aud_SetFader 7", TAVIK_CALL(Aud_SetFader(7)), 1, {{0x85, 0x80, 0x02, 0x02, 0x07}}},
      {"Aud_SetFader 8", TAVIK_CALL(Aud_SetFader(8)), 0, {}},
      {"Aud_SetFader -8", TAVIK_CALL(Aud_SetFader(-8)), 0, {}},
  });
}

// Unlike the levels, these settings are recorded by the call itself, so the getters see the new
// value without a report. Mix sends the low byte but records whether the whole argument is
// non-zero, hence 0x100 sends 0 and reads back 1. The table has entries 0 to 17: 18 is sent but
// reads back 0, and 0x103 is cut to entry 3.
TEST_F(AudioApi, MixFlagAndSettingTableRecordAtOnce) {
  RunRows({
      {"Aud_SetMixAct 0x100 sends 0, records 1",
       TAVIK_CALL(Aud_SetMixAct(0x100)),
       1,
       {AudioSetting(7, 0x00)},
       TAVIK_CALL(Aud_GetMixAct()),
       1},
      {"Aud_SetMixAct 0",
       TAVIK_CALL(Aud_SetMixAct(0)),
       1,
       {AudioSetting(7, 0x00)},
       TAVIK_CALL(Aud_GetMixAct()),
       0},
      {"Aud_SetMixAct 1",
       TAVIK_CALL(Aud_SetMixAct(1)),
       1,
       {AudioSetting(7, 0x01)},
       TAVIK_CALL(Aud_GetMixAct()),
       1},
      {"Audi_SetSetting (3, 200)",
       TAVIK_CALL(Audi_SetSetting(3, 200)),
       1,
       {{0x85, 0x80, 0x07, 0x03, 0xC8}},
       TAVIK_CALL(Audi_GetSetting(3)),
       200},
      {"Audi_SetSetting (17, 9)",
       TAVIK_CALL(Audi_SetSetting(17, 9)),
       1,
       {{0x85, 0x80, 0x07, 0x11, 0x09}},
       TAVIK_CALL(Audi_GetSetting(17)),
       9},
      {"Audi_SetSetting (18, 9) is sent, not recorded",
       TAVIK_CALL(Audi_SetSetting(18, 9)),
       1,
       {{0x85, 0x80, 0x07, 0x12, 0x09}},
       TAVIK_CALL(Audi_GetSetting(18)),
       0},
      {"Audi_SetSetting (0x103, 0x107) is (3, 7)",
       TAVIK_CALL(Audi_SetSetting(0x103, 0x107)),
       1,
       {{0x85, 0x80, 0x07, 0x03, 0x07}},
       TAVIK_CALL(Audi_GetSetting(0x103)),
       7},
      {"Audi_GetSetting 255", TAVIK_CALL(Audi_GetSetting(255)), 0, {}},
  });
}

TEST_F(AudioApi, GettersFollowTheMcuReports) {
  struct Case {
    const char* name;
    uint8_t code, value;
    // Held as a pointer so that the notification's number is read when its case runs, not when the
    // table is built.
    uint32_t* notification;
    std::function<int64_t()> getter;
    int64_t expected;
  };
  // Codes 2 to 6 are signed bytes, so 0xFB reads back as -5 and 0xF2 as -14; mix active is reduced
  // to a flag, so 7 reads back as 1.
  const Case cases[] = {
      {"volume", 0, 25, &UWM_AUD_VOL, TAVIK_CALL(Aud_GetVolume()), 25},
      {"mix volume", 1, 40, &UWM_AUD_MIXVOL, TAVIK_CALL(Aud_GetMixVol()), 40},
      {"balance", 2, 0xFB, &UWM_AUD_BALANCE, TAVIK_CALL(Aud_GetBalance()), -5},
      {"fader", 3, 0x03, &UWM_AUD_FADER, TAVIK_CALL(Aud_GetFader()), 3},
      {"bass", 4, 0xFE, &UMW_AUD_BASS, TAVIK_CALL(Aud_GetBass()), -2},
      {"middle", 5, 0xF2, &UWM_AUD_MID, TAVIK_CALL(Aud_GetMid()), -14},
      {"treble", 6, 0x0E, &UWM_AUD_TREBLE, TAVIK_CALL(Aud_GetTreble()), 14},
      {"mix active", 8, 7, &UWM_AUD_MIXACT, TAVIK_CALL(Aud_GetMixAct()), 1},
      {"loudness centre", 9, 1, &UWM_AUD_LOUDC, TAVIK_CALL(Aud_GetLoudCFre()), 1},
      {"bass centre", 10, 2, &UMW_AUD_BASSC, TAVIK_CALL(Aud_GetBassCFre()), 2},
      {"middle centre", 11, 3, &UWM_AUD_MIDC, TAVIK_CALL(Aud_GetMiddleCFre()), 3},
      {"treble centre", 12, 2, &UWM_AUD_TREBLEC, TAVIK_CALL(Aud_GetTrebleCFre()), 2},
      {"bass Q", 13, 1, &UMW_AUD_BASSQ, TAVIK_CALL(Aud_GetBassQ()), 1},
      {"middle Q", 14, 3, &UWM_AUD_MIDQ, TAVIK_CALL(Aud_GetMiddleQ()), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Report({0x02, 0xF0, 0x03, c.code, c.value}, *c.notification));
    EXPECT_EQ(c.expected, c.getter());
  }
  ASSERT_TRUE(Report({0x02, 0xF0, 0x01, 0x05}, UWM_AUD_LOUD));
  EXPECT_EQ(1u, Aud_GetLoud());

  // The MCU's table replaces what Audi_SetSetting recorded; it posts nothing,
  // so a loudness report after it marks it applied.
  EXPECT_EQ(1, Audi_SetSetting(3, 200));
  Bytes table = {0x07, 0xF0};
  for (int i = 0; i < 18; ++i) table.push_back(static_cast<uint8_t>(100 + i));
  mcu.SendFrame(table);
  ASSERT_TRUE(Report({0x02, 0xF0, 0x01, 0x00}, UWM_AUD_LOUD));
  EXPECT_EQ(103u, Audi_GetSetting(3));
  EXPECT_EQ(117u, Audi_GetSetting(17));
}

// The request from the export to the wire and the MCU's report back to the
// client window, byte for byte.
TEST_F(AudioApi, VolumeEndToEnd) {
  EXPECT_EQ(1, Aud_SetVolume(20));
  // The frame is 22, length 5, the message and a checksum that brings the sum from the length on
  // to 0 modulo 256: 05 + 85 + 80 + 01 + 00 + 14 is 0x11F, and 0x1F + 0xE1 is 0x100.
  EXPECT_EQ(Hex({0x22, 0x05, 0x85, 0x80, 0x01, 0x00, 0x14, 0xE1}),
            Hex(line.ReadUpTo(8, milliseconds(2000))));
  line.Write({0x5C});
  line.Write({0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0xF2});
  // Both start at values the checks below reject, so passing means WaitFor filled them in.
  uint32_t w = 0;
  uint32_t l = 1;
  ASSERT_TRUE(window.WaitFor(UWM_AUD_VOL, &w, &l, milliseconds(2000)));
  EXPECT_EQ(20u, w);
  EXPECT_EQ(0u, l);
  EXPECT_EQ(20u, Aud_GetVolume());
  EXPECT_EQ(Hex({0x5C}), Hex(line.ReadUpTo(1, milliseconds(2000))))
      << "the report's acknowledgement";
}

class AudioApiUnstarted : public ApiLinkTest {
 protected:
  // Leaves out the base fixture's set-up, so the test body starts before TAVIK_init.
  void SetUp() override {}
};

TEST_F(AudioApiUnstarted, InitialValuesAndNothingQueuedBeforeInit) {
  EXPECT_EQ(15u, Aud_GetVolume());
  EXPECT_EQ(15u, Aud_GetMixVol());
  EXPECT_EQ(0, Aud_GetBass());
  EXPECT_EQ(0, Aud_GetTreble());
  EXPECT_EQ(0, Aud_GetMid());
  EXPECT_EQ(0, Aud_GetBalance());
  EXPECT_EQ(0, Aud_GetFader());
  EXPECT_EQ(0u, Aud_GetLoud());
  EXPECT_EQ(0u, Aud_GetLoudCFre());
  EXPECT_EQ(0u, Aud_GetBassCFre());
  EXPECT_EQ(0u, Aud_GetMiddleCFre());
  EXPECT_EQ(0u, Aud_GetTrebleCFre());
  EXPECT_EQ(0u, Aud_GetBassQ());
  EXPECT_EQ(0u, Aud_GetMiddleQ());
  EXPECT_EQ(0u, Aud_GetMixAct());
  EXPECT_EQ(0u, Audi_GetSetting(0));

  // Before initialisation the range checks still decide the return value, and the mix flag and
  // table entry are recorded, yet the volume stays at 15 because a request alone doesn't change
  // it.
  EXPECT_EQ(1, Aud_SetVolume(20));
  EXPECT_EQ(0, Aud_SetVolume(101));
  EXPECT_EQ(1, Aud_SetBalance(3));
  EXPECT_EQ(0, Aud_SetMixVol(101));
  EXPECT_EQ(1, Aud_SetMixAct(1));
  EXPECT_EQ(1u, Aud_GetMixAct());
  EXPECT_EQ(1, Audi_SetSetting(2, 5));
  EXPECT_EQ(5u, Audi_GetSetting(2));
  EXPECT_EQ(15u, Aud_GetVolume());

  // Initialising last shows that the accepted calls above were dropped rather than queued, since
  // nothing goes out afterwards.
  ASSERT_EQ(1, TAVIK_init());
  EXPECT_TRUE(NothingSentSince());
}

}  // namespace
}  // namespace tavik::test

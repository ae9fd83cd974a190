// SPDX-License-Identifier: Apache-2.0
// The system exports on a started link: what each call returns, sends and
// stores; the touch transform and its dead zone; the MCU's reports behind the
// getters; the version texts; calls without a started link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api_link.h"
#include "protocol/notifications.h"
#include "state/system_state.h"
#include "tavik.h"

namespace tavik::test {
namespace {

// Runs the system exports against the simulated MCU and separates values that a setter records at
// once from those that change only when the MCU reports them. RunRows covers calls with their
// frames; the other tests send a report, wait for its notification and then read the getter. Where
// a frame posts no notification, a mute report sent after it shows that it was applied. Two tests
// write to SystemState directly, and the last fixture makes calls before the start and after the
// stop.
std::u16string Text(const tavik_char16* t) { return t ? std::u16string(t) : u"(null)"; }

// Builds the expected 35-byte write message: three header bytes with the page last, then the 32
// bytes that `data` must provide. A page request differs in its second byte, 0x01, and carries no
// data.
Bytes EepromWrite(uint8_t page, const uint8_t* data) {
  Bytes m(3 + 32);
  m[0] = 0x84;
  m[1] = 0x00;
  m[2] = page;
  for (int i = 0; i < 32; ++i) m[3 + i] = data[i];
  return m;
}

using SystemApi = ApiLinkTest;

TEST_F(SystemApi, SettersSendAndRecord) {
  uint8_t data[32];
  for (int i = 0; i < 32; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  // The setters for the clock, the mute flag and an EEPROM page only send, so the rows compare the
  // local copies with the values read here.
  const int64_t time0 = Api_GetCurrentTime();
  const int64_t mute0 = Api_GetMuteState();
  const int64_t page2_first = Api_GetEepromData(2)[0];

  // The mode is cut to its low byte before it is sent and recorded, so 0x1FF becomes 255. Page
  // numbers without a local copy, such as 20 and 200, still go out, since the limit concerns only
  // Api_GetEepromData; a write with a null pointer is refused and sends nothing. The softmute
  // value is sent as given but recorded as 0 or 1.
  RunRows({
      {"Api_GetHwnd is the window set", TAVIK_CALL(Api_GetHwnd()), window.Handle(), {}},
      {"Api_SetActivateMode 2",
       TAVIK_CALL(Api_SetActivateMode(2)),
       1,
       {{0x85, 0xF0, 0x01, 0x02, 0x00}},
       TAVIK_CALL(Api_GetActivateMode()),
       2},
      {"Api_SetActivateMode 0x1FF uses the low byte",
       TAVIK_CALL(Api_SetActivateMode(0x1FF)),
       1,
       {{0x85, 0xF0, 0x01, 0xFF, 0x00}},
       TAVIK_CALL(Api_GetActivateMode()),
       255},
      {"Api_SetSleepReady", TAVIK_CALL(Api_SetSleepReady()), 1, {{0x85, 0xF0, 0x00, 0x01, 0x00}}},
      {"Api_Reset", TAVIK_CALL(Api_Reset()), 1, {{0x82, 0xF0, 0x20}}},
      {"Api_BtReset", TAVIK_CALL(Api_BtReset()), 1, {{0x82, 0xF0, 0x26}}},
      {"Api_SetCurrentTime low byte first, clock unchanged",
       TAVIK_CALL(Api_SetCurrentTime(0x01020304)),
       1,
       {{0x85, 0x80, 0x06, 0x04, 0x03, 0x02, 0x01}},
       TAVIK_CALL(Api_GetCurrentTime()),
       time0},
      {"Api_SetMuteState 1, mute flag unchanged",
       TAVIK_CALL(Api_SetMuteState(1)),
       1,
       {{0x85, 0x80, 0x01, 0x0F, 0x01}},
       TAVIK_CALL(Api_GetMuteState()),
       mute0},
      {"Api_SetMuteState 0x100 sends the low byte",
       TAVIK_CALL(Api_SetMuteState(0x100)),
       1,
       {{0x85, 0x80, 0x01, 0x0F, 0x00}}},
      {"Api_SetBTMuteState 1",
       TAVIK_CALL(Api_SetBTMuteState(1)),
       1,
       {{0x85, 0x80, 0x01, 0x10, 0x01}}},
      {"Api_CallEepromData 3", TAVIK_CALL(Api_CallEepromData(3)), 1, {{0x84, 0x01, 0x03}}},
      {"Api_CallEepromData 200 (no local page)",
       TAVIK_CALL(Api_CallEepromData(200)),
       1,
       {{0x84, 0x01, 0xC8}}},
      {"Api_SetEepromData page 2, local page unchanged",
       TAVIK_CALL(Api_SetEepromData(2, data)),
       1,
       {EepromWrite(2, data)},
       TAVIK_CALL(Api_GetEepromData(2)[0]),
       page2_first},
      {"Api_SetEepromData page 20 is sent too",
       TAVIK_CALL(Api_SetEepromData(20, data)),
       1,
       {EepromWrite(20, data)}},
      {"Api_SetEepromData without data", TAVIK_CALL(Api_SetEepromData(1, nullptr)), 0, {}},
      {"Api_GetUsbState", TAVIK_CALL(Api_GetUsbState()), 1, {{0x85, 0x80, 0x09, 0x01, 0x00}}},
      {"API_SetRaidoSoftmuteHighcutState 5 records 1",
       TAVIK_CALL(API_SetRaidoSoftmuteHighcutState(5)),
       1,
       {{0x85, 0x80, 0x03, 0x05, 0x05}},
       TAVIK_CALL(API_GetRaidoSoftmuteHighcutState()),
       1},
      {"API_SetRaidoSoftmuteHighcutState 0x100 records 0",
       TAVIK_CALL(API_SetRaidoSoftmuteHighcutState(0x100)),
       1,
       {{0x85, 0x80, 0x03, 0x05, 0x00}},
       TAVIK_CALL(API_GetRaidoSoftmuteHighcutState()),
       0},
      {"API_SetGpsAudioTimeMute 7",
       TAVIK_CALL(API_SetGpsAudioTimeMute(7)),
       1,
       {{0x85, 0x80, 0x03, 0x06, 0x07}}},
      {"API_SetGpsAudioTimeRelease 9",
       TAVIK_CALL(API_SetGpsAudioTimeRelease(9)),
       1,
       {{0x85, 0x80, 0x03, 0x07, 0x09}}},
      {"RegisterFunc does nothing", TAVIK_CALL(RegisterFunc(1, 2, 3, 4)), 1, {}},
      {"Api_SetOffTime does nothing",
       TAVIK_CALL(Api_SetOffTime(77)),
       1,
       {},
       TAVIK_CALL(Api_GetOffTime()),
       0},
      {"Api_SetEncoderMode does nothing", TAVIK_CALL(Api_SetEncoderMode(1)), 1, {}},
      {"Api_SetNavAudioState does nothing", TAVIK_CALL(Api_SetNavAudioState(1)), 1, {}},
      {"Api_SetNavReset does nothing", TAVIK_CALL(Api_SetNavReset()), 1, {}},
      {"Api_GetSysInitState before initialisation", TAVIK_CALL(Api_GetSysInitState()), 0, {}},
  });
}

TEST_F(SystemApi, NotificationsGoToTheWindowSet) {
  ClientWindow other;
  // The window is replaced while the link runs, and the next report must already go to the new
  // one.
  EXPECT_EQ(1, Api_SetHwnd(other.Handle()));
  EXPECT_EQ(other.Handle(), Api_GetHwnd());
  mcu.SendFrame({0x02, 0xF0, 0x00, 0x01});
  uint32_t w = 1;
  uint32_t l = 1;
  ASSERT_TRUE(other.WaitFor(UWM_AUD_MUTE, &w, &l, milliseconds(2000)));
  EXPECT_EQ(0u, w);
  EXPECT_EQ(0u, l);
  // Silence can only be shown by waiting, here for 50 ms.
  EXPECT_TRUE(window.Drain(milliseconds(50)).empty()) << "the earlier window still hears";
}

// A point is sent when it lies more than 25 from the last sent point in at least one raw
// coordinate. Points that are held back do not move that reference: after 2832 was sent, 2852 is
// 20 away and dropped, but 2872 is 40 away and goes out. Each row therefore depends on the ones
// before it.
TEST_F(SystemApi, TouchTransformAndDeadZone) {
  // With raw values a and b, x = (3408 - a) * 240 / 2672 and y = (b - 1301) * 240 / 1531, and the
  // message carries the low byte of y, then that of x. For a = 3440, x is -7680 / 2672 = -2, sent
  // as 0xFE. For b = 2872, y is 377040 / 1531 = 246, sent as 0xF6.
  RunRows({
      {"(10, 20) lies within 25 of the initial (0, 0)", TAVIK_CALL(Api_SetTouch(10, 20)), 0, {}},
      {"(3408, 1301) is the origin", TAVIK_CALL(Api_SetTouch(3408, 1301)), 1, {{0x83, 0x00, 0x00}}},
      {"(3420, 1310) within the dead zone", TAVIK_CALL(Api_SetTouch(3420, 1310)), 0, {}},
      {"(3440, 1301): x = -2 truncated toward zero",
       TAVIK_CALL(Api_SetTouch(3440, 1301)),
       1,
       {{0x83, 0x00, 0xFE}}},
      {"(3465, 1276): 25 away in both is still inside",
       TAVIK_CALL(Api_SetTouch(3465, 1276)),
       0,
       {}},
      {"(3466, 1301): 26 away in a alone leaves it",
       TAVIK_CALL(Api_SetTouch(3466, 1301)),
       1,
       {{0x83, 0x00, 0xFB}}},
      {"(736, 2832) is the far corner",
       TAVIK_CALL(Api_SetTouch(736, 2832)),
       1,
       {{0x83, 0xF0, 0xF0}}},
      {"drag 20 in b: nothing", TAVIK_CALL(Api_SetTouch(736, 2852)), 0, {}},
      {"drag 20 more: 40 from the point sent",
       TAVIK_CALL(Api_SetTouch(736, 2872)),
       1,
       {{0x83, 0xF6, 0xF0}}},
      {"26 back in b alone leaves the dead zone",
       TAVIK_CALL(Api_SetTouch(736, 2846)),
       1,
       {{0x83, 0xF2, 0xF0}}},
      // x = 1057920 / 2672 = 395 (0x18B); y = -552240 / 1531 = -360 (0x...98), not -361.
      {"negative raw values", TAVIK_CALL(Api_SetTouch(-1000, -1000)), 1, {{0x83, 0x98, 0x8B}}},
  });
}

TEST_F(SystemApi, GettersFollowTheMcuReports) {
  uint32_t w = 0;
  ASSERT_TRUE(Report({0x02, 0xF0, 0x00, 0x01}, UWM_AUD_MUTE));
  EXPECT_EQ(1u, Api_GetMuteState());
  ASSERT_TRUE(Report({0x02, 0xF0, 0x04, 0x12, 0x34, 0x56, 0x78}, UWM_MCU_TIME_UPDATA));
  // The report has the high byte first, the reverse of what Api_SetCurrentTime sends.
  EXPECT_EQ(0x12345678u, Api_GetCurrentTime());
  // 12:30 on Modified Julian Day 56282 (2012-12-21).
  ASSERT_TRUE(Report({0x02, 0xF0, 0x07, 12, 30, 0x00, 0xDB, 0xDA}, UWM_RDS_TIME_UPDATA));
  // Day 40587 is 1970-01-01, so 56282 is 15695 days later: 15695 * 86400 + 12 * 3600 + 30 * 60 =
  // 1356093000 seconds.
  EXPECT_EQ(1356093000u, Api_GetRDSTime());

  // The mode set is recorded at once; the MCU's page report then decides.
  EXPECT_EQ(1, Api_SetActivateMode(2));
  EXPECT_EQ(2u, Api_GetActivateMode());
  ASSERT_TRUE(NextFrameIs({0x85, 0xF0, 0x01, 0x02, 0x00}));
  ASSERT_TRUE(Report({0x02, 0xF0, 0x06, 0x05}, UWM_PAGE_UPDATA));
  EXPECT_EQ(5u, Api_GetActivateMode());

  // The USB state arrives as a notification only.
  EXPECT_EQ(1, Api_GetUsbState());
  ASSERT_TRUE(NextFrameIs({0x85, 0x80, 0x09, 0x01, 0x00}));
  ASSERT_TRUE(Report({0x09, 0xF0, 0x01, 0x03}, UWM_SYS_USB, &w));
  // The last byte of the report arrives as the first parameter of the notification.
  EXPECT_EQ(3u, w);

  // The snapshot posts nothing: the mute report after it marks it applied.
  Bytes snapshot = {0x00, 0xF0};
  const char version[] = "MCU-V1.23-20121221";
  // The 18 characters go in without the terminator; the resize below fills the rest of the 41-byte
  // body with zeros.
  snapshot.insert(snapshot.end(), version, version + 18);
  snapshot.resize(2 + 41, 0);
  mcu.SendFrame(snapshot);
  ASSERT_TRUE(Report({0x02, 0xF0, 0x00, 0x00}, UWM_AUD_MUTE));
  const tavik_char16* text = Api_GetMCUversion();
  EXPECT_EQ(u"MCU-V1.23-20121221", Text(text));
  EXPECT_EQ(text, Api_GetMCUversion());
  // The flag was 1 at the start of the test, so 0 can only come from the report sent after the
  // snapshot.
  EXPECT_EQ(0u, Api_GetMuteState());
}

TEST_F(SystemApi, SoftmuteHighcutRecordedThenReported) {
  EXPECT_EQ(1, API_SetRaidoSoftmuteHighcutState(1));
  EXPECT_EQ(1u, API_GetRaidoSoftmuteHighcutState());
  ASSERT_TRUE(NextFrameIs({0x85, 0x80, 0x03, 0x05, 0x01}));
  // A system snapshot with bit 3 of byte 35 clear reports it off.
  Bytes snapshot(2 + 41, 0);
  snapshot[0] = 0x00;
  snapshot[1] = 0xF0;
  // The index skips the two header bytes. 0xF7 has each bit set except bit 3, so reading a
  // neighbouring bit would give 1 and fail.
  snapshot[2 + 35] = 0xF7;
  mcu.SendFrame(snapshot);
  ASSERT_TRUE(Report({0x02, 0xF0, 0x00, 0x00}, UWM_AUD_MUTE));
  EXPECT_EQ(0u, API_GetRaidoSoftmuteHighcutState());
}

TEST_F(SystemApi, EepromPagesRequestedAndRead) {
  const uint8_t* page0 = Api_GetEepromData(0);
  const uint8_t* page2 = Api_GetEepromData(2);
  ASSERT_NE(nullptr, page0);
  // Pages are 32 bytes long and lie next to each other, so page 2 starts 64 bytes after page 0.
  // Pages 0 to 12 exist locally; 13 and 255 give null.
  EXPECT_EQ(page0 + 64, page2);
  EXPECT_EQ(page2, Api_GetEepromData(0x102));  // the page number is 8-bit
  EXPECT_NE(nullptr, Api_GetEepromData(12));
  EXPECT_EQ(nullptr, Api_GetEepromData(13));
  EXPECT_EQ(nullptr, Api_GetEepromData(255));

  EXPECT_EQ(1, Api_CallEepromData(2));
  ASSERT_TRUE(NextFrameIs({0x84, 0x01, 0x02}));
  Bytes answer = {0x08, 0x02};
  // The largest value is 31 * 7 = 217, so the bytes all differ and a shifted copy would be
  // noticed.
  for (int i = 0; i < 32; ++i) answer.push_back(static_cast<uint8_t>(i * 7));
  uint32_t w = 0;
  ASSERT_TRUE(Report(answer, UWM_SYS_EEPROM, &w));
  EXPECT_EQ(2u, w);
  EXPECT_EQ(page2, Api_GetEepromData(2));
  // The address fetched before the request still leads to the page, which now holds the answer's
  // data behind its two header bytes.
  EXPECT_EQ(0, std::memcmp(page2, answer.data() + 2, 32));
}

TEST_F(SystemApi, SysInitStateIsOneOnlyInPhaseThree) {
  // No MCU message leads to phase 3 from the start phase, so the phases are
  // set in the store; power-down is reported the real way.
  for (uint32_t phase : {0u, 1u, 2u, 3u, 6u}) {
    SCOPED_TRACE(phase);
    SystemState::Instance().SetValue(phase, SystemPhase);
    EXPECT_EQ(phase == 3 ? 1 : 0, Api_GetSysInitState());
  }
  // The loop ends in phase 6, where the getter gives 0 anyway; going back to 3 makes the
  // power-down report responsible for the 0 below.
  SystemState::Instance().SetValue(3, SystemPhase);
  ASSERT_TRUE(Report({0x04, 0xF0, 0x00}, UWM_SYS_POWER_DOWN));
  EXPECT_EQ(0, Api_GetSysInitState());
}

TEST_F(SystemApi, VersionTextsHaveFixedBuffers) {
  const tavik_char16* dll = Api_GetDLLversion();
  EXPECT_EQ(u"ORBEK_TAVIK_DLL_030", Text(dll));
  EXPECT_EQ(dll, Api_GetDLLversion());
  EXPECT_NE(static_cast<const void*>(dll), static_cast<const void*>(Api_GetMCUversion()));

  // The longest text a slot can hold comes back whole.
  std::u16string longest(WideText::kCapacity, u'x');
  // The text is put straight into the store. The getter's buffer needs room for kCapacity
  // characters and a terminator, since Text reads up to the terminator.
  SystemState::Instance().SetText(WideText(longest.c_str()), McuVersion);
  EXPECT_EQ(longest, Text(Api_GetMCUversion()));
}

// Calls without a started link: usual results and records, nothing queued.
class SystemApiUnstarted : public ApiLinkTest {
 protected:
  // No window is set and no link started. TearDown still stops the link that the test starts last.
  void SetUp() override {}
};

TEST_F(SystemApiUnstarted, CallsQueueNothingBeforeInitAndAfterUninit) {
  // This is the handle while none has been set, because SetUp did not pass one.
  EXPECT_EQ(0xFFFFu, Api_GetHwnd());
  const tavik_char16* version = Api_GetMCUversion();
  ASSERT_NE(nullptr, version);
  EXPECT_EQ(u"", Text(version));

  EXPECT_EQ(1, Api_SetActivateMode(4));
  EXPECT_EQ(4u, Api_GetActivateMode());
  EXPECT_EQ(1, Api_Reset());
  EXPECT_EQ(1, Api_SetMuteState(1));
  EXPECT_EQ(1, Api_SetCurrentTime(5));
  // The first touch is far enough from the initial (0, 0) to count as sent and returns 1, although
  // no frame may follow.
  EXPECT_EQ(1, Api_SetTouch(3408, 1301));
  EXPECT_EQ(1, Api_CallEepromData(1));
  EXPECT_EQ(1, API_SetRaidoSoftmuteHighcutState(1));
  EXPECT_EQ(1u, API_GetRaidoSoftmuteHighcutState());

  ASSERT_EQ(1, TAVIK_init());
  // The marker arriving first proves that none of the calls above left a message for the link to
  // send.
  EXPECT_TRUE(NothingSentSince());
  ASSERT_EQ(1, TAVIK_uninit());
  // Calls after the stop still return 1, and the second start must not send their messages either.
  EXPECT_EQ(1, Api_BtReset());
  EXPECT_EQ(1, Api_SetSleepReady());
  ASSERT_EQ(1, TAVIK_init());
  EXPECT_TRUE(NothingSentSince());
}

}  // namespace
}  // namespace tavik::test

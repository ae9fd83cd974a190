// SPDX-License-Identifier: Apache-2.0
// The video and camera exports on a started link: display level limits,
// light and backlight modes, the camera byte and the audio channel; the MCU's
// display reports; the touch calibration hand-over; calls without a link.
#include <gtest/gtest.h>

#include "api_link.h"
#include "protocol/notifications.h"
#include "state/system_state.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik::test {
namespace {

using VideoApi = ApiLinkTest;

// Builds the five-byte set message for the display, which the rows compare with what went out.
// Sub-codes 0, 1 and 2 carry a level for contrast, brightness and colour; sub-codes 3, 4 and 5
// stand for light modes 0, 1 and 2 and carry a value of 0.
Bytes Display(uint8_t sub, uint8_t value) { return {0x85, 0x80, 0x00, sub, value}; }

TEST_F(VideoApi, DisplayLevelsAndModes) {
  // The three levels are read before any row runs, because accepted setters must leave the getters
  // at these values.
  const int64_t contrast0 = Vid_getContrast();
  const int64_t bright0 = Vid_GetBright();
  const int64_t colour0 = Vid_GetColor();
  // Each row gives a label, the call, its result and the frames it sends, then optionally a getter
  // and its value. Arguments are cut to their low byte before the limit of 60 applies: 316 is 256
  // + 60, so it passes as 0x3C, while 61 and 255 return 0 and send nothing. Order matters for the
  // mode rows: 0x101 follows 7 and 0x100 follows 2, so the getter has to change for the row to
  // pass.
  RunRows({
      {"Vid_SetContrast 60, contrast unchanged",
       TAVIK_CALL(Vid_SetContrast(60)),
       1,
       {Display(0, 0x3C)},
       TAVIK_CALL(Vid_getContrast()),
       contrast0},
      {"Vid_SetContrast 61", TAVIK_CALL(Vid_SetContrast(61)), 0, {}},
      {"Vid_SetContrast 255", TAVIK_CALL(Vid_SetContrast(255)), 0, {}},
      {"Vid_SetContrast 316 is 60", TAVIK_CALL(Vid_SetContrast(316)), 1, {Display(0, 0x3C)}},
      {"Vid_SetBright 0, brightness unchanged",
       TAVIK_CALL(Vid_SetBright(0)),
       1,
       {Display(1, 0x00)},
       TAVIK_CALL(Vid_GetBright()),
       bright0},
      {"Vid_SetBright 60", TAVIK_CALL(Vid_SetBright(60)), 1, {Display(1, 0x3C)}},
      {"Vid_SetBright 61", TAVIK_CALL(Vid_SetBright(61)), 0, {}},
      {"Vid_SetColor 33, colour unchanged",
       TAVIK_CALL(Vid_SetColor(33)),
       1,
       {Display(2, 0x21)},
       TAVIK_CALL(Vid_GetColor()),
       colour0},
      {"Vid_SetColor 61", TAVIK_CALL(Vid_SetColor(61)), 0, {}},
      {"Vid_SetLightMode 0",
       TAVIK_CALL(Vid_SetLightMode(0)),
       1,
       {Display(3, 0)},
       TAVIK_CALL(Vid_GetLightMode()),
       0},
      {"Vid_SetLightMode 1",
       TAVIK_CALL(Vid_SetLightMode(1)),
       1,
       {Display(4, 0)},
       TAVIK_CALL(Vid_GetLightMode()),
       1},
      {"Vid_SetLightMode 2",
       TAVIK_CALL(Vid_SetLightMode(2)),
       1,
       {Display(5, 0)},
       TAVIK_CALL(Vid_GetLightMode()),
       2},
      {"Vid_SetLightMode 7 sends nothing, records 7",
       TAVIK_CALL(Vid_SetLightMode(7)),
       1,
       {},
       TAVIK_CALL(Vid_GetLightMode()),
       7},
      {"Vid_SetLightMode 0x101 is 1",
       TAVIK_CALL(Vid_SetLightMode(0x101)),
       1,
       {Display(4, 0)},
       TAVIK_CALL(Vid_GetLightMode()),
       1},
      {"Vid_SetBackLightMode 0: contrast, then brightness 30",
       TAVIK_CALL(Vid_SetBackLightMode(0)),
       1,
       {Display(0, 0x1E), Display(1, 0x1E)},
       TAVIK_CALL(Vid_GetBackLightMode()),
       0},
      {"Vid_SetBackLightMode 2: contrast, then brightness 10",
       TAVIK_CALL(Vid_SetBackLightMode(2)),
       1,
       {Display(0, 0x0A), Display(1, 0x0A)},
       TAVIK_CALL(Vid_GetBackLightMode()),
       2},
      {"Vid_SetBackLightMode leaves contrast to the MCU",
       TAVIK_CALL(Vid_getContrast()),
       contrast0,
       {}},
      {"Vid_SetBackLightMode 0x100 is 0",
       TAVIK_CALL(Vid_SetBackLightMode(0x100)),
       1,
       {Display(0, 0x1E), Display(1, 0x1E)},
       TAVIK_CALL(Vid_GetBackLightMode()),
       0},
      {"Vid_SetBackLight does nothing",
       TAVIK_CALL(Vid_SetBackLight(99)),
       1,
       {},
       TAVIK_CALL(Vid_GetBackLight()),
       0},
  });
}

TEST_F(VideoApi, CameraAndAudioChannel) {
  // The camera state goes out and is recorded as a whole byte, not as a flag: 5 stays 5, and 0x1FF
  // loses its upper bits and reads back as 255. The audio channel row checks only the result and
  // the frame.
  RunRows({
      {"API_SetCAMState 1",
       TAVIK_CALL(API_SetCAMState(1)),
       1,
       {{0x85, 0x80, 0x03, 0x02, 0x01}},
       TAVIK_CALL(API_GetCAMState()),
       1},
      {"API_SetCAMState 5 keeps the byte",
       TAVIK_CALL(API_SetCAMState(5)),
       1,
       {{0x85, 0x80, 0x03, 0x02, 0x05}},
       TAVIK_CALL(API_GetCAMState()),
       5},
      {"API_SetCAMState 0x1FF",
       TAVIK_CALL(API_SetCAMState(0x1FF)),
       1,
       {{0x85, 0x80, 0x03, 0x02, 0xFF}},
       TAVIK_CALL(API_GetCAMState()),
       255},
      {"API_SetCAMState 0",
       TAVIK_CALL(API_SetCAMState(0)),
       1,
       {{0x85, 0x80, 0x03, 0x02, 0x00}},
       TAVIK_CALL(API_GetCAMState()),
       0},
      {"API_SetAuidoChannel 3",
       TAVIK_CALL(API_SetAuidoChannel(3)),
       1,
       {{0x85, 0xF0, 0x05, 0x03, 0x00}}},
  });
}

TEST_F(VideoApi, GettersFollowTheMcuReports) {
  // An accepted setter sends its frame but does not touch the stored level. The frame is taken off
  // the line first, so the getter is read after the message has gone out.
  EXPECT_EQ(1, Vid_SetContrast(40));
  ASSERT_TRUE(NextFrameIs(Display(0, 40)));
  EXPECT_NE(40u, Vid_getContrast());

  struct Case {
    const char* name;
    uint8_t code, value;
    // Held by address, so the notification's value is read when the case runs, not when the table
    // is built.
    uint32_t* notification;
    uint32_t (*getter)(void);
  };
  // The levels 40, 41 and 42 differ, so a report stored under the wrong setting shows up. Light
  // mode is reported as code 3 with the mode in the value byte, whereas the setter sends mode 2 as
  // sub-code 5.
  const Case cases[] = {
      {"contrast", 0, 40, &UWM_VID_CONTRAST, Vid_getContrast},
      {"brightness", 1, 41, &UWM_VID_BRIGHT, Vid_GetBright},
      {"colour", 2, 42, &UWM_VID_COLOR, Vid_GetColor},
      {"light mode", 3, 2, &UWM_VID_LIGHTMODE, Vid_GetLightMode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fatal check, since the getter says nothing useful if the report did not arrive.
    ASSERT_TRUE(Report({0x02, 0xF0, 0x05, c.code, c.value}, *c.notification));
    EXPECT_EQ(c.value, c.getter());
  }

  // The camera byte as the MCU's snapshot reports it (a flag).
  EXPECT_EQ(1, API_SetCAMState(5));
  ASSERT_TRUE(NextFrameIs({0x85, 0x80, 0x03, 0x02, 0x05}));
  // Two leading bytes, then 41 data bytes. The camera byte is data byte 36, so it sits at index
  // 38.
  Bytes snapshot(2 + 41, 0);
  snapshot[1] = 0xF0;
  snapshot[2 + 36] = 9;
  mcu.SendFrame(snapshot);
  // This report follows the snapshot, and its notification is expected before the camera getter is
  // read. The snapshot's 9 must then have replaced the 5 set above with 1, as any non-zero byte
  // counts as on.
  ASSERT_TRUE(Report({0x02, 0xF0, 0x00, 0x00}, UWM_AUD_MUTE));
  EXPECT_EQ(1u, API_GetCAMState());
}

struct CalibrationCall {
  int calls = 0;
  int32_t a = 0, b = 0, c = 0, d = 0;
};

// Stores the arguments in the CalibrationCall passed as context and counts the call. The result -7
// differs from the 0 given without a handler, so the test can tell that it was passed back.
int32_t RecordCalibration(int32_t a, int32_t b, int32_t c, int32_t d, void* ctx) {
  auto* call = static_cast<CalibrationCall*>(ctx);
  ++call->calls;
  call->a = a;
  call->b = b;
  call->c = c;
  call->d = d;
  return -7;
}

TEST_F(VideoApi, TouchCalibrationIsHandedOverUnchanged) {
  CalibrationCall call;
  tavik_set_touch_calibrate_handler(RecordCalibration, &call);
  // Mixed signs and values beyond 16 bits reveal a narrowed or reordered argument: 300000 cut to
  // 16 bits would arrive as 37856.
  EXPECT_EQ(-7, Vid_SetTouchCalibrate(1, -2, 300000, -400000));
  // Removes the handler while the local call record still exists, so no pointer to it outlives the
  // test, and sets up the call without a handler below.
  tavik_set_touch_calibrate_handler(nullptr, nullptr);
  EXPECT_EQ(1, call.calls);
  EXPECT_EQ(1, call.a);
  EXPECT_EQ(-2, call.b);
  EXPECT_EQ(300000, call.c);
  EXPECT_EQ(-400000, call.d);
  EXPECT_EQ(0, Vid_SetTouchCalibrate(1, 2, 3, 4)) << "without a handler the result is 0";
  EXPECT_TRUE(NothingSentSince());
}

class VideoApiUnstarted : public ApiLinkTest {
 protected:
  // Replaces the base fixture's start, so the test itself decides when TAVIK_init runs.
  void SetUp() override {}
};

TEST_F(VideoApiUnstarted, InitialValuesAndNothingQueuedBeforeInit) {
  EXPECT_EQ(30u, Vid_getContrast());
  EXPECT_EQ(30u, Vid_GetBright());
  EXPECT_EQ(30u, Vid_GetColor());
  EXPECT_EQ(0u, Vid_GetLightMode());
  EXPECT_EQ(0u, Vid_GetBackLightMode());
  EXPECT_EQ(0u, API_GetCAMState());

  // Without a link the results still follow the argument checks: 10 gives 1 and 61 gives 0. Modes
  // and the camera byte are recorded at once, but contrast stays at 30.
  EXPECT_EQ(1, Vid_SetContrast(10));
  EXPECT_EQ(0, Vid_SetContrast(61));
  EXPECT_EQ(1, Vid_SetLightMode(2));
  EXPECT_EQ(2u, Vid_GetLightMode());
  EXPECT_EQ(1, Vid_SetBackLightMode(1));
  EXPECT_EQ(1u, Vid_GetBackLightMode());
  EXPECT_EQ(1, API_SetCAMState(4));
  EXPECT_EQ(4u, API_GetCAMState());
  EXPECT_EQ(1, API_SetAuidoChannel(2));
  EXPECT_EQ(30u, Vid_getContrast());

  // Starting the link only now would bring out any frame that the earlier calls had left waiting.
  ASSERT_EQ(1, TAVIK_init());
  EXPECT_TRUE(NothingSentSince());
}

}  // namespace
}  // namespace tavik::test

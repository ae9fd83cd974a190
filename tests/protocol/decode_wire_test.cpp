// SPDX-License-Identifier: Apache-2.0
// The decode table through the real threads: frames written into the
// pseudo-terminal by the MCU's end, notifications read from a client window.
#include <gtest/gtest.h>

#include <map>

#include "decode_table.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik {
namespace {

using test::Bytes;
using test::milliseconds;

TEST(DecodingOverTheWire, EveryRowThroughThePseudoTerminal) {
  test::TempRoot root;
  test::PtyLine line;
  test::McuPeer mcu(line);
  test::ClientWindow window;
  ASSERT_EQ(1, TAVIK_init());
  SystemState::Instance().SetClientWindow(window.Handle());

  std::map<uint32_t, std::string> names;
  for (const std::string& n : test::AllNotificationNames())
    names[tavik_register_message(n.c_str())] = n;
  // A frame after each row whose notification marks that the row's frame
  // has been decoded (frames are decoded in arrival order).
  const Bytes marker = {0x03, 0xF0, 0x09};
  const uint32_t marker_id = tavik_register_message(test::Sys("UWM_KEY_NEXT").c_str());

  int never_posted = 0;
  for (const test::DecodeRow& row : test::DecodeRows()) {
    SCOPED_TRACE(row.label);
    mcu.SendFrame(row.message);
    mcu.SendFrame(marker);
    std::vector<test::Posted> got;
    bool marked = false;
    for (int i = 0; i < 50 && !marked; ++i) {
      for (const auto& m : window.Drain(milliseconds(20))) {
        if (m.message == marker_id && !marked) {
          marked = true;
          continue;
        }
        got.push_back({names[m.message], m.wparam});
      }
    }
    ASSERT_TRUE(marked) << "no answer from the receiver";
    ASSERT_EQ(row.posts.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(row.posts[i].name, got[i].name);
      EXPECT_EQ(row.posts[i].wparam, got[i].wparam);
    }
    if (row.check) row.check();
    for (const auto& p : got)
      for (const char* n : {"UWM_RADIO_TUNED_OK-", "UWM_BT_DIAL_START-", "UWM_BT_NEW_CALL-",
                            "UWM_AUD_SOUND_READY-", "UWM_VID_BACKLIGHT-"})
        if (p.name.rfind(n, 0) == 0) ++never_posted;
  }
  EXPECT_EQ(0, never_posted);
  EXPECT_EQ(1, TAVIK_uninit());
}

}  // namespace
}  // namespace tavik

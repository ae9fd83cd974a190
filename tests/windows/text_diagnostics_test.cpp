// SPDX-License-Identifier: Apache-2.0
// Text conversion through the ANSI code page, and the debug, message-box and
// touch hooks of the Win32 backend (without a hook: the system's services).
#include <windows.h>
#undef MessageBox  // the platform's own MessageBox, not user32's macro

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/text.h"
#include "tavik_platform.h"

namespace tp = tavik::platform;

namespace {

TEST(WindowsText, AnsiCodePageConversionFollowsTheSystemConventions) {
  char16_t wide[8];
  // -1 converts the terminator and counts it; capacity 0 asks for the size.
  EXPECT_EQ(4, tp::MultiByteToWide("abc", -1, nullptr, 0));
  EXPECT_EQ(4, tp::MultiByteToWide("abc", -1, wide, 8));
  EXPECT_EQ(std::u16string(u"abc"), std::u16string(wide));
  EXPECT_EQ(2, tp::MultiByteToWide("abc", 2, wide, 8));   // no terminator
  EXPECT_EQ(0, tp::MultiByteToWide("abc", -1, wide, 3));  // does not fit
  EXPECT_EQ(0, tp::MultiByteToWide(nullptr, -1, wide, 8));
  EXPECT_EQ(0, tp::MultiByteToWide("abc", 0, wide, 8));
  char narrow[8];
  EXPECT_EQ(4, tp::WideToMultiByte(u"xyz", -1, narrow, 8));
  EXPECT_STREQ("xyz", narrow);
  EXPECT_EQ(0, tp::WideToMultiByte(u"xyz", -1, narrow, 2));
  // A character of the code page round-trips as that code page has it.
  const char16_t e_acute[] = {0x00E9, 0};
  char cp[8];
  const int n = tp::WideToMultiByte(e_acute, -1, cp, 8);
  ASSERT_GT(n, 1);
  char expected[8];
  ASSERT_EQ(n, WideCharToMultiByte(CP_ACP, 0, L"\u00E9", -1, expected, 8, nullptr, nullptr));
  EXPECT_EQ(std::string(expected), std::string(cp));
  EXPECT_EQ(2, tp::MultiByteToWide(cp, -1, wide, 8));
  EXPECT_EQ(0x00E9, wide[0]);
}

struct Captured {
  std::vector<std::string> texts;
  static void Add(const char* text, void* ctx) {
    static_cast<Captured*>(ctx)->texts.push_back(text);
  }
};

TEST(WindowsDiagnostics, DebugSinkGetsTheFormattedTextAsUtf8) {
  Captured c;
  tavik_set_debug_sink(&Captured::Add, &c);
  tp::DebugPrintf(u"%s, err %d %hs %c\n", u"ReadIniFile \u00E9\u20AC", -5, "n\xC3\xA4", u'x');
  tavik_set_debug_sink(nullptr, nullptr);
  tp::DebugPrintf(u"to OutputDebugStringW, not to the sink\n");
  ASSERT_EQ(1u, c.texts.size());
  EXPECT_EQ("ReadIniFile \xC3\xA9\xE2\x82\xAC, err -5 n\xC3\xA4 x\n", c.texts[0]);
}

TEST(WindowsDiagnostics, MessageBoxAndTouchHooks) {
  Captured c;
  tavik_set_message_box_handler(&Captured::Add, &c);
  tp::MessageBox(u"command is INIT END--2");
  tavik_set_message_box_handler(nullptr, nullptr);
  EXPECT_EQ(std::vector<std::string>{"command is INIT END--2"}, c.texts);

  // Desktop Windows has no touch calibration: 0 without a handler.
  EXPECT_EQ(0, tp::TouchCalibrate(1, 2, 3, 4));
  struct Touch {
    static int32_t Run(int32_t a, int32_t b, int32_t c, int32_t d, void* ctx) {
      *static_cast<int*>(ctx) += 1;
      return a * 1000 + b * 100 + c * 10 + d;
    }
  };
  int calls = 0;
  tavik_set_touch_calibrate_handler(&Touch::Run, &calls);
  EXPECT_EQ(1234, tp::TouchCalibrate(1, 2, 3, 4));
  tavik_set_touch_calibrate_handler(nullptr, nullptr);
  EXPECT_EQ(0, tp::TouchCalibrate(1, 2, 3, 4));
  EXPECT_EQ(1, calls);
}

}  // namespace

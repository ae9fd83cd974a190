// SPDX-License-Identifier: Apache-2.0
// Debug output (formatting, sink, stderr default), message box and touch
// calibration handlers.
#include "platform/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <thread>

#include "tavik_platform.h"

namespace tp = tavik::platform;

namespace {

// Text received by Capture, in order of arrival. It is shared by the whole file, so SetUp and the
// fixture's Format clear it before use.
std::string g_captured;
int g_calls = 0;

// Debug sink for the fixture. It appends, so several messages add up in one string, and it counts
// calls through `ctx`, which must point to an int; SetUp passes the address of sink_calls.
void Capture(const char* text, void* ctx) {
  g_captured += text;
  ++g_calls;
  ++*static_cast<int*>(ctx);
}

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_captured.clear();
    g_calls = 0;
    tavik_set_debug_sink(Capture, &sink_calls);
  }
  // The sink holds a pointer into this fixture object, and some tests register handlers with
  // pointers to their locals. All three are unset here so that none is called with a dangling
  // context in a later test.
  void TearDown() override {
    tavik_set_debug_sink(nullptr, nullptr);
    tavik_set_message_box_handler(nullptr, nullptr);
    tavik_set_touch_calibrate_handler(nullptr, nullptr);
  }
  // Returns the output of this one call as UTF-8. It relies on the sink running before DebugPrintf
  // returns, and works only while Capture is the installed sink.
  template <class... Args>
  std::string Format(const char16_t* format, Args... args) {
    g_captured.clear();
    tp::DebugPrintf(format, args...);
    return g_captured;
  }
  int sink_calls = 0;
};

// Runs `f` with stderr sent to a file; returns what was written there.
template <class F>
std::string StderrOf(F f) {
  char path[] = "/tmp/tavik-stderr-XXXXXX";
  const int file = mkstemp(path);
  // Keeps the real stderr open under another descriptor, so that it can be put back after `f` has
  // run.
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  f();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  char buffer[256];
  // `file` and the redirected stderr share one file offset, which the writes have moved to the
  // end. Without this rewind the loop below would read nothing.
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(file);
  unlink(path);
  return out;
}

TEST_F(DiagnosticsTest, FormatsTheWidePrintfSubset) {
  // Each `got` is a copy made while the array is initialised, so the next Format call can clear
  // g_captured without harm. In the unknown conversion row, "%q" takes no argument, so the 1 still
  // belongs to the "%d" after it.
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  } cases[] = {
      {"wide %s",
       Format(u"ReadIniFile, CreateFile failed on INI file: %s, err %d\n",
              u"\\My Documents\\ZEL.ini", 2),
       "ReadIniFile, CreateFile failed on INI file: \\My Documents\\ZEL.ini, err 2\n"},
      {"wide %ls and %ws", Format(u"%ls|%ws", u"\u00e4\u20ac", u"x"), "\xC3\xA4\xE2\x82\xAC|x"},
      {"narrow %hs and %S", Format(u"%hs|%S", "caf\xC3\xA9", "n"), "caf\xC3\xA9|n"},
      {"negative %d", Format(u"%d %i", -42, INT_MIN), "-42 -2147483648"},
      {"%u of all bits", Format(u"%u", 4294967295u), "4294967295"},
      {"%ld is 32 bits", Format(u"%ld %lu", -1, 7u), "-1 7"},
      {"64 bits", Format(u"%lld %I64u", -5000000000LL, 18446744073709551615ULL),
       "-5000000000 18446744073709551615"},
      {"hex", Format(u"%x %X %#x", 0xbeefu, 0xbeefu, 255u), "beef BEEF 0xff"},
      {"zero-padded hex", Format(u"%08X %02x", 0x1Fu, 5u), "0000001F 05"},
      {"width right and left", Format(u"[%5d][%-5d][%3s]", 42, 42, u"a"), "[   42][42   ][  a]"},
      {"zero flag after the sign", Format(u"%05d", -42), "-0042"},
      {"width from an argument", Format(u"[%*d]", 4, 7), "[   7]"},
      {"precision", Format(u"%.3s|%.3d", u"abcdef", 5), "abc|005"},
      {"percent", Format(u"100%% %d%%", 5), "100% 5%"},
      {"wide character", Format(u"%c%c", u'O', u'\u00fc'), "O\xC3\xBC"},
      {"null text",
       Format(u"%s|%hs", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
       "(null)|(null)"},
      {"unknown conversion shown as written", Format(u"%q %d", 1), "%q 1"},
      {"lone percent at the end", Format(u"50%"), "50%"},
      {"supplementary character", Format(u"%s", u"\xD83D\xDCFB"), "\xF0\x9F\x93\xBB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST_F(DiagnosticsTest, OverlongOutputIsCutNotOverrun) {
  const std::u16string long_text(5000, u'y');
  const std::string got = Format(u"<%s>", long_text.c_str());
  // The bounds leave the exact buffer size open: at least 500 bytes must arrive, but not the whole
  // 5000-character text.
  EXPECT_GE(got.size(), 500u);
  EXPECT_LT(got.size(), 5000u);
  EXPECT_EQ(got.substr(0, 4), "<yyy");
  // After the "<" there is nothing but 'y', so the closing ">" was cut off with the rest and no
  // stray byte follows the cut.
  EXPECT_EQ(got.find_first_not_of('y', 1), std::string::npos);
}

TEST_F(DiagnosticsTest, OverlongOutputIsCutBetweenCharactersNotInsideASurrogatePair) {
  // Supplementary characters only, after no unit and after one, so that the
  // cut falls inside a pair in one of the two whatever the buffer's size: it
  // must fall before that pair, not leave a lone half (shown as U+FFFD).
  std::u16string pairs;
  // Each character takes two UTF-16 units, giving 6000 units in all, and four bytes once written
  // as UTF-8.
  for (int i = 0; i < 3000; ++i) pairs += u"\xD83D\xDCFB";
  const std::u16string in_format = pairs;
  const std::u16string in_format_after_one = u"<" + pairs;
  struct Case {
    const char* name;
    std::string got;
    std::string prefix;
  } cases[] = {
      {"wide %s", Format(u"%s", pairs.c_str()), ""},
      {"wide %s after one unit", Format(u"<%s", pairs.c_str()), "<"},
      {"the format's own text", Format(in_format.c_str()), ""},
      {"the format's own text after one unit", Format(in_format_after_one.c_str()), "<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.got.size(), 500u);
    ASSERT_EQ(c.got.substr(0, c.prefix.size()), c.prefix);
    const std::string body = c.got.substr(c.prefix.size());
    // A lone half shown as U+FFFD would add three bytes and leave a remainder of 3 here.
    EXPECT_EQ(body.size() % 4, 0u);
    for (size_t i = 0; i + 4 <= body.size(); i += 4) {
      ASSERT_EQ(body.substr(i, 4), "\xF0\x9F\x93\xBB") << "at byte " << i;
    }
  }
}

TEST_F(DiagnosticsTest, EachMessageGoesToTheSinkOnceWithItsContext) {
  tp::DebugPrintf(u"one %d\n", 1);
  tp::DebugPrintf(u"two\n");
  EXPECT_EQ(g_captured, "one 1\ntwo\n");
  // Two messages make two sink calls: the text is not split at its newline, nor are the messages
  // merged.
  EXPECT_EQ(sink_calls, 2);
}

TEST_F(DiagnosticsTest, WithoutASinkStderrGetsOutputOnlyWhenTavikDebugIsSet) {
  // Stderr is used only when no sink is set, so the fixture's sink has to go first.
  tavik_set_debug_sink(nullptr, nullptr);
  unsetenv("TAVIK_DEBUG");
  EXPECT_EQ(StderrOf([] { tp::DebugPrintf(u"hidden %d\n", 1); }), "");
  setenv("TAVIK_DEBUG", "", 1);
  EXPECT_EQ(StderrOf([] { tp::DebugPrintf(u"hidden %d\n", 2); }), "");
  setenv("TAVIK_DEBUG", "0", 1);  // "0" means off
  EXPECT_EQ(StderrOf([] { tp::DebugPrintf(u"hidden %d\n", 4); }), "");
  // The variable changes between calls in one process, so it must be looked up for each message; a
  // value remembered from the first call would fail here.
  setenv("TAVIK_DEBUG", "1", 1);
  EXPECT_EQ(StderrOf([] { tp::DebugPrintf(u"shown %d\n", 3); }), "shown 3\n");
  setenv("TAVIK_DEBUG", "00", 1);  // anything but "" and "0" is on
  EXPECT_EQ(StderrOf([] { tp::DebugPrintf(u"shown %d\n", 5); }), "shown 5\n");
  unsetenv("TAVIK_DEBUG");
  // Capture was removed at the start, so neither the shown nor the hidden messages may have
  // reached it.
  EXPECT_EQ(g_captured, "");
}

TEST_F(DiagnosticsTest, MessageBoxUsesTheHandlerOnTheCallingThread) {
  struct Seen {
    std::string text;
    std::thread::id thread;
  } seen;
  tavik_set_message_box_handler(
      [](const char* text, void* ctx) {
        // The text is copied into `seen`, so the check after the call does not depend on how long
        // the handler's pointer stays valid.
        auto* s = static_cast<Seen*>(ctx);
        s->text = text;
        s->thread = std::this_thread::get_id();
      },
      &seen);
  tp::MessageBox(u"command is INIT END--2");
  EXPECT_EQ(seen.text, "command is INIT END--2");
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  // With a handler set, the message is not repeated on the debug output.
  EXPECT_EQ(g_captured, "");
}

TEST_F(DiagnosticsTest, MessageBoxWithoutHandlerGoesToTheDebugOutput) {
  tp::MessageBox(u"command is INIT END--2");
  // Only the presence of the text is checked, so the debug line may carry other words around it.
  EXPECT_NE(g_captured.find("command is INIT END--2"), std::string::npos);
}

TEST_F(DiagnosticsTest, TouchCalibrationUsesTheHandlerElseGivesZero) {
  EXPECT_EQ(tp::TouchCalibrate(1, 2, 3, 4), 0);
  int context = 1000;
  tavik_set_touch_calibrate_handler(
      [](int32_t a, int32_t b, int32_t c, int32_t d, void* ctx) {
        // Each argument has its own decimal place, so swapped arguments change the result. For 1,
        // 2, 3, 4 and a context of 1000 this gives 1000 + 1000 + 200 + 30 + 4 = 2234.
        return *static_cast<int*>(ctx) + a * 1000 + b * 100 + c * 10 + d;
      },
      &context);
  EXPECT_EQ(tp::TouchCalibrate(1, 2, 3, 4), 2234);
  tavik_set_touch_calibrate_handler(nullptr, nullptr);
  EXPECT_EQ(tp::TouchCalibrate(1, 2, 3, 4), 0);
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// UTF-8 <-> UTF-16 conversion of the default code page.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tp = tavik::platform;

namespace {

// Converts in two calls: the first, without a buffer, returns the length needed, and the second
// must fill exactly that many units. The explicit length lets zero bytes through and adds no
// terminator.
std::u16string ToWide(const std::string& bytes) {
  const int n = tp::MultiByteToWide(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(tp::MultiByteToWide(bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  return out;
}

// The counterpart of ToWide, with the same two calls and the same check that both agree on the
// length.
std::string ToNarrow(const std::u16string& wide) {
  const int n = tp::WideToMultiByte(wide.data(), static_cast<int>(wide.size()), nullptr, 0);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(tp::WideToMultiByte(wide.data(), static_cast<int>(wide.size()), out.data(), n), n);
  return out;
}

TEST(TextTest, Utf8ToUtf16) {
  // `in` and `out` are string objects, not pointers, so that the case with a zero byte keeps its
  // full length of 3.
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"ASCII", "ZEL.ini", u"ZEL.ini"},
      {"two-byte", "\xC3\xA9", u"\u00e9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20ac"},
      {"four-byte as a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"embedded zero byte is a character", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated sequence gives one replacement", "\xE2\x82z", u"\uFFFDz"},
      {"truncated at the end", "a\xF0\x9F\x98", u"a\uFFFD"},
      {"overlong two-byte form", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead byte", "\xF5\xFF", u"\uFFFD\uFFFD"},
      {"Latin-1 byte is not taken as Latin-1", "caf\xE9", u"caf\uFFFD"},
      {"largest character", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In E2 82 'z' the first two bytes are a valid beginning, so together they give one U+FFFD. In
    // C0 AF neither byte can begin a character, so each gives its own.
    EXPECT_EQ(ToWide(c.in), c.out);
  }
}

TEST(TextTest, Utf16ToUtf8) {
  struct Case {
    const char* name;
    std::u16string in;
    std::string out;
  } cases[] = {
      {"ASCII", u"[radio]", "[radio]"},
      {"two-byte", u"\u00fc", "\xC3\xBC"},
      {"three-byte", u"\u20ac", "\xE2\x82\xAC"},
      {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", u"a\xD83Dz", "a\xEF\xBF\xBDz"},
      {"unpaired low surrogate", u"\xDE00", "\xEF\xBF\xBD"},
      {"high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // EF BF BD in the expected values is U+FFFD, which stands in for each surrogate without a
    // partner. A proper pair such as D83D DE00 combines to U+1F600 and takes four bytes.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToNarrow(c.in), c.out);
  }
}

TEST(TextTest, TerminatedInputCountsTheTerminatorAndSizesAreChecked) {
  const char* text = "k=\xE2\x82\xAC";  // 3 characters + terminator
  EXPECT_EQ(tp::MultiByteToWide(text, -1, nullptr, 0), 4);
  char16_t wide[8];
  ASSERT_EQ(tp::MultiByteToWide(text, -1, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"k=\u20ac");
  // Three units would hold the characters but not the terminator. The result is 0, not a shortened
  // count.
  EXPECT_EQ(tp::MultiByteToWide(text, -1, wide, 3), 0);  // does not fit

  // One byte each for k and =, three for the euro sign, one for the terminator.
  EXPECT_EQ(tp::WideToMultiByte(u"k=\u20ac", -1, nullptr, 0), 6);
  char narrow[8];
  ASSERT_EQ(tp::WideToMultiByte(u"k=\u20ac", -1, narrow, 8), 6);
  EXPECT_STREQ(narrow, text);
  EXPECT_EQ(tp::WideToMultiByte(u"k=\u20ac", -1, narrow, 5), 0);

  // A length of 0 is not an empty success to be told apart: it returns 0, just as the null input
  // below does.
  EXPECT_EQ(tp::MultiByteToWide(text, 0, wide, 8), 0);
  EXPECT_EQ(tp::MultiByteToWide(nullptr, -1, wide, 8), 0);
}

TEST(TextTest, ValidTextSurvivesTheRoundTrip) {
  // Holds characters of one, two, three and four bytes, the last needing a surrogate pair. Only
  // valid text can come back unchanged, because malformed bytes turn into U+FFFD on the way.
  const std::string text = "[setup]\r\nm_version=V1.2 \xC3\xA4\xE2\x82\xAC\xF0\x9F\x93\xBB\r\n";
  EXPECT_EQ(ToNarrow(ToWide(text)), text);
}

}  // namespace

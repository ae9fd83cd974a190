// SPDX-License-Identifier: Apache-2.0
// One load reads the settings file once (IniReadOnce): every lookup gives
// what reading the file each time gives, with the same debug output, over
// texts that probe the line splitting, and the file is read only once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/ini_engine.h"
#include "temp_root.h"

namespace tavik {
namespace {

using test::DebugCapture;
using test::TempRoot;
using test::WriteBytes;

// What a series of lookups gave: results, texts and debug messages.
struct Outcome {
  std::vector<std::u16string> results;
  std::vector<std::string> messages;
  bool operator==(const Outcome&) const = default;
};

// Defined above kLookups on purpose: the table's last row keeps kLongKey.c_str(), and globals of
// one file are initialised in the order they stand. Its 300 letters match the key line of the
// OverLongLines text.
const std::u16string kLongKey(300, u'k');

struct Lookup {
  const char16_t* section;
  const char16_t* key;
};

// The capitals in {S, K} ask for the same entry as {s, k}, and "ss" checks that a section name is
// not matched by its first letters. No text has a section "none".
const Lookup kLookups[] = {
    {u"s", u"k"},       {u"s", u"j"},    {u"S", u"K"},
    {u"s", u"q"},       {u"s", u"e"},    {u"s", u"long"},
    {u"s", u"tab"},     {u"s", u"x"},    {u"t", u"k"},
    {u"t", u"last"},    {u"ss", u"k"},   {u"radio", u"m_a"},
    {u"setup", u"m_b"}, {u"none", u"k"}, {u"s", kLongKey.c_str()},
};

// Adds four strings per lookup, in a fixed order, so 15 lookups give 60 results and an unequal
// index leads back to one lookup and one call.
Outcome LookEverythingUp(const char16_t* file) {
  DebugCapture debug;
  Outcome o;
  for (const Lookup& l : kLookups) {
    // The "?" put in beforehand shows up in the result if a call leaves the buffer untouched,
    // which an empty buffer would hide.
    char16_t text[kIniLineCapacity] = {u'?', 0};
    const uint32_t n = GetString(l.section, l.key, text, kIniLineCapacity, file);
    // The returned count is kept as its last digit in front of the text: a count of 12 with text
    // "abc" gives "2abc".
    o.results.push_back(std::u16string(1, static_cast<char16_t>(u'0' + (n % 10))) + text);
    // Room for three characters and the closing zero, so longer values and "default" itself have
    // to be cut.
    char16_t small[4] = {u'?', 0};
    const uint32_t m = GetIniString(l.section, l.key, u"default", small, 4, file);
    o.results.push_back(std::u16string(1, static_cast<char16_t>(u'0' + m)) + small);
    // Only the low four bits are kept, to fit one character: the fallback 7 gives "7", and 22
    // gives "6".
    o.results.push_back(std::u16string(
        1, static_cast<char16_t>(u'0' + (GetIniInt(l.section, l.key, 7, file) & 0xF))));
    // A lookup without a key ends at the section's end.
    o.results.push_back(std::u16string(1, u'0' + GetString(l.section, nullptr, text, 8, file)));
  }
  // Called while the capture is still active, so a message written here would be compared too.
  ReleaseIniText();
  o.messages = debug.Messages();
  return o;
}

struct TextCase {
  const char* name;
  std::string bytes;
};

// GoogleTest finds this by its name and argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ReadOnce : public ::testing::TestWithParam<TextCase> {};

// The reference run must come first, while no IniReadOnce exists; the second run repeats it with
// one alive. The inner block ends that object's life before IniText is checked.
TEST_P(ReadOnce, LookupsGiveWhatReadingEachTimeGives) {
  TempRoot root;
  WriteBytes(root.InDocuments("f.ini"), GetParam().bytes);
  const Outcome each_time = LookEverythingUp(u"f.ini");
  Outcome once;
  {
    const IniReadOnce read_once;
    once = LookEverythingUp(u"f.ini");
  }
  EXPECT_EQ(once.results, each_time.results);
  EXPECT_EQ(once.messages, each_time.messages);
  EXPECT_EQ(IniText(), nullptr);  // nothing kept once the load is over
}

// Builds UTF-16 with the low byte first, after the mark FF FE: U+00E9 becomes E9 00.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The zero case passes its length because a std::string made from a plain literal would stop at
// the first zero. The last argument turns each case name into part of the test name, so names must
// be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadOnce,
    ::testing::Values(
        TextCase{"Plain", "[radio]\r\nm_a=1\r\n[setup]\r\nm_b= 2 \r\n"},
        TextCase{"SectionTwiceTheFirstDecides", "[s]\r\nk=1\r\n[s]\r\nk=2\r\nj=3\r\n"},
        TextCase{"HeadersOfEveryShape", "[ss]\r\nk=8\r\n[s}\r\nk=5\r\n[S]\r\nj=6\r\n[s\r\nx=1\r\n"},
        TextCase{"KeyLinesOfEveryShape",
                 "[s]\r\n;k=1\r\n\r\n=v\r\nk2\r\n k = 7 \r\nk=9\r\nq=\"quoted\"\r\ne=\r\n"
                 "\ttab\t=\t4\t\r\nx=\"open\r\n"},
        TextCase{"DuplicateKeyTheFirstDecides", "[s]\r\nj=1\r\nJ=2\r\nk=\r\nk=3\r\n"},
        TextCase{"OverLongLines", "[s]\r\nlong=" + std::string(300, 'v') + "\r\n" +
                                      std::string(300, 'k') + "=cut\r\n[" + std::string(270, 't') +
                                      "]\r\nk=after\r\n"},
        TextCase{"LineEndsOfEveryKind", "[s]\nk=1\rj=2\r\n\n\rx=3\n[t]\r\rk=4\n"},
        TextCase{"TextEndsMidLine", "[t]\r\nk=1\r\nlast=9"},
        TextCase{"TextEndsTwoCharactersIn", "[t]\r\nk=1\r\nla"},
        TextCase{"NoSectionAtAll", "k=1\r\nj=2\r\n"},
        TextCase{"Utf16WithMark", Utf16File(u"[s]\r\nk=\u00e9t\u00e9\r\n[t]\r\nk=2\r\n")},
        TextCase{"ZeroInTheText", std::string("[s]\r\nk=1\r\n\0[t]\r\nk=2\r\n", 22)},
        TextCase{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadOnceFile, MissingFileLogsEveryLookupAsBefore) {
  TempRoot root;
  const Outcome each_time = LookEverythingUp(u"gone.ini");
  Outcome once;
  {
    const IniReadOnce read_once;
    once = LookEverythingUp(u"gone.ini");
  }
  // Without this, two empty message lists would compare equal and prove nothing.
  ASSERT_FALSE(each_time.messages.empty());
  EXPECT_EQ(once.messages, each_time.messages);
  EXPECT_EQ(once.results, each_time.results);
}

TEST(ReadOnceFile, TheFileIsReadOnlyOnceWhileTheLoadLasts) {
  TempRoot root;
  const std::string path = root.InDocuments("f.ini");
  WriteBytes(path, "[s]\r\nk=1\r\n");
  {
    const IniReadOnce read_once;
    // The fallback 0 is never a stored value here, so a failed lookup cannot pass for a right one.
    EXPECT_EQ(GetIniInt(u"s", u"k", 0, u"f.ini"), 1);
    WriteBytes(path, "[s]\r\nk=2\r\n");
    EXPECT_EQ(GetIniInt(u"s", u"k", 0, u"f.ini"), 1);  // the text read first
    // Another file is read as usual, and the first one is given up for it.
    WriteBytes(root.InDocuments("g.ini"), "[s]\r\nk=5\r\n");
    EXPECT_EQ(GetIniInt(u"s", u"k", 0, u"g.ini"), 5);
    // Reading g.ini took the place of the kept text, so f.ini is read from disk again and now
    // gives the 2 written above.
    EXPECT_EQ(GetIniInt(u"s", u"k", 0, u"f.ini"), 2);
  }
  WriteBytes(path, "[s]\r\nk=3\r\n");
  EXPECT_EQ(GetIniInt(u"s", u"k", 0, u"f.ini"), 3);  // read each time again
}

}  // namespace
}  // namespace tavik

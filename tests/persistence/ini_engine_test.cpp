// SPDX-License-Identifier: Apache-2.0
// The INI engine on real files: line splitting and classing, lookups with
// their defaults, the shared text buffer, the limits, the logged failures
// and the lines WriteKeyLine writes.
#include "persistence/ini_engine.h"

#include <gtest/gtest.h>
#ifndef _WIN32
// The address-space and file-size limits of the failure cases below.
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "temp_root.h"
#ifndef _WIN32
#include "address_space_limit.h"
#endif

namespace tavik {
namespace {

using namespace std::string_literals;
using test::DebugCapture;
using test::ReadBytes;
using test::TempRoot;
using test::WriteBytes;

// Every character outside ASCII becomes one '?', so the result suits failure messages but hides
// differences: "ä" and "€" both give "?". A check of such text has to compare the UTF-16 strings
// as well.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// One file text and what a lookup of (section, key) in it gives:
// GetIniString with the default "dflt" and GetIniInt with the default -77.
struct LookupCase {
  const char* name;
  // A std::string with its own length, so a case can hold zero bytes and UTF-16 data, which a
  // plain C string would cut at the first zero.
  std::string file;
  const char16_t* section;
  const char16_t* key;
  // Its size is also the length GetIniString must return, so a case that falls back to "dflt"
  // expects 4.
  std::u16string text;
  // Tells three outcomes apart: -77 when the key is missing or its value empty, 0 when there is a
  // value without leading digits, otherwise the number those digits give.
  int32_t number;
};

// "c=" and these 257 letters fill exactly the 259 characters a line may keep, so the "k=7" that
// follows in the table falls wholly beyond the cut. It has to stay above kLookupCases: both are
// built at run time, in the order of their definitions.
const std::string kLong257 = std::string(257, 'a');

// Some rows are less plain than their names. "[radio}" matches because the last character of a
// header is dropped unseen, while "[radio" loses its "o" that way and names "radi". A repeated
// section is not searched: the lookup ends at the first header after the section it found. In the
// UTF-16 file of odd size the lone last byte "6" counts as a character, which makes 345 into 3456.
// A byte-order mark inside the file stays part of its line, so the key behind it no longer
// matches.
const LookupCase kLookupCases[] = {
    {"case is ignored", "[Radio]\r\nM_CURRENT_FREQ=8750\r\n", u"radio", u"m_current_freq", u"8750",
     8750},
    {"blanks around the equals sign", "[radio]\r\nm_current_freq = 8750\r\n", u"radio",
     u"m_current_freq", u"8750", 8750},
    {"tabs around the value", "[radio]\r\nk\t=\t 12 \t\r\n", u"radio", u"k", u"12", 12},
    {"indented key never matches", "[radio]\r\n  m_current_freq=8750\r\n", u"radio",
     u"m_current_freq", u"dflt", -77},
    {"longer key is no match", "[radio]\r\nm_channel_freq10=9000\r\n", u"radio", u"m_channel_freq1",
     u"dflt", -77},
    {"key with suffix is no match", "[setup]\r\nm_disp_bassc=2\r\n", u"setup", u"m_disp_bass",
     u"dflt", -77},
    {"shorter key is no match", "[setup]\r\nm_disp_bas=2\r\n", u"setup", u"m_disp_bass", u"dflt",
     -77},
    {"exact key after a longer one", "[setup]\r\nm_disp_bassc=2\r\nm_disp_bass=5\r\n", u"setup",
     u"m_disp_bass", u"5", 5},
    {"quoted value", "[radio]\r\nk=\"abc\"\r\n", u"radio", u"k", u"abc", 0},
    {"opening quote alone is removed", "[radio]\r\nk=\"abc\r\n", u"radio", u"k", u"abc", 0},
    {"closing quote alone stays", "[radio]\r\nk=abc\"\r\n", u"radio", u"k", u"abc\"", 0},
    {"one quote alone is an empty value", "[radio]\r\nk=\"\r\n", u"radio", u"k", u"dflt", -77},
    {"two quotes are an empty value", "[radio]\r\nk=\"\"\r\n", u"radio", u"k", u"dflt", -77},
    {"blanks inside quotes stay", "[radio]\r\nk= \" 12 \" \r\n", u"radio", u"k", u" 12 ", 12},
    {"empty value gives the default", "[radio]\r\nk=\r\n", u"radio", u"k", u"dflt", -77},
    {"blank value gives the default", "[radio]\r\nk=   \r\n", u"radio", u"k", u"dflt", -77},
    {"leading digits are the number", "[radio]\r\nk=12abc\r\n", u"radio", u"k", u"12abc", 12},
    {"no digits give 0, not the default", "[radio]\r\nk=abc\r\n", u"radio", u"k", u"abc", 0},
    {"negative number", "[radio]\r\nk=-3\r\n", u"radio", u"k", u"-3", -3},
    {"plus sign", "[radio]\r\nk=+42x\r\n", u"radio", u"k", u"+42x", 42},
    {"sign without digits", "[radio]\r\nk=-x\r\n", u"radio", u"k", u"-x", 0},
    {"largest 32-bit number", "[radio]\r\nk=2147483647\r\n", u"radio", u"k", u"2147483647",
     2147483647},
    {"smallest 32-bit number", "[radio]\r\nk=-2147483648\r\n", u"radio", u"k", u"-2147483648",
     INT32_MIN},
    {"number beyond 32 bits saturates", "[radio]\r\nk=99999999999\r\n", u"radio", u"k",
     u"99999999999", INT32_MAX},
    {"equals sign inside the value", "[radio]\r\nk=a=b\r\n", u"radio", u"k", u"a=b", 0},
    {"header with a trailing blank names no section", "[radio] \r\nk=1\r\n", u"radio", u"k",
     u"dflt", -77},
    {"last character of a header is not examined", "[radio}\r\nk=1\r\n", u"radio", u"k", u"1", 1},
    {"header without its bracket is too short", "[radio\r\nk=1\r\n", u"radio", u"k", u"dflt", -77},
    {"key before the first header", "k=1\r\n[radio]\r\nother=2\r\n", u"radio", u"k", u"dflt", -77},
    {"key in a second section of the same name",
     "[radio]\r\na=1\r\n[setup]\r\nb=2\r\n[radio]\r\nk=5\r\n", u"radio", u"k", u"dflt", -77},
    {"key of the next section", "[radio]\r\na=1\r\n[setup]\r\nk=1\r\n", u"radio", u"k", u"dflt",
     -77},
    {"any header ends the section", "[radio]\r\n[x\r\nk=1\r\n", u"radio", u"k", u"dflt", -77},
    {"first matching line decides", "[radio]\r\nk=1\r\nk=2\r\n", u"radio", u"k", u"1", 1},
    {"first matching line decides even when empty", "[radio]\r\nk=\r\nk=2\r\n", u"radio", u"k",
     u"dflt", -77},
    {"comments and lines without = are skipped",
     "[radio]\r\n;k=1\r\nnothing here\r\n=9\r\n  =8\r\nk=3\r\n", u"radio", u"k", u"3", 3},
    {"empty key is never found", "[radio]\r\n=9\r\n", u"radio", u"", u"dflt", -77},
    {"missing section", "[setup]\r\nk=1\r\n", u"radio", u"k", u"dflt", -77},
    {"CR line ends", "[radio]\rk=1\r", u"radio", u"k", u"1", 1},
    {"LF line ends", "[radio]\nk=1\n", u"radio", u"k", u"1", 1},
    {"CR LF line ends", "[radio]\r\nk=1\r\n", u"radio", u"k", u"1", 1},
    {"LF CR line ends", "[radio]\n\rk=1\n\r", u"radio", u"k", u"1", 1},
    {"last line of three characters without line end", "[radio]\r\nk=1", u"radio", u"k", u"1", 1},
    {"conversion stops at a zero byte", "[radio]\r\na=1\r\n\0k=2\r\n"s, u"radio", u"k", u"dflt",
     -77},
    {"multibyte text is decoded", "[radio]\r\nk=\xC3\xA4\xE2\x82\xAC\r\n", u"radio", u"k",
     u"\u00E4\u20AC", 0},
    {"over-long line is cut at 259 characters", "[radio]\r\nc=" + kLong257 + "k=7\r\n", u"radio",
     u"c", std::u16string(257, u'a'), 0},
    {"rest of an over-long line is no line of its own", "[radio]\r\nc=" + kLong257 + "k=7\r\n",
     u"radio", u"k", u"dflt", -77},
    {"over-long header names no section", "[radio]" + std::string(300, ' ') + "\r\nk=1\r\n",
     u"radio", u"k", u"dflt", -77},
    {"UTF-8 byte-order mark before the first header", "\xEF\xBB\xBF[radio]\r\nk=5\r\n", u"radio",
     u"k", u"5", 5},
    {"UTF-8 byte-order mark before a key line", "\xEF\xBB\xBFk=5\r\n[radio]\r\nk=6\r\n", u"radio",
     u"k", u"6", 6},
    {"UTF-8 byte-order mark only at the start", "[radio]\r\n\xEF\xBB\xBFk=5\r\n", u"radio", u"k",
     u"dflt", -77},
    {"UTF-16 file", test::Utf16LeWithMark(u"[radio]\r\nk=\u00E4\u20AC9\r\nn=-12\r\n"), u"radio",
     u"k", u"\u00E4\u20AC9", 0},
    {"UTF-16 file number", test::Utf16LeWithMark(u"[radio]\r\nk=\u00E4\r\nn=-12\r\n"), u"radio",
     u"n", u"-12", -12},
    {"UTF-16 file of odd size", test::Utf16LeWithMark(u"[radio]\r\nn=345") + "6", u"radio", u"n",
     u"3456", 3456},
};

// Each case overwrites the same file and looks the key up twice, as text and as number. A result
// kept over from the case before would therefore show up as a wrong value.
TEST(IniLookup, TableOfFileTexts) {
  TempRoot root;
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.name);
    WriteBytes(root.InDocuments("lookup.ini"), c.file);
    // Larger than any line the engine keeps, so the buffer itself never shortens a value here;
    // cutting to the buffer has its own tests below.
    char16_t text[300];
    // The bare name here and the full path in the GetIniInt call below must lead to the same file:
    // a name without a folder is looked for in "\My Documents\".
    const uint32_t length = GetIniString(c.section, c.key, u"dflt", text, 300, u"lookup.ini");
    EXPECT_EQ(Narrow(text), Narrow(c.text));
    // The exact comparison. The one before it passes for any two texts that differ only in
    // non-ASCII characters, but prints legibly when it fails.
    EXPECT_EQ(std::u16string(text), c.text);
    EXPECT_EQ(length, c.text.size());
    EXPECT_EQ(GetIniInt(c.section, c.key, -77, u"\\My Documents\\lookup.ini"), c.number);
  }
}

// The lines of the shared text that GetNextLine hands out, and the position
// after each.
std::vector<std::u16string> SplitLines(std::vector<uint32_t>* ends) {
  // Works on whatever text the last read left in the shared buffer, so the caller has to run
  // ReadIniFile first and release the text afterwards.
  std::vector<std::u16string> lines;
  char16_t line[kIniLineCapacity];
  uint32_t position = 0;
  // Position 0 starts the scan, and a returned 0 says that no line is left. In between, each
  // returned position is the start of the next line and has to be passed back unchanged.
  while ((position = GetNextLine(line, position, IniTextLength())) != 0) {
    lines.emplace_back(line);
    if (ends != nullptr) ends->push_back(position);
  }
  return lines;
}

// A line is handed out only while more than two characters remain. In "ab\r\ncd" the first line
// ends at position 4 of 6, the two left are ignored and "cd" is lost; in "ab\r\ncde" three are
// left and "cde" comes out. For a file that ends in CR LF the rule just saves an empty last line.
// CR LF is one line end, but LF CR is two, with an empty line between them.
TEST(IniGetNextLine, SplitsLinesAndIgnoresTheLastTwoCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      {"one character", "a", {}},
      {"two characters", "ab", {}},
      {"three characters", "abc", {u"abc"}},
      {"final two-character line", "ab\r\ncd", {u"ab"}},
      {"final one-character line", "ab\r\nc", {u"ab"}},
      {"final three-character line", "ab\r\ncde", {u"ab", u"cde"}},
      {"trailing empty line", "ab\r\n\r\n", {u"ab"}},
      {"empty line inside", "ab\r\n\r\nxyz", {u"ab", u"", u"xyz"}},
      {"CR", "abc\rdef", {u"abc", u"def"}},
      {"LF", "abc\ndef", {u"abc", u"def"}},
      {"CR LF", "abc\r\ndef", {u"abc", u"def"}},
      {"LF CR leaves an empty line", "abc\n\rdef", {u"abc", u"", u"def"}},
      {"CR CR LF", "abc\r\r\ndef", {u"abc", u"", u"def"}},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(root.InDocuments("lines.ini"), c.text);
    // The texts are plain ASCII, so the count of characters equals that of bytes. The test stops
    // if the read fails, as the split below would then not be working on this case's text.
    ASSERT_EQ(ReadIniFile(u"lines.ini"), c.text.size());
    EXPECT_EQ(SplitLines(nullptr), c.lines);
  }
  // SplitLines does not release the text, and neither does ReadIniFile; without this call it would
  // stay in the shared buffer for the tests that follow.
  ReleaseIniText();
}

// The cut shortens only the text handed out, not the distance moved: the next position lies behind
// the whole line and its line end, so the rest does not come back as a line.
TEST(IniGetNextLine, OverLongLineIsCutAndItsRestSkipped) {
  TempRoot root;
  WriteBytes(root.InDocuments("long.ini"), std::string(300, 'x') + "\r\nyz1");
  // 300 letters, 2 characters of line end and "yz1" make 305.
  ASSERT_EQ(ReadIniFile(u"long.ini"), 305u);
  std::vector<uint32_t> ends;
  const auto lines = SplitLines(&ends);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::u16string(kIniLineCapacity - 1, u'x'));
  EXPECT_EQ(lines[1], u"yz1");
  // 302 is 300 letters plus CR LF, not the place of the cut; 305 is the end of the text.
  EXPECT_EQ(ends, (std::vector<uint32_t>{302, 305}));
  ReleaseIniText();
}

// The value is not copied: the result is a pointer into the caller's line and a length, so it
// lives only as long as the line does. The length is needed because the closing quote and the
// blank still follow the value.
TEST(IniParseKeyLine, GivesTheValueInsideTheLine) {
  const char16_t line[] = u"Key \t= \"v 1\" ";
  const char16_t* start = nullptr;
  // Starts at a value the line cannot give, so that a length left unset would be noticed.
  uint32_t length = 99;
  ASSERT_EQ(ParseKeyLine(line, u"kEY", &start, &length), 1);
  // Counting from 0, the equals sign is character 5, the opening quote 7 and the "v" 8. The value
  // "v 1" takes characters 8 to 10, and the quote at 11 ends it.
  EXPECT_EQ(start, line + 8);
  EXPECT_EQ(length, 3u);

  // The key has to match in full: "Ke" is only the beginning of "Key".
  EXPECT_EQ(ParseKeyLine(line, u"Ke", &start, &length), 0);
  EXPECT_EQ(start, nullptr);  // a mismatch clears the value start
  // A line that starts with a semicolon is a comment even when the key asked for is spelled the
  // same, semicolon included.
  EXPECT_EQ(ParseKeyLine(u";Key=1", u";Key", &start, &length), 0);
  EXPECT_EQ(ParseKeyLine(u"", u"", &start, &length), 0);
  EXPECT_EQ(ParseKeyLine(nullptr, u"Key", &start, &length), 0);
  EXPECT_EQ(ParseKeyLine(line, nullptr, &start, &length), 0);
}

TEST(IniLookup, ValuesAreCutToTheBuffers) {
  TempRoot root;
  // 76 zeros and "1234": 80 characters, of which GetIniInt reads 79.
  WriteBytes(root.InDocuments("cut.ini"),
             "[s]\r\nlong=" + std::string(76, '0') + "1234\r\nv=abcdefgh\r\n");
  // The last digit is lost without any error: a number too long for the buffer is converted from
  // the part that was read, not replaced by the default.
  EXPECT_EQ(GetIniInt(u"s", u"long", -1, u"cut.ini"), 123);

  char16_t text[5] = u"????";
  // The capacity counts the terminating zero, so 5 leaves room for 4 characters, and the length
  // returned is that of the cut text, not of the value in the file.
  EXPECT_EQ(GetIniString(u"s", u"v", nullptr, text, 5, u"cut.ini"), 4u);
  EXPECT_EQ(std::u16string(text), u"abcd");
  // With a capacity of 1 there is room for the terminator alone: the length is 0, but the buffer
  // is still made an empty string.
  EXPECT_EQ(GetString(u"s", u"v", text, 1, u"cut.ini"), 0u);
  EXPECT_EQ(text[0], 0);
}

TEST(IniLookup, DefaultTextIsCutToTheCapacity) {
  TempRoot root;
  WriteBytes(root.InDocuments("d.ini"), "[s]\r\nother=1\r\n");
  char16_t text[8] = u"#######";
  // The default obeys the same limit as a value from the file, and again the length after the cut
  // is returned.
  EXPECT_EQ(GetIniString(u"s", u"k", u"abcdefgh", text, 5, u"d.ini"), 4u);
  EXPECT_EQ(std::u16string(text), u"abcd");
  EXPECT_EQ(text[5], u'#');  // nothing written past the capacity

  // Without a default text a missing key empties the buffer, so nothing from the call before
  // remains in it.
  EXPECT_EQ(GetIniString(u"s", u"k", nullptr, text, 5, u"d.ini"), 0u);
  EXPECT_EQ(text[0], 0);
}

// A missing argument is not treated as a missing key: the result is 0 even though a default of 9
// was given.
TEST(IniLookup, MissingArgumentsGiveZeroWithoutReading) {
  TempRoot root;
  WriteBytes(root.InDocuments("a.ini"), "[s]\r\nk=5\r\n");
  DebugCapture debug;
  char16_t text[4] = u"xyz";
  EXPECT_EQ(GetIniInt(nullptr, u"k", 9, u"a.ini"), 0);
  EXPECT_EQ(GetIniInt(u"s", nullptr, 9, u"a.ini"), 0);
  EXPECT_EQ(GetIniInt(u"s", u"k", 9, nullptr), 0);
  EXPECT_EQ(GetIniString(u"s", u"k", u"d", text, 0, u"a.ini"), 0u);
  EXPECT_EQ(GetIniString(nullptr, u"k", u"d", text, 4, u"a.ini"), 0u);
  EXPECT_EQ(GetIniString(u"s", u"k", u"d", text, 4, nullptr), 0u);
  EXPECT_EQ(GetString(nullptr, u"k", text, 4, u"a.ini"), 0u);
  EXPECT_EQ(ReadIniFile(nullptr), 0u);
  // The refused calls leave the buffer alone and do not even store a terminator, unlike a lookup
  // that finds nothing.
  EXPECT_EQ(std::u16string(text), u"xyz");
  EXPECT_TRUE(debug.Messages().empty());
}

// There is one text for the whole engine, and each read replaces it. ReadIniFile and GetString
// leave it in place for the caller to use and release, whereas GetIniInt and GetIniString release
// it before they return. A pointer from IniText() must therefore not be kept across another
// lookup.
TEST(IniSharedText, GetStringKeepsItAndTheWrappersReleaseIt) {
  TempRoot root;
  WriteBytes(root.InDocuments("a.ini"), "[s]\r\nk=\xC3\xA9t\xC3\xA9\r\n");  // "été"
  WriteBytes(root.InDocuments("b.ini"), "[s]\r\nk=2\r\n");

  // "[s]" and its line end are 5 characters, "k=" 2, the value 3 and the last line end 2, which
  // makes 12. The file has 14 bytes, as each "é" takes two.
  EXPECT_EQ(ReadIniFile(u"a.ini"), 12u);  // characters, not bytes
  EXPECT_EQ(std::u16string(IniText()), u"[s]\r\nk=\u00E9t\u00E9\r\n");

  char16_t text[8];
  EXPECT_EQ(GetString(u"s", u"k", text, 8, u"b.ini"), 1u);
  // Has to stop the test on failure, since the next line builds a string from the pointer.
  ASSERT_NE(IniText(), nullptr);
  EXPECT_EQ(std::u16string(IniText()), u"[s]\r\nk=2\r\n");
  EXPECT_EQ(IniTextLength(), 10u);

  EXPECT_EQ(GetIniInt(u"s", u"k", 0, u"b.ini"), 2);
  EXPECT_EQ(IniText(), nullptr);
  EXPECT_EQ(IniTextLength(), 0u);

  // Leaves a text behind on purpose, so that the next call shows that the wrapper releases the
  // text even when one was already there.
  EXPECT_EQ(GetString(u"s", u"k", text, 8, u"a.ini"), 3u);
  EXPECT_EQ(GetIniString(u"s", u"k", nullptr, text, 8, u"a.ini"), 3u);
  EXPECT_EQ(IniText(), nullptr);
}

// A failed lookup logs twice, from the inside out: ReadIniFile gives the full path it tried to
// open, GetString the name exactly as the caller passed it. The caller still gets its default.
TEST(IniReadFile, MissingFileLogsTheTwoMessages) {
  TempRoot root;
  DebugCapture debug;
  EXPECT_EQ(GetIniInt(u"radio", u"k", 42, u"none.ini"), 42);
  EXPECT_EQ(debug.Messages(),
            (std::vector<std::string>{
                "ReadIniFile, CreateFile failed on INI file: \\My Documents\\none.ini, err 2\n",
                "GetString, Could not ReadIniFile INI file: none.ini\n"}));

  // Without this the messages of the first lookup would be part of the second comparison.
  debug.Clear();
  char16_t text[8];
  EXPECT_EQ(GetIniString(u"radio", u"k", u"dd", text, 8, u"\\My Documents\\gone.ini"), 2u);
  EXPECT_EQ(std::u16string(text), u"dd");
  EXPECT_EQ(debug.Messages(),
            (std::vector<std::string>{
                "ReadIniFile, CreateFile failed on INI file: \\My Documents\\gone.ini, err 2\n",
                "GetString, Could not ReadIniFile INI file: \\My Documents\\gone.ini\n"}));
}

// The number in the message depends on the cause: a missing folder gives 3 and a folder in place
// of the file 5, where the missing file above gave 2. All of them end in the default for the
// caller.
TEST(IniReadFile, UnopenablePathsLogThePlatformError) {
  TempRoot root;
  std::filesystem::create_directory(root.InDocuments("folder.ini"));
  const struct {
    const char* name;
    const char16_t* file_name;
    std::string first_message;
  } cases[] = {
      {"missing folder", u"\\Nowhere\\x.ini",
       "ReadIniFile, CreateFile failed on INI file: \\Nowhere\\x.ini, err 3\n"},
      {"a folder", u"folder.ini",
       "ReadIniFile, CreateFile failed on INI file: \\My Documents\\folder.ini, err 5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DebugCapture debug;
    EXPECT_EQ(GetIniInt(u"s", u"k", 8, c.file_name), 8);
    const auto messages = debug.Messages();
    // Guards the index below. The second message is the one of GetString, whose text the test
    // above compares.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], c.first_message);
  }
}

// A file without usable text is no error to ReadIniFile, which returns 0 and logs nothing, but
// GetString takes that 0 as a failed read and logs its own message. A file of zero bytes belongs
// here because the conversion stops at the first one.
TEST(IniReadFile, EmptyFilesLogOnlyTheLookup) {
  TempRoot root;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty file", ""},
               {"mark alone", "\xFF\xFE"},
               {"UTF-8 mark alone", "\xEF\xBB\xBF"},
               {"zero bytes only", "\0\0\0"s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(root.InDocuments("e.ini"), c.bytes);
    DebugCapture debug;
    EXPECT_EQ(ReadIniFile(u"e.ini"), 0u);
    EXPECT_TRUE(debug.Messages().empty());
    EXPECT_EQ(GetIniInt(u"s", u"k", 5, u"e.ini"), 5);
    // The capture began before the direct ReadIniFile call as well, so the single entry also
    // confirms that neither read added a message.
    EXPECT_EQ(debug.Messages(),
              (std::vector<std::string>{"GetString, Could not ReadIniFile INI file: e.ini\n"}));
  }
}

TEST(IniReadFile, PathLimitIs259Characters) {
  TempRoot root;
  // "\My Documents\" is 14 characters: a bare name of 245 makes 259.
  const std::string fits = std::string(241, 'n') + ".ini";
  const std::string too_long = std::string(242, 'n') + ".ini";
  WriteBytes(root.InDocuments(fits), "[s]\r\nk=1\r\n");
  // The file really exists, since 246 characters are still a valid name on common file systems.
  // The failure below thus comes from the length of the path, 14 + 246 = 260, and not from a
  // missing file.
  WriteBytes(root.InDocuments(too_long), "[s]\r\nk=1\r\n");
  const std::u16string fits16(fits.begin(), fits.end());
  const std::u16string too_long16(too_long.begin(), too_long.end());

  EXPECT_EQ(GetIniInt(u"s", u"k", 0, fits16.c_str()), 1);
  DebugCapture debug;
  EXPECT_EQ(GetIniInt(u"s", u"k", 7, too_long16.c_str()), 7);
  const auto messages = debug.Messages();
  ASSERT_EQ(messages.size(), 2u);
  // The message shows the bare name, without the "\My Documents\" that the other failures have in
  // front, and an error number of its own.
  EXPECT_EQ(messages[0], "ReadIniFile, CreateFile failed on INI file: " + too_long + ", err 206\n");

  const std::u16string huge(1000, u'x');
  // A full path far beyond the limit, 1001 characters with its backslash, must also end in the
  // default.
  EXPECT_EQ(GetIniInt(u"s", u"k", 3, (u"\\" + huge).c_str()), 3);
}

#ifndef _WIN32
// The allocation failures need a limit on the address space (RLIMIT_AS),
// which Windows does not have.

using test::AddressSpaceLimit;
using test::kSanitizedBuild;

TEST(IniReadFile, ByteBufferAllocationFailureIsLogged) {
  if (kSanitizedBuild) GTEST_SKIP() << "allocation failures abort under sanitizers";
  TempRoot root;
  // A sparse file of 1 GiB: nothing of it is read when the buffer fails.
  const std::string path = root.InDocuments("big.ini");
  WriteBytes(path, "");
  // Sets the size without writing data, so the test needs neither the disk space nor the time of a
  // 1 GiB file.
  ASSERT_EQ(truncate(path.c_str(), 1 << 30), 0);
  DebugCapture debug;
  {
    // 256 MiB cannot hold a buffer for 1 GiB. The limit is confined to this block because
    // comparing the messages afterwards needs memory of its own.
    AddressSpaceLimit limit(256u << 20);
    if (!limit.ok()) GTEST_SKIP() << "the address space cannot be limited here";
    EXPECT_EQ(ReadIniFile(u"big.ini"), 0u);
  }
  EXPECT_EQ(debug.Messages(), (std::vector<std::string>{"ReadIniFile, no enough memory\n"}));
}

TEST(IniReadFile, AFileOfNearly4GiBIsTooLargeForA32BitProcess) {
  if (SIZE_MAX > 0xFFFFFFFFu) GTEST_SKIP() << "a 64-bit process can ask for the buffer";
  TempRoot root;
  // Sparse: 4 GiB - 1 and - 2 bytes round up to 4 GiB, and 4 GiB + 2 does
  // not fit a 32-bit size; nothing of the file may be read.
  for (const uint64_t size : {0xFFFFFFFFull, 0xFFFFFFFEull}) {
    SCOPED_TRACE(size);
    const std::string path = root.InDocuments("huge.ini");
    WriteBytes(path, "");
    // Relies on an off_t of 64 bits. With 32 bits these sizes would turn into -1 and -2, and
    // truncate would refuse them, which the assertion reports.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    DebugCapture debug;
    EXPECT_EQ(ReadIniFile(u"huge.ini"), 0u);
    EXPECT_EQ(debug.Messages(), (std::vector<std::string>{"ReadIniFile, no enough memory\n"}));
  }
}

TEST(IniReadFile, TextBufferAllocationFailureIsLoggedAndLeavesNoText) {
  if (kSanitizedBuild) GTEST_SKIP() << "allocation failures abort under sanitizers";
  TempRoot root;
  WriteBytes(root.InDocuments("small.ini"), "[s]\r\nk=1\r\n");
  // Puts a good text in the shared buffer first. Only so can the checks at the end show that a
  // failed read drops the old text instead of leaving it to be taken for the new file's.
  ASSERT_EQ(ReadIniFile(u"small.ini"), 10u);
  // 48 MiB of text: the byte buffer fits in the headroom, the wide text
  // (twice as large) does not.
  constexpr size_t kSize = 48u << 20;
  WriteBytes(root.InDocuments("large.ini"), std::string(kSize, 'a'));
  DebugCapture debug;
  {
    // The headroom is 48 + 24 = 72 MiB: enough for the 48 MiB of bytes, too little for the 96 MiB
    // of wide text.
    AddressSpaceLimit limit(kSize + (24u << 20));
    if (!limit.ok()) GTEST_SKIP() << "the address space cannot be limited here";
    EXPECT_EQ(ReadIniFile(u"large.ini"), 0u);
  }
  // The wording differs from that of the byte buffer's failure, so the log tells which of the two
  // allocations failed. It is compared to the letter.
  EXPECT_EQ(debug.Messages(), (std::vector<std::string>{"ReadIniFile, no enough momery\n"}));
  EXPECT_EQ(IniText(), nullptr);
  EXPECT_EQ(IniTextLength(), 0u);
}

// The index only makes lookups faster, so its loss must change no result and log nothing: the
// lines are then scanned one after the other.
TEST(IniReadFile, IndexAllocationFailureScansTheText) {
  if (kSanitizedBuild) GTEST_SKIP() << "allocation failures abort under sanitizers";
  TempRoot root;
  // 3 million key lines of 4 bytes: the file (12 MB) and its wide text fit
  // in the headroom, the index of its lines (8 bytes a line) does not.
  std::string text = "[s]\r\n";
  for (int i = 0; i < 3000000; ++i) text += "a=\r\n";
  // The key looked for stands on the last line, so the scan has to pass all three million others
  // to find it.
  text += "k=5\r\n";
  WriteBytes(root.InDocuments("lines.ini"), text);
  DebugCapture debug;
  int32_t plain = 0;
  int32_t once = 0;
  {
    // The text has about 12 million bytes, so the headroom is some 36 million for the file and its
    // wide form, plus 8 MiB. The index needs about 24 million bytes and would not fit even if the
    // 12 million of the file were given back first.
    AddressSpaceLimit limit(3 * text.size() + (8u << 20));
    if (!limit.ok()) GTEST_SKIP() << "the address space cannot be limited here";
    plain = GetIniInt(u"s", u"k", -1, u"lines.ini");
    const IniReadOnce read_once;
    once = GetIniInt(u"s", u"k", -1, u"lines.ini");
    // Packs two results into one number: 5 for "k" and -1 for "a" give 5 + 10 * -1 = -5. They are
    // checked after the block, when the limit no longer applies.
    once += 10 * GetIniInt(u"s", u"a", -1, u"lines.ini");
  }
  EXPECT_EQ(plain, 5);
  EXPECT_EQ(once, 5 - 10);  // "a" has an empty value: the default
  EXPECT_TRUE(debug.Messages().empty());
}
#endif  // !_WIN32

// Writes lines with WriteKeyLine into a fresh file and gives its bytes.
class WrittenFile {
 public:
  // The constructor does not report a failed open; a test has to compare handle() with
  // kInvalidFileHandle. The object keeps a reference to `root`, which must therefore be declared
  // before it and outlive it.
  explicit WrittenFile(const TempRoot& root)
      : m_root(root), m_file(platform::FileCreateForWrite(u"\\My Documents\\out.ini")) {}
  ~WrittenFile() { Close(); }
  platform::FileHandle handle() const { return m_file; }
  // Closes the file before reading it back, so the handle is of no use afterwards: all lines have
  // to be written before the first call.
  std::string Bytes() {
    Close();
    return ReadBytes(m_root.InDocuments("out.ini"));
  }

 private:
  void Close() {
    if (m_file != platform::kInvalidFileHandle) platform::FileClose(m_file);
    // Marks the file as closed, so that the destructor does not close the same handle again after
    // Bytes() has done so.
    m_file = platform::kInvalidFileHandle;
  }
  const TempRoot& m_root;
  platform::FileHandle m_file;
};

// Checks the bytes of a whole sequence, as each call appends to the same file. A section adds a
// header before the key line; a null section writes the key line alone, which is how further keys
// join the section before.
TEST(IniWriteKeyLine, WritesHeaderAndKeyLinesWithCrLf) {
  TempRoot root;
  WrittenFile out(root);
  ASSERT_NE(out.handle(), platform::kInvalidFileHandle);
  EXPECT_TRUE(WriteKeyLine(out.handle(), u"radio", u"m_current_freq", u"8750"));
  EXPECT_TRUE(WriteKeyLine(out.handle(), nullptr, u"m_current_band", u"1"));
  // A null key or value counts as success although nothing is written, not even the header for the
  // section given. An empty value is different: it writes the line "empty=".
  EXPECT_TRUE(WriteKeyLine(out.handle(), u"setup", nullptr, u"x"));  // writes nothing
  EXPECT_TRUE(WriteKeyLine(out.handle(), u"setup", u"k", nullptr));  // writes nothing
  EXPECT_TRUE(WriteKeyLine(out.handle(), nullptr, u"text", u"\u00E4 \u20AC"));
  EXPECT_TRUE(WriteKeyLine(out.handle(), nullptr, u"empty", u""));
  // Each CR and each LF turns into a '?', so CR LF gives two. Otherwise the value would break up
  // into lines, and its "[b]" would be read back as a section header.
  EXPECT_TRUE(WriteKeyLine(out.handle(), nullptr, u"breaks", u"a\r\n[b]\rc\n"));
  EXPECT_EQ(out.Bytes(),
            "[radio]\r\nm_current_freq=8750\r\nm_current_band=1\r\n"
            "text=\xC3\xA4 \xE2\x82\xAC\r\nempty=\r\nbreaks=a??[b]?c?\r\n");
}

TEST(IniWriteKeyLine, LinesBeyondTheLimitsAreRefusedWhole) {
  struct Case {
    const char* name;
    std::u16string section;  // empty: none
    std::u16string value;
    bool written;
  };
  // Two limits apply, neither counting the line end. In characters, "k=" and 253 letters make 255,
  // which passes, and one more is refused; a header counts its two brackets the same way. In UTF-8
  // bytes, 2 + 1 + 128 * 2 = 259 passes and 2 + 129 * 2 = 260 does not. Both of those lines have
  // 131 characters, so there the bytes alone decide.
  const Case cases[] = {
      {"key line of 255 characters", u"", std::u16string(253, u'v'), true},
      {"key line of 256 characters", u"", std::u16string(254, u'v'), false},
      {"header of 255 characters", std::u16string(253, u's'), u"1", true},
      {"header of 256 characters", std::u16string(254, u's'), u"1", false},
      {"259 bytes once converted", u"", u"x" + std::u16string(128, u'\u00E4'), true},
      {"260 bytes once converted", u"", std::u16string(129, u'\u00E4'), false},
  };
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrittenFile out(root);
    const char16_t* section = c.section.empty() ? nullptr : c.section.c_str();
    // A header that is too long also keeps back its key line, which would fit by itself. Written
    // without its header, the key would end up in the section before.
    EXPECT_EQ(WriteKeyLine(out.handle(), section, u"k", c.value.c_str()), c.written);
    const std::string bytes = out.Bytes();
    if (c.written) {
      EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
      // With a header the key line starts after the name, two brackets and CR LF: for 253 letters
      // at 253 + 4 = 257.
      EXPECT_EQ(bytes.find("k="), c.section.empty() ? 0u : c.section.size() + 4);
    } else {
      EXPECT_EQ(bytes, "");
    }
  }
}

#ifndef _WIN32
// A write failing part-way needs a file-size limit (RLIMIT_FSIZE), which
// Windows does not have.
TEST(IniWriteKeyLine, FailedWriteIsReported) {
  TempRoot root;
  WrittenFile out(root);
  ASSERT_NE(out.handle(), platform::kInvalidFileHandle);
  // The file may grow to 12 bytes: the header fits, the key line does not.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // The header "[radio]" with its line end takes 9 of the 12 bytes, which leaves 3 for a key line
  // of 11. Only the soft limit is lowered, so the process may raise it again without privileges.
  limited.rlim_cur = 12;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const bool ok = WriteKeyLine(out.handle(), u"radio", u"key", u"value");
  // Restored before any check, as the limit holds for every file the process writes, including one
  // its output may be sent to.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(ok);
  // Only the header is compared, because up to 3 bytes of the key line may have reached the file
  // before the write failed.
  EXPECT_EQ(out.Bytes().substr(0, 9), "[radio]\r\n");
}
#else
// Windows: a handle opened for reading refuses every write, so the failure of
// the header's write and of the key line's write (no header) is reported.
TEST(IniWriteKeyLine, WriteToReadOnlyHandleIsReported) {
  TempRoot root;
  WriteBytes(root.InDocuments("ro.ini"), "old");
  // The section decides which write comes first and so which one is refused: the header's when
  // there is one, otherwise that of the key line.
  const struct {
    const char* name;
    const char16_t* section;
  } cases[] = {{"header line", u"radio"}, {"key line", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::FileHandle file = platform::FileOpenForRead(u"\\My Documents\\ro.ini");
    ASSERT_NE(file, platform::kInvalidFileHandle);
    EXPECT_FALSE(WriteKeyLine(file, c.section, u"key", u"value"));
    platform::FileClose(file);
    // The file is read only after the handle is closed, and it must still hold its old bytes: a
    // refused write changes nothing.
    EXPECT_EQ(ReadBytes(root.InDocuments("ro.ini")), "old");
  }
}
#endif

}  // namespace
}  // namespace tavik

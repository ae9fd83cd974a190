// SPDX-License-Identifier: Apache-2.0
// Files and settings on Windows: device paths under the root, the Win32
// sharing rules and error codes, the durable replacement, and the settings
// file written and read back through them.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mcu_peer.h"
#include "persistence/settings.h"
#include "state/system_state.h"
#include "tavik_platform.h"

namespace tp = tavik::platform;

namespace {

// Reads through the standard library instead of the platform calls, so a test's check does not
// depend on the code it tests. Binary mode keeps "\r\n" as two bytes; text mode on Windows would
// hand back "\n" alone. A file that cannot be opened gives an empty string, the same as an empty
// file.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True only when the whole text is written and flushed. Once the open has succeeded, the handle is
// closed on success and failure alike, because a writer left open would make the next open of the
// same path fail with a sharing violation.
bool WriteText(const char16_t* path, const std::string& text) {
  tp::FileHandle f = tp::FileCreateForWrite(path);
  if (f == tp::kInvalidFileHandle) return false;
  uint32_t written = 0;
  // The order of the && matters: `written` is compared only after FileWrite has set it, a short
  // write counts as a failure, and nothing is flushed after either.
  const bool ok = tp::FileWrite(f, text.data(), static_cast<uint32_t>(text.size()), &written) &&
                  written == text.size() && tp::FileFlush(f);
  tp::FileClose(f);
  return ok;
}

// A root cleared under a running program (its folder removed) is made
// again by the next file operation, so that the next save lands.
TEST(WindowsFiles, AStandardFolderRemovedAfterFirstUseIsMadeAgain) {
  tavik::test::TempRoot root;
  ASSERT_TRUE(WriteText(u"\\My Documents\\ZEL.ini", "first"));
  // Takes the folder away together with the first ZEL.ini, so "second" can land only if the write
  // makes both the folder and the file anew.
  std::filesystem::remove_all(std::filesystem::u8path(root.DocumentPath("")));
  ASSERT_TRUE(WriteText(u"\\My Documents\\ZEL.ini", "second"));
  EXPECT_EQ("second", ReadBytes(root.DocumentPath("ZEL.ini")));
}

TEST(WindowsFiles, DevicePathsLiveUnderTheRoot) {
  tavik::test::TempRoot root;
  ASSERT_TRUE(WriteText(u"\\My Documents\\a.ini", "one\r\n"));
  EXPECT_EQ("one\r\n", ReadBytes(root.DocumentPath("a.ini")));
  // Forward slashes and "." parts name the same file; ".." is refused.
  tp::FileHandle f = tp::FileOpenForRead(u"/My Documents/./a.ini");
  ASSERT_NE(f, tp::kInvalidFileHandle);
  uint64_t size = 0;
  EXPECT_TRUE(tp::FileGetSize(f, &size));
  // "one\r\n" is 3 + 2 bytes: a size of 5 shows that the line end is stored as it was given.
  EXPECT_EQ(5u, size);
  char buffer[16] = {};
  uint32_t got = 0;
  EXPECT_TRUE(tp::FileRead(f, buffer, sizeof buffer, &got));
  EXPECT_EQ(5u, got);
  // Reading at the end succeeds with a count of 0, so a caller must look at the count, not the
  // result, to notice the end.
  EXPECT_TRUE(tp::FileRead(f, buffer, sizeof buffer, &got));
  EXPECT_EQ(0u, got);  // end of file
  EXPECT_TRUE(tp::FileSeekToStart(f));
  EXPECT_TRUE(tp::FileRead(f, buffer, 3, &got));
  // The string is built from `got` because the buffer still holds "\r\n" from the first read;
  // taken up to its terminator it would be all five bytes.
  EXPECT_EQ("one", std::string(buffer, got));
  tp::FileClose(f);
  // Folded, this path would be \a.ini, still inside the root; a ".." part is refused even so.
  EXPECT_EQ(tp::kInvalidFileHandle, tp::FileOpenForRead(u"\\My Documents\\..\\a.ini"));
  EXPECT_EQ(tp::kErrorPathNotFound, tp::GetLastError());
}

// Every Win32 spelling of one directory, as tavik_set_root is given it, is
// that root: the files land in it.
TEST(WindowsFiles, EverySpellingOfTheRootNamesIt) {
  tavik::test::TempRoot root;
  std::string forward = root.Path();
  for (char& c : forward)
    if (c == '\\') c = '/';
  const struct {
    const char* label;
    std::string dir;
  } cases[] = {
      {"as made", root.Path()},
      {"trailing separator", root.Path() + "\\"},
      {"forward slashes", forward},
      {"long-path prefix", "\\\\?\\" + root.Path()},
      {"device namespace", "\\\\.\\" + root.Path()},
      {"device namespace, forward slashes", "//./" + forward},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(1, tavik_set_root(c.dir.c_str()));
    // The label doubles as the content and differs for each case, so a file left by the spelling
    // before cannot satisfy the read below, which goes through the root's own path.
    EXPECT_TRUE(WriteText(u"\\My Documents\\r.ini", c.label)) << "error " << tp::GetLastError();
    EXPECT_EQ(c.label, ReadBytes(root.DocumentPath("r.ini")));
  }
}

TEST(WindowsFiles, ErrorsAreThePlatformCodes) {
  tavik::test::TempRoot root;
  struct Case {
    const char* label;
    const char16_t* path;
    uint32_t error;
  } cases[] = {
      {"missing file", u"\\My Documents\\none.ini", tp::kErrorFileNotFound},
      {"missing folder", u"\\No Such Folder\\none.ini", tp::kErrorPathNotFound},
      {"relative path", u"My Documents\\none.ini", tp::kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the code left by the case before; two cases in a row expect the same error, and a
    // stale one would pass for the second.
    tp::SetLastError(0);
    EXPECT_EQ(tp::kInvalidFileHandle, tp::FileOpenForRead(c.path));
    EXPECT_EQ(c.error, tp::GetLastError());
  }
  tp::SetLastError(0);
  // The count pointer is null as well, so the handle has to be refused before anything is stored
  // through it.
  EXPECT_FALSE(tp::FileRead(tp::kInvalidFileHandle, nullptr, 0, nullptr));
  EXPECT_EQ(tp::kErrorInvalidHandle, tp::GetLastError());
}

// tavik_get_root names the root the way it can be given back: the long-path
// prefix goes only where a plain form names the same place.
TEST(WindowsFiles, TheRootIsShownAsItCanBeGivenBack) {
  const struct {
    const char* set;
    const char* shown;
  } cases[] = {
      {"\\\\?\\C:\\tavik", "C:\\tavik"},
      {"\\\\?\\UNC\\server\\share\\tavik", "\\\\server\\share\\tavik"},
      {"\\\\?\\Volume{00000000-0000-0000-0000-000000000043}\\tavik",
       "\\\\?\\Volume{00000000-0000-0000-0000-000000000043}\\tavik"},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\tavik",
       "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\tavik"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    ASSERT_EQ(1, tavik_set_root(c.set));
    char shown[256];
    // The result is the length without the terminator: "C:\tavik" gives 8.
    EXPECT_EQ(std::string(c.shown).size(), tavik_get_root(shown, sizeof shown));
    EXPECT_STREQ(c.shown, shown);
  }
}

TEST(WindowsFiles, ReadersShareAndAWriterExcludesEveryone) {
  tavik::test::TempRoot root;
  ASSERT_TRUE(WriteText(u"\\My Documents\\s.ini", "x"));
  tp::FileHandle r1 = tp::FileOpenForRead(u"\\My Documents\\s.ini");
  tp::FileHandle r2 = tp::FileOpenForRead(u"\\My Documents\\s.ini");
  EXPECT_NE(r1, tp::kInvalidFileHandle);
  EXPECT_NE(r2, tp::kInvalidFileHandle);
  // An open reader refuses a writer, and the file keeps its content.
  EXPECT_EQ(tp::kInvalidFileHandle, tp::FileCreateForWrite(u"\\My Documents\\s.ini"));
  EXPECT_EQ(tp::kErrorSharingViolation, tp::GetLastError());
  // Both readers have to go before the writer below can open the file; one left open would still
  // refuse it.
  tp::FileClose(r1);
  tp::FileClose(r2);
  EXPECT_EQ("x", ReadBytes(root.DocumentPath("s.ini")));
  tp::FileHandle w = tp::FileCreateForWrite(u"\\My Documents\\s.ini");
  ASSERT_NE(w, tp::kInvalidFileHandle);
  EXPECT_EQ(tp::kInvalidFileHandle, tp::FileOpenForRead(u"\\My Documents\\s.ini"));
  EXPECT_EQ(tp::kErrorSharingViolation, tp::GetLastError());
  tp::FileClose(w);
  EXPECT_EQ("", ReadBytes(root.DocumentPath("s.ini")));  // replaced by an empty file
}

TEST(WindowsFiles, ReplaceCopyAndDelete) {
  tavik::test::TempRoot root;
  ASSERT_TRUE(WriteText(u"\\My Documents\\t.ini", "old"));
  ASSERT_TRUE(WriteText(u"\\My Documents\\t.ini.tmp", "new"));
  EXPECT_TRUE(tp::FileReplace(u"\\My Documents\\t.ini.tmp", u"\\My Documents\\t.ini"));
  EXPECT_EQ("new", ReadBytes(root.DocumentPath("t.ini")));
  EXPECT_FALSE(std::filesystem::exists(root.DocumentPath("t.ini.tmp")));
  // The first call moved t.ini.tmp away, so the same call now finds no source. The failure must
  // leave t.ini in place, since the copy below still reads "new" from it.
  EXPECT_FALSE(tp::FileReplace(u"\\My Documents\\t.ini.tmp", u"\\My Documents\\t.ini"));
  EXPECT_EQ(tp::kErrorFileNotFound, tp::GetLastError());
  EXPECT_TRUE(tp::FileCopyReplace(u"\\My Documents\\t.ini", u"\\My Documents\\c.ini"));
  EXPECT_EQ("new", ReadBytes(root.DocumentPath("c.ini")));
  EXPECT_TRUE(tp::FileDelete(u"\\My Documents\\c.ini"));
  EXPECT_FALSE(std::filesystem::exists(root.DocumentPath("c.ini")));
  EXPECT_FALSE(tp::FileDelete(u"\\My Documents\\c.ini"));
  EXPECT_EQ(tp::kErrorFileNotFound, tp::GetLastError());
}

// The replacement keeps the attributes set on the file it replaces.
TEST(WindowsFiles, ReplaceKeepsTheTargetsAttributes) {
  tavik::test::TempRoot root;
  const std::string target = root.DocumentPath("k.ini");
  const struct {
    const char* label;
    DWORD attributes;
  } cases[] = {
      {"none", 0},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(WriteText(u"\\My Documents\\k.ini", "old"));
    // The archive bit keeps the value non-zero in the "none" case; the check below masks it out
    // again.
    ASSERT_TRUE(::SetFileAttributesA(target.c_str(), c.attributes | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(WriteText(u"\\My Documents\\k.ini.tmp", "new"));
    EXPECT_TRUE(tp::FileReplace(u"\\My Documents\\k.ini.tmp", u"\\My Documents\\k.ini"))
        << "error " << tp::GetLastError();
    EXPECT_EQ("new", ReadBytes(target));
    const DWORD now = ::GetFileAttributesA(target.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so without this check a failed query would
    // pass the masked comparison in the "hidden and system" case.
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, now);
    EXPECT_EQ(c.attributes, now & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // Back to a plain file for the next round: Win32 can deny creating a file over one that is
    // hidden or system.
    ASSERT_TRUE(::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
}

TEST(WindowsFiles, SetEndCutsTheFileAtThePosition) {
  tavik::test::TempRoot root;
  tp::FileHandle f = tp::FileCreateForWrite(u"\\My Documents\\e.ini");
  ASSERT_NE(f, tp::kInvalidFileHandle);
  uint32_t n = 0;
  ASSERT_TRUE(tp::FileWrite(f, "abcdef", 6, &n));
  ASSERT_TRUE(tp::FileSeekToStart(f));
  // The six bytes become "xycdef" with the position at 2; FileSetEnd then cuts there and leaves
  // "xy". Without the cut the old tail "cdef" would stay.
  ASSERT_TRUE(tp::FileWrite(f, "xy", 2, &n));
  ASSERT_TRUE(tp::FileSetEnd(f));
  tp::FileClose(f);
  EXPECT_EQ("xy", ReadBytes(root.DocumentPath("e.ini")));
}

TEST(WindowsSettings, SaveWritesTheFileAndLoadPutsTheValuesBack) {
  tavik::test::TempRoot root;
  struct Sink {
    static void Add(const char* text, void* ctx) {
      // The text is copied into a string of its own, so the vector does not rely on the caller's
      // buffer after the call.
      static_cast<std::vector<std::string>*>(ctx)->push_back(text);
    }
  };
  std::vector<std::string> debug;
  tavik_set_debug_sink(&Sink::Add, &debug);
  tavik::SystemState& s = tavik::SystemState::Instance();
  s.SetValue(37, tavik::Volume);
  tavik::SaveSettings();
  // The whole vector is compared, so a second message during the save fails the test too. The
  // check stands before LoadSettings so that it covers the save alone.
  EXPECT_EQ(debug, std::vector<std::string>{"WritePrivateProfileString  cccccc! 1 \n"});
  const std::string file = ReadBytes(root.DocumentPath("ZEL.ini"));
  EXPECT_NE(std::string::npos, file.find("[setup]\r\n")) << file;
  EXPECT_FALSE(std::filesystem::exists(root.DocumentPath("ZEL.ini.tmp")));
  // A value other than the saved one: the 37 read below can then come only from the file, not from
  // what was still in memory.
  s.SetValue(5, tavik::Volume);
  tavik::LoadSettings();
  EXPECT_EQ(37u, s.GetValue(tavik::Volume));
  // The sink points at the local `debug`, so it must be taken out before the test returns. The
  // checks above are EXPECT, not ASSERT, so a failed one still gets here.
  tavik_set_debug_sink(nullptr, nullptr);
}

}  // namespace

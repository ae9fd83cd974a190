// SPDX-License-Identifier: Apache-2.0
// Device files under a temporary root: round trips, error codes, sharing,
// replacement.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tavik_platform.h"

namespace tp = tavik::platform;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh device root in its own temporary directory. WriteFile goes through the
// file layer under test, while Slurp and Put use the host path directly, so a result is checked
// independently of the layer. The root lies one level below `base`, which leaves room to notice a
// path that climbs out of it.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavik-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base = pattern;
    root = base + "/device root";  // created by the layer on first use
    ASSERT_EQ(tavik_set_root(root.c_str()), 1);
  }
  void TearDown() override { fs::remove_all(base); }

  // Reads the whole file by its host path, taking no part in the layer's sharing rules. A missing
  // file also gives an empty string, so where presence matters the tests check it with fs::exists.
  std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The stream is a temporary that closes at the end of the statement, so the content is in the
  // file when this returns.
  void Put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // True only if every byte was written. The handle is closed in both outcomes, so a later open in
  // the test is not refused because of this one.
  bool WriteFile(const char16_t* path, const std::string& content) {
    tp::FileHandle f = tp::FileCreateForWrite(path);
    if (f == tp::kInvalidFileHandle) return false;
    uint32_t written = 0;
    const bool ok =
        tp::FileWrite(f, content.data(), static_cast<uint32_t>(content.size()), &written);
    tp::FileClose(f);
    return ok && written == content.size();
  }
  std::string docs() const { return root + "/My Documents"; }

  std::string base, root;
};

// The size is 64 bits wide on every target, 32-bit ones included (a sparse
// file: nothing of it is written).
TEST_F(FilesTest, SizeBeyondFourGibibytesIsReportedWhole) {
  // 5368709123 bytes. Cut to 32 bits it would read as 1073741827, so a narrowed size cannot pass.
  constexpr uint64_t kSize = (uint64_t{5} << 30) + 3;
  ASSERT_TRUE(WriteFile(u"\\My Documents\\big.ini", ""));
  ASSERT_EQ(truncate((docs() + "/big.ini").c_str(), static_cast<off_t>(kSize)), 0)
      << strerror(errno);
  tp::FileHandle f = tp::FileOpenForRead(u"\\My Documents\\big.ini");
  ASSERT_NE(f, tp::kInvalidFileHandle);
  uint64_t size = 0;
  EXPECT_TRUE(tp::FileGetSize(f, &size));
  EXPECT_EQ(size, kSize);
  tp::FileClose(f);
}

TEST_F(FilesTest, FirstUseCreatesTheRootAndItsStandardFolder) {
  // The open fails because the file is missing, yet it counts as first use and creates the
  // folders.
  EXPECT_EQ(tp::FileOpenForRead(u"\\My Documents\\ZEL.ini"), tp::kInvalidFileHandle);
  EXPECT_TRUE(fs::is_directory(docs()));
}

// A root cleared under a running program (its folder removed) is made
// again by the next file operation, so that the next save lands.
TEST_F(FilesTest, AStandardFolderRemovedAfterFirstUseIsMadeAgain) {
  ASSERT_TRUE(WriteFile(u"\\My Documents\\ZEL.ini", "first"));
  fs::remove_all(root);
  ASSERT_TRUE(WriteFile(u"\\My Documents\\ZEL.ini", "second"));
  EXPECT_EQ(Slurp(docs() + "/ZEL.ini"), "second");
}

TEST_F(FilesTest, WrittenFileReadsBackAtItsMappedPath) {
  const std::string content = "[radio]\r\nm_current_freq=8750\r\n";
  ASSERT_TRUE(WriteFile(u"\\My Documents\\ZEL.ini", content));
  EXPECT_EQ(Slurp(docs() + "/ZEL.ini"), content);

  tp::FileHandle f = tp::FileOpenForRead(u"\\My Documents\\ZEL.ini");
  ASSERT_NE(f, tp::kInvalidFileHandle);
  uint64_t size = 0;
  ASSERT_TRUE(tp::FileGetSize(f, &size));
  EXPECT_EQ(size, content.size());
  char buffer[128] = {};
  uint32_t n = 0;
  ASSERT_TRUE(tp::FileRead(f, buffer, sizeof buffer, &n));
  EXPECT_EQ(std::string(buffer, n), content);
  // Reading at the end of the file succeeds with a count of zero; it is not reported as an error.
  ASSERT_TRUE(tp::FileRead(f, buffer, sizeof buffer, &n));
  EXPECT_EQ(n, 0u);  // end of file
  ASSERT_TRUE(tp::FileSeekToStart(f));
  ASSERT_TRUE(tp::FileRead(f, buffer, 7, &n));
  EXPECT_EQ(std::string(buffer, n), "[radio]");
  tp::FileClose(f);

  // Forward slashes and doubled separators name the same file.
  f = tp::FileOpenForRead(u"/My Documents//ZEL.ini");
  EXPECT_NE(f, tp::kInvalidFileHandle);
  tp::FileClose(f);
}

TEST_F(FilesTest, CreateReplacesAndSetEndCutsAtThePosition) {
  ASSERT_TRUE(WriteFile(u"\\My Documents\\a.ini", "a long old content"));
  tp::FileHandle f = tp::FileCreateForWrite(u"\\My Documents\\a.ini");
  ASSERT_NE(f, tp::kInvalidFileHandle);
  // Starts at a value other than zero, so the 0 expected below must come from FileGetSize.
  uint64_t size = 99;
  ASSERT_TRUE(tp::FileGetSize(f, &size));
  EXPECT_EQ(size, 0u);  // replaced
  uint32_t written = 0;
  ASSERT_TRUE(tp::FileWrite(f, "0123456789", 10, &written));
  ASSERT_TRUE(tp::FileSeekToStart(f));
  ASSERT_TRUE(tp::FileWrite(f, "abc", 3, &written));
  // The file holds "abc3456789" at this point and the position is 3, so cutting there leaves
  // "abc".
  ASSERT_TRUE(tp::FileSetEnd(f));
  ASSERT_TRUE(tp::FileFlush(f));
  tp::FileClose(f);
  EXPECT_EQ(Slurp(docs() + "/a.ini"), "abc");
}

TEST_F(FilesTest, FailuresGiveTheirErrorCodes) {
  // The folder that the last case tries to open as a file.
  ASSERT_TRUE(fs::create_directories(root + "/dir"));
  struct Case {
    const char* name;
    const char16_t* path;
    uint32_t error;
  } cases[] = {
      {"missing file in an existing folder", u"\\My Documents\\none.ini", tp::kErrorFileNotFound},
      {"missing folder", u"\\No Such Folder\\ZEL.ini", tp::kErrorPathNotFound},
      {"a file used as a folder", u"\\My Documents\\f.ini\\x", tp::kErrorPathNotFound},
      {"parent reference", u"\\My Documents\\..\\..\\etc\\passwd", tp::kErrorPathNotFound},
      {"relative path", u"My Documents\\ZEL.ini", tp::kErrorPathNotFound},
      {"a folder is not a file", u"\\dir", tp::kErrorAccessDenied},
  };
  // Must exist as a regular file before the loop, so that "f.ini\x" fails because its parent is
  // not a folder, and not merely because it is missing.
  ASSERT_TRUE(WriteFile(u"\\My Documents\\f.ini", "x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the code left by the previous case; several cases expect the same one, and a stale
    // value would satisfy them.
    tp::SetLastError(0);
    EXPECT_EQ(tp::FileOpenForRead(c.path), tp::kInvalidFileHandle);
    EXPECT_EQ(tp::GetLastError(), c.error);
  }
  tp::SetLastError(0);
  EXPECT_EQ(tp::FileCreateForWrite(u"\\No Such Folder\\ZEL.ini"), tp::kInvalidFileHandle);
  EXPECT_EQ(tp::GetLastError(), tp::kErrorPathNotFound);
  EXPECT_FALSE(tp::FileDelete(u"\\My Documents\\none.ini"));
  EXPECT_EQ(tp::GetLastError(), tp::kErrorFileNotFound);
  // Two steps up from "My Documents" is `base`, so this is where the parent reference would have
  // led if it had been followed.
  EXPECT_FALSE(fs::exists(base + "/etc"));
}

TEST_F(FilesTest, LastErrorBelongsToTheCallingThread) {
  EXPECT_EQ(tp::FileOpenForRead(u"\\My Documents\\none.ini"), tp::kInvalidFileHandle);
  uint32_t other = 99;
  // The join comes before `other` is read. The new thread has made no file call, so it sees
  // success although this thread's last call failed.
  std::thread([&] { other = tp::GetLastError(); }).join();
  EXPECT_EQ(other, tp::kErrorSuccess);
  EXPECT_EQ(tp::GetLastError(), tp::kErrorFileNotFound);
}

TEST_F(FilesTest, ReadersShareButAWriterIsAlone) {
  ASSERT_TRUE(WriteFile(u"\\My Documents\\s.ini", "shared"));
  tp::FileHandle r1 = tp::FileOpenForRead(u"\\My Documents\\s.ini");
  tp::FileHandle r2 = tp::FileOpenForRead(u"\\My Documents\\s.ini");
  ASSERT_NE(r1, tp::kInvalidFileHandle);
  ASSERT_NE(r2, tp::kInvalidFileHandle);

  tp::SetLastError(0);
  // Creating would empty the file, so the sharing check has to come before any truncation; the
  // content check below depends on that order.
  EXPECT_EQ(tp::FileCreateForWrite(u"\\My Documents\\s.ini"), tp::kInvalidFileHandle);
  EXPECT_EQ(tp::GetLastError(), tp::kErrorSharingViolation);
  EXPECT_EQ(Slurp(docs() + "/s.ini"), "shared");  // the refused create cut nothing
  EXPECT_FALSE(tp::FileDelete(u"\\My Documents\\s.ini"));
  EXPECT_EQ(tp::GetLastError(), tp::kErrorSharingViolation);
  // Both readers have to be closed before the writer can open the file; one left open would be
  // enough to refuse it.
  tp::FileClose(r1);
  tp::FileClose(r2);

  tp::FileHandle w = tp::FileCreateForWrite(u"\\My Documents\\s.ini");
  ASSERT_NE(w, tp::kInvalidFileHandle);
  // The exclusion works in both directions: an open writer refuses readers as well as a second
  // writer.
  EXPECT_EQ(tp::FileOpenForRead(u"\\My Documents\\s.ini"), tp::kInvalidFileHandle);
  EXPECT_EQ(tp::GetLastError(), tp::kErrorSharingViolation);
  EXPECT_EQ(tp::FileCreateForWrite(u"\\My Documents\\s.ini"), tp::kInvalidFileHandle);
  EXPECT_EQ(tp::GetLastError(), tp::kErrorSharingViolation);
  tp::FileClose(w);
  tp::FileHandle r = tp::FileOpenForRead(u"\\My Documents\\s.ini");
  EXPECT_NE(r, tp::kInvalidFileHandle);
  tp::FileClose(r);
}

TEST_F(FilesTest, ReplaceSwapsTheWholeFileInOneStep) {
  ASSERT_TRUE(WriteFile(u"\\My Documents\\ZEL.ini", "old content"));
  ASSERT_TRUE(WriteFile(u"\\My Documents\\ZEL.ini.tmp", "new content"));
  // A reader that opened the old file keeps seeing all of it.
  const int old_reader = open((docs() + "/ZEL.ini").c_str(), O_RDONLY);
  ASSERT_GE(old_reader, 0);

  // The new file takes over the name, while the old one lives on for as long as `old_reader` holds
  // it open. Overwriting the old file in place would change what that reader sees.
  ASSERT_TRUE(tp::FileReplace(u"\\My Documents\\ZEL.ini.tmp", u"\\My Documents\\ZEL.ini"));
  EXPECT_EQ(Slurp(docs() + "/ZEL.ini"), "new content");
  EXPECT_FALSE(fs::exists(docs() + "/ZEL.ini.tmp"));
  char buffer[32] = {};
  // All 11 bytes of "old content" arrive, even though the name already leads to the new file.
  EXPECT_EQ(read(old_reader, buffer, sizeof buffer), 11);
  EXPECT_STREQ(buffer, "old content");
  close(old_reader);

  tp::SetLastError(0);
  // A missing source must fail before the target is touched, so the settings file keeps its
  // content.
  EXPECT_FALSE(tp::FileReplace(u"\\My Documents\\gone.tmp", u"\\My Documents\\ZEL.ini"));
  EXPECT_EQ(tp::GetLastError(), tp::kErrorFileNotFound);
  EXPECT_EQ(Slurp(docs() + "/ZEL.ini"), "new content");
}

// Two saves through the same temporary name at once, as two processes
// sharing a root make them: neither puts the other's file in place.
TEST_F(FilesTest, CloseReplacingNeverPutsAnotherSavesFileInPlace) {
  const char16_t* tmp = u"\\My Documents\\ZEL.ini.tmp";
  const char16_t* ini = u"\\My Documents\\ZEL.ini";
  ASSERT_TRUE(WriteFile(ini, "old content"));
  // Writes and flushes but leaves the handle open, because the closing call decides whether the
  // file is put in place or thrown away.
  const auto write = [](tp::FileHandle f, const std::string& text) {
    uint32_t w = 0;
    return tp::FileWrite(f, text.data(), static_cast<uint32_t>(text.size()), &w) &&
           tp::FileFlush(f);
  };

  // While one save is under way, the other cannot take the name, and the
  // first one's file goes in place whole.
  tp::FileHandle first = tp::FileCreateForWrite(tmp);
  ASSERT_NE(first, tp::kInvalidFileHandle);
  ASSERT_TRUE(write(first, "first, complete"));
  EXPECT_EQ(tp::FileCreateForWrite(tmp), tp::kInvalidFileHandle);
  // This call also ends the handle, so no FileClose follows it, here or after the failing calls
  // below.
  ASSERT_TRUE(tp::FileCloseReplacing(first, tmp, ini));
  EXPECT_EQ(Slurp(docs() + "/ZEL.ini"), "first, complete");
  EXPECT_FALSE(fs::exists(docs() + "/ZEL.ini.tmp"));

  // A save whose name was taken by another file (made before its lock, or
  // by a writer that takes no lock) neither puts that file in place nor
  // removes it.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "replacing" : "discarding");
    tp::FileHandle mine = tp::FileCreateForWrite(tmp);
    ASSERT_NE(mine, tp::kInvalidFileHandle);
    ASSERT_TRUE(write(mine, "mine"));
    // Removes the name behind the layer's back while `mine` is still open. The Put that follows
    // creates a different file under it, so the name no longer leads to the file the handle refers
    // to.
    ASSERT_EQ(unlink((docs() + "/ZEL.ini.tmp").c_str()), 0);
    Put(docs() + "/ZEL.ini.tmp", "the other's, half");
    if (keep) {
      tp::SetLastError(0);
      EXPECT_FALSE(tp::FileCloseReplacing(mine, tmp, ini));
      // A name that now belongs to another file is reported like a file in use by someone else.
      EXPECT_EQ(tp::GetLastError(), tp::kErrorSharingViolation);
    } else {
      tp::FileCloseDiscarding(mine, tmp);
    }
    EXPECT_EQ(Slurp(docs() + "/ZEL.ini"), "first, complete");
    // Neither way of closing may delete by name alone: that would remove the other save's
    // unfinished file.
    EXPECT_EQ(Slurp(docs() + "/ZEL.ini.tmp"), "the other's, half");
    // Clears the other file away so that the second round starts with the name free.
    ASSERT_EQ(unlink((docs() + "/ZEL.ini.tmp").c_str()), 0);
  }

  // A replacement refused (the settings file open for reading) removes the
  // save's own file and leaves the settings file; so does a discard.
  tp::FileHandle reader = tp::FileOpenForRead(ini);
  ASSERT_NE(reader, tp::kInvalidFileHandle);
  tp::FileHandle refused = tp::FileCreateForWrite(tmp);
  ASSERT_NE(refused, tp::kInvalidFileHandle);
  ASSERT_TRUE(write(refused, "refused"));
  // `reader` still has the settings file open, so the replacement is refused. The handle is used
  // up all the same, and the temporary file goes with it.
  EXPECT_FALSE(tp::FileCloseReplacing(refused, tmp, ini));
  tp::FileClose(reader);
  EXPECT_FALSE(fs::exists(docs() + "/ZEL.ini.tmp"));
  tp::FileHandle discarded = tp::FileCreateForWrite(tmp);
  ASSERT_NE(discarded, tp::kInvalidFileHandle);
  tp::FileCloseDiscarding(discarded, tmp);
  EXPECT_FALSE(fs::exists(docs() + "/ZEL.ini.tmp"));
  EXPECT_EQ(Slurp(docs() + "/ZEL.ini"), "first, complete");
}

TEST_F(FilesTest, ReplacingKeepsTheSettingsFilesPermissions) {
  const char16_t* tmp = u"\\My Documents\\ZEL.ini.tmp";
  const char16_t* ini = u"\\My Documents\\ZEL.ini";
  ASSERT_TRUE(WriteFile(ini, "old"));
  // Narrower than the mode a new file usually gets, so a match after the replacement shows that
  // the mode was carried over.
  ASSERT_EQ(chmod((docs() + "/ZEL.ini").c_str(), 0600), 0);
  const auto mode = [&] {
    struct stat st {};
    EXPECT_EQ(stat((docs() + "/ZEL.ini").c_str(), &st), 0);
    // Masks out the file type bits and keeps the permission bits.
    return st.st_mode & 0777;
  };
  ASSERT_TRUE(WriteFile(tmp, "by rename"));
  // A bare rename would bring the temporary file's own mode along, so the target's mode has to be
  // applied to the new file.
  ASSERT_TRUE(tp::FileReplace(tmp, ini));
  EXPECT_EQ(mode(), 0600u);
  // A second, different mode, so that the FileCloseReplacing path cannot pass on what the first
  // replacement left behind.
  ASSERT_EQ(chmod((docs() + "/ZEL.ini").c_str(), 0640), 0);
  tp::FileHandle f = tp::FileCreateForWrite(tmp);
  ASSERT_NE(f, tp::kInvalidFileHandle);
  ASSERT_TRUE(tp::FileCloseReplacing(f, tmp, ini));
  EXPECT_EQ(mode(), 0640u);
  // Nothing was written through `f`, so an empty file has replaced the old one: the content did
  // change while the mode stayed.
  EXPECT_EQ(Slurp(docs() + "/ZEL.ini"), "");
}

TEST_F(FilesTest, CopyReplacesTheTargetAndKeepsTheSource) {
  ASSERT_TRUE(WriteFile(u"\\My Documents\\ZEL.ini", "old"));
  std::string big(300000, 'x');
  // Puts varying letters at every 97th byte, such as 'a' at 0 and 't' at 97 (97 % 26 is 19), so
  // that blocks copied twice or out of order show up in the comparison.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(WriteFile(u"\\My Documents\\ZEL.ini.tmp", big));
  ASSERT_TRUE(tp::FileCopyReplace(u"\\My Documents\\ZEL.ini.tmp", u"\\My Documents\\ZEL.ini"));
  EXPECT_EQ(Slurp(docs() + "/ZEL.ini"), big);
  EXPECT_EQ(Slurp(docs() + "/ZEL.ini.tmp"), big);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(docs()), fs::directory_iterator()), 2);

  // The target does not exist yet; the copy creates it instead of requiring a file to replace.
  ASSERT_TRUE(tp::FileCopyReplace(u"\\My Documents\\ZEL.ini.tmp", u"\\My Documents\\new.ini"));
  EXPECT_EQ(Slurp(docs() + "/new.ini"), big);

  tp::SetLastError(0);
  EXPECT_FALSE(tp::FileCopyReplace(u"\\My Documents\\gone", u"\\My Documents\\ZEL.ini"));
  EXPECT_EQ(tp::GetLastError(), tp::kErrorFileNotFound);
  // Here the source exists and the target's folder does not, so the error code describes the
  // target side.
  EXPECT_FALSE(tp::FileCopyReplace(u"\\My Documents\\ZEL.ini", u"\\Nowhere\\ZEL.ini"));
  EXPECT_EQ(tp::GetLastError(), tp::kErrorPathNotFound);
}

TEST_F(FilesTest, DeleteRemovesTheFile) {
  ASSERT_TRUE(WriteFile(u"\\My Documents\\ZEL.ini.tmp", "x"));
  EXPECT_TRUE(tp::FileDelete(u"\\My Documents\\ZEL.ini.tmp"));
  EXPECT_FALSE(fs::exists(docs() + "/ZEL.ini.tmp"));
}

TEST_F(FilesTest, InvalidHandleAndRootAreRefused) {
  // Starts at 5 so that the zero below shows that a refused read resets the count, and a caller
  // that ignores the result sees no bytes.
  uint32_t n = 5;
  char byte;
  EXPECT_FALSE(tp::FileRead(tp::kInvalidFileHandle, &byte, 1, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(tp::GetLastError(), tp::kErrorInvalidHandle);
  EXPECT_FALSE(tp::FileWrite(tp::kInvalidFileHandle, &byte, 1, &n));
  EXPECT_FALSE(tp::FileSetEnd(tp::kInvalidFileHandle));
  // Zero means refused; an accepted root gives 1, as SetUp checks.
  EXPECT_EQ(tavik_set_root(""), 0);
  EXPECT_EQ(tavik_set_root(nullptr), 0);
}

}  // namespace

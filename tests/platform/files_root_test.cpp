// Where the device root is when no program sets it: TAVIK_ROOT, else the
// user's data folder. Kept apart from the tests that set a root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.h"

namespace tp = tavik::platform;
namespace fs = std::filesystem;

namespace {

class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavik-root-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base = pattern;
  }
  void TearDown() override {
    unsetenv("TAVIK_ROOT");
    fs::remove_all(base);
  }
  // Creates a file through the layer and tells whether it appeared at `where`.
  bool LandsAt(const std::string& where) {
    tp::FileHandle f = tp::FileCreateForWrite(u"\\My Documents\\probe.ini");
    if (f == tp::kInvalidFileHandle) return false;
    tp::FileClose(f);
    return fs::exists(where + "/My Documents/probe.ini");
  }
  std::string base;
};

TEST_F(RootTest, EnvironmentRootComesBeforeTheDataFolder) {
  ASSERT_EQ(setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1), 0);
  ASSERT_EQ(setenv("TAVIK_ROOT", (base + "/env root").c_str(), 1), 0);
  EXPECT_TRUE(LandsAt(base + "/env root"));
}

TEST_F(RootTest, DataFolderIsTheDefault) {
  unsetenv("TAVIK_ROOT");
  ASSERT_EQ(setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1), 0);
  EXPECT_TRUE(LandsAt(base + "/data/tavik"));
}

TEST_F(RootTest, HomeDataFolderWithoutXdgDataHome) {
  unsetenv("TAVIK_ROOT");
  unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(setenv("HOME", base.c_str(), 1), 0);
  EXPECT_TRUE(LandsAt(base + "/.local/share/tavik"));
}

// An explicit root stays set for the rest of the process, and the cases
// above need it unset: this one sets it in a child process of its own.
TEST_F(RootTest, ExplicitRootComesFirst) {
  ASSERT_EQ(setenv("TAVIK_ROOT", (base + "/env root").c_str(), 1), 0);
  EXPECT_EXIT(std::exit(tp::SetRoot((base + "/set").c_str()) && LandsAt(base + "/set") ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace

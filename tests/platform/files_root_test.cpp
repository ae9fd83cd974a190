// SPDX-License-Identifier: Apache-2.0
// Where the device root is when no program sets it: TAVIK_ROOT, else the
// user's data folder. Kept apart from the tests that set a root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "saved_environment.h"
#include "tavik_platform.h"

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
  void TearDown() override { fs::remove_all(base); }
  // Creates a file through the layer and tells whether it appeared at `where`.
  bool LandsAt(const std::string& where) {
    tp::FileHandle f = tp::FileCreateForWrite(u"\\My Documents\\probe.ini");
    if (f == tp::kInvalidFileHandle) return false;
    tp::FileClose(f);
    return fs::exists(where + "/My Documents/probe.ini");
  }
  std::string base;
  // Each case sets these as it needs; they are as before once it ends.
  tavik::test::SavedEnvironment saved{"TAVIK_ROOT", "XDG_DATA_HOME", "HOME"};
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

// tavik_get_root names the directory the files land in, from the same
// lookup, for each way of giving it; it creates nothing.
TEST_F(RootTest, GetRootNamesWhereTheFilesLand) {
  struct Row {
    const char* tavik_root;  // null: unset
    const char* xdg;
    const char* home;
    std::string expected;
  };
  const Row rows[] = {
      {"/env root/", nullptr, nullptr, base + "/env root"},
      {nullptr, "/data", "/home", base + "/data/tavik"},
      {nullptr, nullptr, "/home", base + "/home/.local/share/tavik"},
      {nullptr, nullptr, nullptr, "./.local/share/tavik"},
  };
  for (const Row& row : rows) {
    const auto set = [&](const char* name, const char* value) {
      if (value == nullptr)
        unsetenv(name);
      else
        setenv(name, (base + value).c_str(), 1);
    };
    set("TAVIK_ROOT", row.tavik_root);
    set("XDG_DATA_HOME", row.xdg);
    set("HOME", row.home);
    const size_t length = tavik_get_root(nullptr, 0);
    EXPECT_EQ(length, row.expected.size()) << row.expected;
    std::string got(length, '\0');
    EXPECT_EQ(tavik_get_root(got.data(), length + 1), length);
    EXPECT_EQ(got, row.expected);
    if (row.expected[0] == '/') {
      EXPECT_FALSE(fs::exists(row.expected)) << "created it";
    }
    char tiny[4] = "xyz";
    EXPECT_EQ(tavik_get_root(tiny, sizeof tiny), length);
    EXPECT_STREQ(tiny, "") << "a root that does not fit is not cut";
  }
}

}  // namespace

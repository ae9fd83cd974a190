// SPDX-License-Identifier: Apache-2.0
// The settings folder's faults: what stands at "\My Documents\ZEL.ini"
// cannot hang or stall the start (a FIFO, a directory, a 200 MB file), and a
// link planted at the temporary "ZEL.ini.tmp" cannot make the save write
// through it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "fault_support.h"
#include "mcu_peer.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik::faults {
namespace {

namespace fs = std::filesystem;

// Generous bound for a test, for the sanitizer builds too: a start that
// hangs never returns, and reading the 200 MB file for each of the 61 keys
// took a minute; the figure measured is printed (0.6 s for the 200 MB file in
// an optimised build, 6 s under AddressSanitizer).
constexpr milliseconds kStartBound{30000};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t DefaultFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = root.DocumentPath("ZEL.ini");
    temporary = root.DocumentPath("ZEL.ini.tmp");
    // A line of its own, so that the start opens no device of the machine.
    tavik_map_device("COM1:", line.Path().c_str());
  }
  void TearDown() override { tavik_map_device("COM1:", nullptr); }

  // TAVIK_init within the bound; `release` must end a start that hangs.
  void StartWithin(const char* what, const std::function<void()>& release) {
    const auto took = RunWithin([] { TAVIK_init(); }, kStartBound, release);
    ASSERT_TRUE(took.has_value()) << "TAVIK_init with " << what << " still waited after "
                                  << kStartBound.count() << " ms";
    std::printf("TAVIK_init with %s: %lld ms\n", what, static_cast<long long>(took->count()));
  }

  test::TempRoot root;
  Pty line;
  std::string settings, temporary;
};

TEST_F(SettingsFolder, FifoIsAMissingFileAndTheSaveReplacesIt) {
  ASSERT_EQ(mkfifo(settings.c_str(), 0644), 0);
  // A writer ends the wait of a start that opened the FIFO.
  StartWithin("a FIFO", [&] { close(open(settings.c_str(), O_WRONLY | O_NONBLOCK)); });
  EXPECT_EQ(Aud_GetVolume(), 0u);  // nothing loaded: the defaults
  ASSERT_EQ(Aud_SetVolume(20), 1);
  TAVIK_uninit();
  struct stat st;
  ASSERT_EQ(lstat(settings.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(Slurp(settings).find("[setup]"), std::string::npos);
}

TEST_F(SettingsFolder, DirectoryIsAMissingFileAndStays) {
  ASSERT_TRUE(fs::create_directory(settings));
  StartWithin("a directory", [] {});
  EXPECT_EQ(Aud_GetVolume(), 0u);
  TAVIK_uninit();
  // A save cannot put a file where a directory is: it fails, as before.
  EXPECT_TRUE(fs::is_directory(settings));
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(SettingsFolder, LargeFileIsReadOnceAndItsKeysStillFound) {
  // 200 MB: the radio section, 200 MB of comment lines, then the setup
  // section, so every lookup of a setup key and every missing radio key has
  // the whole file before it.
  {
    std::ofstream out(settings, std::ios::binary);
    out << "[radio]\r\nm_current_freq=9850\r\n";
    const std::string comment = "; " + std::string(96, 'x') + "\r\n";  // 100 bytes
    std::string block;
    for (int i = 0; i < 10000; ++i) block += comment;  // 1 MB
    for (int i = 0; i < 200; ++i) out << block;
    out << "[setup]\r\nm_disp_volume=17\r\nm_disp_bass=3\r\n";
  }
  ASSERT_GT(fs::file_size(settings), 200u * 1000 * 1000);
  StartWithin("a 200 MB file", [] {});
  EXPECT_EQ(Aud_GetVolume(), 17u);
  EXPECT_EQ(Aud_GetBass(), 3);
  TAVIK_uninit();
  EXPECT_LT(fs::file_size(settings), 10000u);  // saved anew, without the padding
}

// What may be planted at the temporary name before a save.
struct PlantCase {
  const char* name;
  std::function<void(const std::string& temporary, const std::string& target)> plant;
  bool target_exists;
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class PlantedTemporary : public SettingsFolder, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedTemporary, SaveNeverWritesThroughIt) {
  const PlantCase& c = GetParam();
  const std::string target = root.Path() + "/precious.txt";
  if (c.target_exists) {
    std::ofstream(target) << "precious";
  }
  c.plant(temporary, target);
  StartWithin("a planted temporary", [] {});
  TAVIK_uninit();

  if (c.target_exists) {
    EXPECT_EQ(Slurp(target), "precious");
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  }
  struct stat st;
  ASSERT_EQ(lstat(settings.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, DefaultFileMode());
  EXPECT_NE(Slurp(settings).find("[setup]"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PlantedTemporary,
    ::testing::Values(PlantCase{"LinkToAFile",
                                [](const std::string& tmp, const std::string& to) {
                                  fs::create_symlink(to, tmp);
                                },
                                true},
                      PlantCase{"LinkToNowhere",
                                [](const std::string& tmp, const std::string& to) {
                                  fs::create_symlink(to, tmp);
                                },
                                false},
                      PlantCase{"HardLinkToAFile",
                                [](const std::string& tmp, const std::string& to) {
                                  fs::create_hard_link(to, tmp);
                                },
                                true},
                      PlantCase{"Fifo",
                                [](const std::string& tmp, const std::string&) {
                                  ASSERT_EQ(mkfifo(tmp.c_str(), 0600), 0);
                                },
                                false},
                      PlantCase{"StaleFileOfAnotherMode",
                                [](const std::string& tmp, const std::string&) {
                                  std::ofstream(tmp) << std::string(5000, 'x');
                                  chmod(tmp.c_str(), 0600);
                                },
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::faults

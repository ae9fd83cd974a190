// SPDX-License-Identifier: Apache-2.0
// The save survives being killed: a helper process saves in a loop and is
// killed with SIGKILL at random moments; every time, the settings file is
// the complete file of one save, never missing, empty or cut.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "persistence/settings.h"
#include "settings_keys.h"
#include "temp_root.h"

namespace tavik {
namespace {

using test::ReadBytes;
using test::TempRoot;

constexpr int kRuns = 220;
constexpr uint32_t kGenerationsPerRun = 100000;

// The generation of a saved file, taken from its "m_current_freq" line; -1
// when there is none.
int64_t GenerationOf(const std::string& file) {
  const std::string key = "\r\nm_current_freq=";
  const size_t at = file.find(key);
  if (at == std::string::npos) return -1;
  const size_t end = file.find("\r\n", at + key.size());
  if (end == std::string::npos) return -1;
  const std::string digits = file.substr(at + key.size(), end - at - key.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(digits);
}

// Starts the helper saving from `first`; returns its pid once it is about to
// save, or -1.
pid_t StartSaver(const TempRoot& root, uint32_t first) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(ready[1], STDOUT_FILENO);
    close(ready[0]);
    close(ready[1]);
    const std::string generation = std::to_string(first);
    execl(TAVIK_SAVE_LOOP_PATH, TAVIK_SAVE_LOOP_PATH, root.Dir().c_str(), "loop",
          generation.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  char byte = 0;
  const bool started = child > 0 && read(ready[0], &byte, 1) == 1 && byte == 'R';
  close(ready[0]);
  if (!started && child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  return started ? child : -1;
}

// How long a fresh saver takes to replace the file the first time, in
// microseconds, seen by reading the file until it holds the saver's first
// generation. The kills below fall within a few times that: natively a few
// milliseconds, many times longer under an emulator (qemu-user), which
// translates the code as it first runs. Leaves the file of that generation;
// -1 when no saver ran or none replaced the file within ten seconds.
int64_t MeasureFirstSaveMicros(const TempRoot& root, uint32_t first, int64_t* generation) {
  const pid_t saver = StartSaver(root, first);
  if (saver <= 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(10);
  int64_t us = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    if (GenerationOf(ReadBytes(root.Settings())) >= first) {
      us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
               .count();
      break;
    }
    std::this_thread::yield();
  }
  kill(saver, SIGKILL);
  waitpid(saver, nullptr, 0);
  *generation = GenerationOf(ReadBytes(root.Settings()));
  return us;
}

TEST(SettingsDurability, KilledSavesLeaveTheOldOrTheNewFile) {
  TempRoot root;
  test::StoreGeneration(0);
  SaveSettings();
  ASSERT_EQ(ReadBytes(root.Settings()), test::GenerationFileText(0));

  std::random_device seed_source;
  const unsigned seed = seed_source();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int64_t previous = 0;
  const int64_t first_save_us = MeasureFirstSaveMicros(root, 1, &previous);
  ASSERT_GE(first_save_us, 0) << "no saver replaced the file";
  ASSERT_GE(previous, 1) << "the measuring saver left no saved file";
  // 0 to 4 ms natively, or up to twice the first save where it is slower.
  // A busy machine can make the later savers slower than the measured one:
  // until some kill has found a save complete, the range doubles every
  // kWidenAfter runs, so that the kills still reach past a first save.
  int64_t most_delay_us = std::max<int64_t>(4000, 2 * first_save_us);
  constexpr int kWidenAfter = 10;
  int unchanged_runs = 0;

  int changed = 0;
  int temporary_left = 0;
  // A slow machine (an emulator under load) may stop at the deadline, once
  // kills have found both a save complete and one under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  int run = 0;
  for (; run < kRuns; ++run) {
    if (std::chrono::steady_clock::now() >= deadline && changed > 0 && temporary_left > 0) break;
    SCOPED_TRACE("run " + std::to_string(run));
    const uint32_t first = 1 + static_cast<uint32_t>(run + 1) * kGenerationsPerRun;
    const pid_t saver = StartSaver(root, first);
    ASSERT_GT(saver, 0);
    usleep(
        static_cast<useconds_t>(std::uniform_int_distribution<int64_t>(0, most_delay_us)(random)));
    ASSERT_EQ(kill(saver, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string file = ReadBytes(root.Settings());
    const int64_t generation = GenerationOf(file);
    ASSERT_GE(generation, 0) << "not a saved file:\n" << file;
    ASSERT_EQ(file, test::GenerationFileText(static_cast<uint32_t>(generation)));
    const bool from_this_run = generation >= first && generation < first + kGenerationsPerRun;
    ASSERT_TRUE(generation == previous || from_this_run)
        << "generation " << generation << " after " << previous;
    if (generation != previous) {
      ++changed;
    } else if (changed == 0 && ++unchanged_runs == kWidenAfter) {
      most_delay_us *= 2;
      unchanged_runs = 0;
    }
    previous = generation;
    if (std::filesystem::exists(root.Temporary())) ++temporary_left;
  }
  // The kills hit running saves: the file changed in some runs, and some
  // runs were killed while a temporary file was being written.
  EXPECT_GT(changed, 0);
  EXPECT_GT(temporary_left, 0);
  std::cout << run << " kills: file replaced in " << changed << ", temporary file left in "
            << temporary_left << "; kills 0 to " << most_delay_us / 1000.0
            << " ms after the start, the first save took " << first_save_us / 1000.0 << " ms\n";
}

}  // namespace
}  // namespace tavik

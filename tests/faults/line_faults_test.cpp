// SPDX-License-Identifier: Apache-2.0
// The link against the faults of a real line, on pseudo-terminals: a line
// that takes no more output cannot hold the stop (TAVIK_uninit, or the
// library's unload at process exit), and a device that goes away and comes
// back at the same path is opened again, its state told on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fault_support.h"
#include "mcu_peer.h"
#include "platform/link_diagnostics.h"
#include "tavik.h"
#include "tavik_platform.h"

extern char** environ;

namespace tavik::faults {
namespace {

using std::chrono::steady_clock;

// Aud_SetVolume(20) and (21) on the wire.
const Bytes kVolume20 = {0x22, 0x05, 0x85, 0x80, 0x01, 0x00, 0x14, 0xE1};
const Bytes kVolume21 = {0x22, 0x05, 0x85, 0x80, 0x01, 0x00, 0x15, 0xE0};

// The stop's bound: TAVIK_uninit returns, or the process ends, within it.
constexpr milliseconds kStopBound{1000};

enum class Ending { kUninit, kExitWithoutUninit };

struct StallCase {
  const char* name;
  Stall stall;
  Ending ending;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledLine : public ::testing::TestWithParam<StallCase> {
 protected:
  void TearDown() override { tavik_map_device("COM1:", nullptr); }
  test::TempRoot root;
};

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Runs the child with its settings under `root_dir` and waits for it to say
// it is stalled; then the time until its end (its output's end of file) is
// bounded. Returns the exit status, or -1 when it did not end in time.
int RunStalledChild(const char* mode, const std::string& root_dir, milliseconds* took) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> env_text = {"TAVIK_ROOT=" + root_dir};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TAVIK_ROOT=", 11) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> env;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  char program[] = TAVIK_STALLED_CHILD_EXE;
  std::string mode_text = mode;
  char* argv[] = {program, mode_text.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -2;
  }
  // "stalled", then the end of file once the process is gone (its last
  // descriptors close after the library's unload ran).
  std::string said;
  bool ended = false;
  steady_clock::time_point bound_start;
  steady_clock::time_point deadline = steady_clock::now() + milliseconds(20000);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[64];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      ended = said.find("stalled") != std::string::npos;
      break;
    }
    const bool was_stalled = said.find("stalled") != std::string::npos;
    said.append(buffer, static_cast<size_t>(n));
    if (!was_stalled && said.find("stalled") != std::string::npos) {
      bound_start = steady_clock::now();
      deadline = bound_start + kStopBound;
    }
  }
  if (ended) *took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - bound_start);
  close(out[0]);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_P(StalledLine, StopEndsTheBlockedWriteInTime) {
  const StallCase& c = GetParam();
  const std::string settings = root.DocumentPath("ZEL.ini");
  milliseconds took{0};
  if (c.ending == Ending::kExitWithoutUninit) {
    const int status =
        RunStalledChild(c.stall == Stall::kFlowStopped ? "flow" : "unread", root.Path(), &took);
    ASSERT_NE(status, -1) << "the process did not end within " << kStopBound.count() << " ms";
    EXPECT_EQ(status, 0);
    // An unload without TAVIK_uninit saves nothing.
    EXPECT_FALSE(std::filesystem::exists(settings));
  } else {
    Pty line;
    tavik_map_device("COM1:", line.Path().c_str());
    LogRecorder log;
    ASSERT_EQ(TAVIK_init(), 1);
    line.StallOutput(c.stall);
    ASSERT_EQ(Aud_SetVolume(20), 1);
    ASSERT_TRUE(log.AwaitLine("output stalled", milliseconds(10000)));
    ASSERT_FALSE(std::filesystem::exists(settings));
    // Closing the line would end the write too: it is the way out when the
    // stop itself cannot end it.
    const auto stopped = RunWithin([] { TAVIK_uninit(); }, kStopBound, [&] { line.Close(); });
    ASSERT_TRUE(stopped.has_value())
        << "TAVIK_uninit still waited after " << kStopBound.count() << " ms";
    took = *stopped;
    // TAVIK_uninit saved the settings before it stopped the link.
    EXPECT_TRUE(IsRegularFile(settings));
  }
  std::printf("stop on a stalled line (%s): %lld ms\n", c.name,
              static_cast<long long>(took.count()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StalledLine,
    ::testing::Values(
        StallCase{"FlowStoppedThenUninit", Stall::kFlowStopped, Ending::kUninit},
        StallCase{"UnreadPeerThenUninit", Stall::kUnreadPeer, Ending::kUninit},
        StallCase{"FlowStoppedThenExit", Stall::kFlowStopped, Ending::kExitWithoutUninit},
        StallCase{"UnreadPeerThenExit", Stall::kUnreadPeer, Ending::kExitWithoutUninit}),
    [](const auto& info) { return std::string(info.param.name); });

// This process's descriptors open on `path`, each with whether it is
// closed on exec.
std::vector<std::pair<int, bool>> DescriptorsOn(const std::string& path) {
  std::vector<std::pair<int, bool>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != path) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) found.emplace_back(fd, (flags & FD_CLOEXEC) != 0);
  }
  return found;
}

// A USB adapter unplugged and plugged back: the device node goes and comes
// back at the same path (here a link named by TAVIK_COM1, to one
// pseudo-terminal, then to another).
class ReturningDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    link = root.Path() + "/ttyUSB0";
    tavik_map_device("COM1:", nullptr);
    setenv("TAVIK_COM1", link.c_str(), 1);
    platform::ResetLink();
  }
  void TearDown() override { unsetenv("TAVIK_COM1"); }

  test::TempRoot root;
  std::string link;
};

TEST_F(ReturningDevice, LinkIsLostThenReopenedAndFramesReachTheNewDevice) {
  LogRecorder log;
  auto first = std::make_unique<Pty>();
  ASSERT_EQ(symlink(first->Path().c_str(), link.c_str()), 0);
  ASSERT_EQ(TAVIK_init(), 1);
  EXPECT_EQ(tavik_link_state(), TAVIK_LINK_OPEN);
  ASSERT_EQ(Aud_SetVolume(20), 1);
  EXPECT_TRUE(first->AwaitBytes(kVolume20, milliseconds(2000)));

  // Unplugged: the node goes, the line hangs up.
  ASSERT_EQ(unlink(link.c_str()), 0);
  first->Close();
  ASSERT_TRUE(log.AwaitLine("link: port lost", milliseconds(5000)));
  EXPECT_EQ(tavik_link_state(), TAVIK_LINK_LOST);
  tavik_link_stats stats{};
  ASSERT_EQ(tavik_get_link_stats(&stats), 1);
  EXPECT_NE(stats.last_error, 0u);

  // Plugged back: a new device at the same path.
  Pty second;
  const auto before = DescriptorsOn(second.Path());  // the test's own
  const auto back = steady_clock::now();
  ASSERT_EQ(symlink(second.Path().c_str(), link.c_str()), 0);
  ASSERT_TRUE(log.AwaitLine("link: port reopened", milliseconds(5000)));
  const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - back);
  EXPECT_EQ(tavik_link_state(), TAVIK_LINK_REOPENED);
  std::printf("device back to link reopened: %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_LT(took.count(), 2000);  // looked at a few times a second: well within
  // The device opened again is, as the first was, not inherited by the
  // programs this process starts (which would hold it after the close).
  auto opened = DescriptorsOn(second.Path());
  std::erase_if(opened, [&](const auto& d) {
    return std::find(before.begin(), before.end(), d) != before.end();
  });
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].second) << "descriptor " << opened[0].first << " is inherited on exec";

  ASSERT_EQ(Aud_SetVolume(21), 1);
  EXPECT_TRUE(second.AwaitBytes(kVolume21, milliseconds(2000)));

  // One line per change, no repeats while the device was away.
  std::vector<std::string> changes;
  for (const std::string& l : log.Lines()) {
    if (l.find("link: port") == 0) changes.push_back(l.substr(0, l.find(" (")));
  }
  EXPECT_EQ(changes, (std::vector<std::string>{"link: port open", "link: port lost",
                                               "link: port reopened"}));
  TAVIK_uninit();
  unlink(link.c_str());
}

// A line that hangs up while its node stays (a USB gadget's host gone, a
// Bluetooth serial link dropped, a vhangup): the same node, taken up again
// by the far end, is opened again. The hung-up device must be let go for
// that, as it holds the advisory lock and the exclusive open of the node.
TEST_F(ReturningDevice, DeviceThatHungUpWhereItStaysIsOpenedAgain) {
  LogRecorder log;
  Pty pty;
  ASSERT_EQ(symlink(pty.Path().c_str(), link.c_str()), 0);
  ASSERT_EQ(TAVIK_init(), 1);
  ASSERT_EQ(Aud_SetVolume(20), 1);
  EXPECT_TRUE(pty.AwaitBytes(kVolume20, milliseconds(2000)));

  if (!pty.HangUp()) {
    TAVIK_uninit();
    GTEST_SKIP() << "hanging up a terminal needs CAP_SYS_ADMIN";
  }
  ASSERT_TRUE(log.AwaitLine("link: port lost", milliseconds(5000)));
  ASSERT_TRUE(log.AwaitLine("link: port reopened", milliseconds(5000)));
  EXPECT_EQ(tavik_link_state(), TAVIK_LINK_REOPENED);
  ASSERT_EQ(Aud_SetVolume(21), 1);
  EXPECT_TRUE(pty.AwaitBytes(kVolume21, milliseconds(2000)));
  TAVIK_uninit();
  unlink(link.c_str());
}

}  // namespace
}  // namespace tavik::faults

// The tavikctl executable end to end, with its own simulated MCU (--sim):
// one-shot setters print the reported value, failures give their exit
// codes, settings survive from one process to the next, Ctrl-C stops cleanly.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "mcu_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Result {
  int exit = -1;  // -1: killed on time-out
  std::string out, err;
};

// Runs tavikctl with `args`, collecting its output; `on_output` may act on
// the output seen so far (and return true to stop watching it).
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      close(out[0]);
      close(err[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(TAVIKCTL_EXE));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      setenv("TAVIK_MCU_SIM", TAVIK_MCU_SIM_EXE, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }
  ~Child() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
  }
  pid_t Pid() const { return m_pid; }

  // Reads until both streams end (or `until` holds), at most `timeout`.
  bool Read(milliseconds timeout, const std::function<bool(const Result&)>& until = nullptr) {
    const auto deadline = Clock::now() + timeout;
    while (m_out >= 0 || m_err >= 0) {
      if (until && until(result)) return true;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
      if (poll(p, 2, static_cast<int>(left.count())) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        int& fd = i == 0 ? m_out : m_err;
        if (n <= 0) {
          close(fd);
          fd = -1;
        } else {
          (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        }
      }
    }
    return true;
  }
  // Waits for the exit; false (and killed) after `timeout`.
  bool Wait(milliseconds timeout) {
    if (!Read(timeout)) return false;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      usleep(10'000);
    }
    return false;
  }

  Result result;

 private:
  pid_t m_pid = -1;
  int m_out = -1, m_err = -1;
};

Result RunTavikctl(const std::vector<std::string>& args,
                   milliseconds timeout = milliseconds(10000)) {
  Child c(args);
  EXPECT_TRUE(c.Wait(timeout)) << "tavikctl did not end";
  return c.result;
}

TEST(TavikctlTest, SimVolume20PrintsTheReportedVolume) {
  Result r = RunTavikctl({"--sim", "volume", "20"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "volume 20\n");
}

TEST(TavikctlTest, OneShotCommandsAndTheirExitCodes) {
  struct Row {
    std::vector<std::string> args;
    int exit;
    std::string out;
  } rows[] = {
      {{"--sim", "volume", "37"}, 0, "volume 37\n"},  // the simulated MCU starts at 20
      {{"--sim", "tune", "104.2"}, 0, "frequency 104.20 MHz\n"},
      {{"--sim", "volume", "101"}, 2, ""},
      {{"--sim", "no-such-command"}, 2, ""},
  };
  for (const auto& row : rows) {
    std::string name;
    for (const auto& a : row.args) name += a + " ";
    SCOPED_TRACE(name);
    Result r = RunTavikctl(row.args);
    EXPECT_EQ(r.exit, row.exit) << r.err;
    EXPECT_EQ(r.out, row.out);
  }
}

TEST(TavikctlTest, NoReportBackIsATimeOut) {
  // Every byte lost on the line: the request never reaches the MCU.
  Result r = RunTavikctl(
      {"--sim", "--no-boot-wait", "--timeout", "0.5", "--sim-arg=--drop-bytes=1", "volume", "30"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no UWM_AUD_VOL"), std::string::npos) << r.err;
}

TEST(TavikctlTest, SettingsSurviveFromOneProcessToTheNext) {
  tavik::test::TempRoot root;
  Result set = RunTavikctl({"--sim", "--root", root.Path(), "bass", "-6"});
  ASSERT_EQ(set.exit, 0) << set.err;
  EXPECT_EQ(set.out, "bass -6\n");
  // The second simulated MCU does not boot, so the value can only come from the file.
  Result get = RunTavikctl(
      {"--sim", "--root", root.Path(), "--no-boot-wait", "--sim-arg=--boot=manual", "bass"});
  EXPECT_EQ(get.exit, 0) << get.err;
  EXPECT_EQ(get.out, "bass -6\n");
}

TEST(TavikctlTest, CtrlCDuringWatchStopsTheLinkAndTheSimulator) {
  tavik::test::TempRoot root;
  const std::string log = root.Path() + "/sim.log";
  Child c({"--sim", "--root", root.Path(), "--sim-log", log, "watch"});
  // The MCU reports its clock every second: the watch prints it.
  ASSERT_TRUE(c.Read(milliseconds(5000), [](const Result& r) {
    return r.out.find("UWM_MCU_TIME_UPDATA") != std::string::npos;
  })) << c.result.err;
  ASSERT_EQ(kill(c.Pid(), SIGINT), 0);
  ASSERT_TRUE(c.Wait(milliseconds(5000)));
  EXPECT_EQ(c.result.exit, 0) << c.result.err;
  // TAVIK_uninit ran (it saves the settings) and the simulator was asked to
  // quit (it prints its counters when it does).
  EXPECT_TRUE(std::filesystem::exists(root.DocumentPath("ZEL.ini")));
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("host frames"), std::string::npos) << ss.str();
}

}  // namespace

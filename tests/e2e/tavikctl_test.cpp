// SPDX-License-Identifier: Apache-2.0
// The tavikctl executable end to end, with its own simulated MCU (--sim):
// one-shot setters print the reported value, failures give their exit
// codes, settings survive from one process to the next, Ctrl-C stops cleanly.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mcu_peer.h"
#include "saved_environment.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// In a child about to exec as root: the program runs as root but without
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH (dropped from the bounding set,
// which the exec keeps), so file permissions hold for it as for any user.
// Where the bounding set cannot be changed, it runs as nobody instead.
void WithoutFilePermissionOverride() {
  if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
      prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0)
    return;
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
}

struct Result {
  int exit = -1;  // -1: killed on time-out
  std::string out, err;
};

// Runs tavikctl with `args`, collecting its output; `on_output` may act on
// the output seen so far (and return true to stop watching it). Its
// standard output is a pipe, or with `out_socket` a socket; its standard
// input is `in_fd`, else nothing.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args, const char* exe = TAVIKCTL_EXE,
                 bool as_nobody = false, bool out_socket = false, int in_fd = -1) {
    int out[2], err[2];
    if ((out_socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, out) : pipe(out)) != 0 || pipe(err) != 0)
      return;
    m_pid = fork();
    if (m_pid == 0) {
      // Nothing to read: the test's own standard input is not the child's.
      const int nothing = in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY);
      if (nothing >= 0) dup2(nothing, STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      close(out[0]);
      close(err[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(exe));
      if (as_nobody) WithoutFilePermissionOverride();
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

Result RunTavikctl(const std::vector<std::string>& args, milliseconds timeout = milliseconds(10000),
                   const char* exe = TAVIKCTL_EXE, bool as_nobody = false) {
  Child c(args, exe, as_nobody);
  EXPECT_TRUE(c.Wait(timeout)) << "tavikctl did not end";
  return c.result;
}

// Writes a stand-in for the simulator at `path` (for --sim-exe): a shell
// script that gives /dev/null as its line, then runs `console`, the shell
// lines that take tavikctl's console commands on its input and answer them.
void WriteFakeSimulator(const std::string& path, const std::string& console) {
  std::ofstream(path) << "#!/bin/sh\necho /dev/null\n" << console;
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// A program's bash completion: its script in tools/completion/, the
// function it registers, the program it asks.
struct Completer {
  const char* script;
  const char* function;
  const char* exe;
};
const Completer kTavikctlCompletion{"tavikctl.bash", "_tavikctl", TAVIKCTL_EXE};
const Completer kSimCompletion{"tavik-mcu-sim.bash", "_tavik_mcu_sim", TAVIK_MCU_SIM_EXE};

// The bash completion of tavikctl (or of `c`), sourced from the source tree
// beside the tests: what it offers for the words typed so far (the last is
// the one being completed), one a line.
std::vector<std::string> Completions(const std::vector<std::string>& typed,
                                     const std::string& prelude = "",
                                     const Completer& c = kTavikctlCompletion) {
  const std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "../../tools/completion" / c.script)
          .lexically_normal()
          .string();
  std::string words = std::string("'") + c.exe + "'";
  for (const auto& w : typed) words += " '" + w + "'";
  const std::string program = prelude + "source '" + script + "' && COMP_WORDS=(" + words +
                              ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && " + c.function +
                              "; printf '%s\\n' \"${COMPREPLY[@]}\"";
  Result r = RunTavikctl({"-c", program}, milliseconds(10000), "/bin/bash");
  EXPECT_EQ(r.exit, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

// The completion offers the commands and the options there are: not the
// first word of an explanation that has a line of its own, nor the
// simulator's options that an explanation names; "exit" as well as "quit".
TEST(TavikctlTest, CompletionOffersTheCommandsAndOptionsThatExist) {
  std::vector<std::string> commands = {
      "volume",   "mixvol",     "bass",     "middle", "treble",    "balance", "fader",   "loudness",
      "mute",     "mix",        "loudc",    "bassc",  "middlec",   "treblec", "bassq",   "middleq",
      "contrast", "brightness", "colour",   "light",  "backlight", "camera",  "channel", "band",
      "tune",     "step",       "seek",     "ams",    "scan",      "preset",  "pty",     "ta",
      "af",       "stereo",     "param",    "status", "time",      "eeprom",  "page",    "usb",
      "reset",    "watch",      "wait",     "sleep",  "say",       "show",    "hide",    "unhide",
      "start",    "stop",       "settings", "key",    "sim",       "names",   "help",    "stats",
      "quit",     "exit"};
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(Completions({""}), commands);
  std::vector<std::string> options = {"--sim",        "--sim-exe",      "--sim-arg", "--trace",
                                      "--pcap",       "--sim-log",      "--root",    "--keep-root",
                                      "--device",     "--timeout",      "--script",  "--show",
                                      "--full-names", "--no-boot-wait", "--json",    "--version",
                                      "--service",    "--session",      "--help"};
  std::sort(options.begin(), options.end());
  EXPECT_EQ(Completions({"--"}), options);
  EXPECT_EQ(Completions({"--sim", "ex"}), std::vector<std::string>{"exit"});
}

// After a command, the values that command takes, and no other's.
TEST(TavikctlTest, CompletionOffersTheValuesOfItsCommand) {
  using Words = std::vector<std::string>;
  const struct {
    Words typed, offered;
  } rows[] = {
      {{"band", ""}, {"0", "1", "2"}},   {{"--sim", "seek", ""}, {"down", "up"}},
      {{"ta", ""}, {"off", "on"}},       {{"af", "o"}, {"off", "on"}},
      {{"loudness", ""}, {"off", "on"}}, {{"mute", ""}, {"off", "on"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed[row.typed.size() - 2]);
    EXPECT_EQ(Completions(row.typed), row.offered);
  }
}

// Bash splits "--root=DIR" at the "=" (COMP_WORDBREAKS has it): the option,
// the "=" and the value come as words of their own, the "=" alone while the
// value is still empty. The value is completed, and an option given so does
// not take the command's place.
TEST(TavikctlTest, CompletionTakesAnOptionsValueAfterAnEqualsSign) {
  using Words = std::vector<std::string>;
  tavik::test::TempRoot root;
  const std::string dir = root.Path() + "/cwd";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/line.txt") << "";
  const std::string prelude = "cd '" + dir + "' && ";
  const struct {
    const Completer& completer;
    Words typed, offered;
  } rows[] = {
      {kTavikctlCompletion, {"--timeout", "=", "5", "vo"}, {"volume"}},
      {kTavikctlCompletion, {"--root", "=", ".", "wait", "UWM_AUD_VO"}, {"UWM_AUD_VOL"}},
      {kTavikctlCompletion, {"--sim-arg", "=", "--web", "=", "0", "ke"}, {"key"}},
      {kTavikctlCompletion, {"--trace", "="}, {"line.txt"}},
      {kTavikctlCompletion, {"--trace", "=", "li"}, {"line.txt"}},
      {kSimCompletion, {"--boot", "=", "f"}, {"first-byte"}},
      {kSimCompletion, {"--key", "=", "vol-"}, {"vol-down", "vol-up"}},
      {kSimCompletion, {"--replay", "="}, {"line.txt"}},
      {kSimCompletion, {"--seed", "=", "1", "--no-r"}, {"--no-rds"}},
      // Bash told not to split there: the word is the whole "--boot=f".
      {kSimCompletion, {"--boot=f"}, {"--boot=first-byte"}},
  };
  for (const auto& row : rows) {
    std::string typed;
    for (const auto& w : row.typed) typed += " " + w;
    SCOPED_TRACE(row.completer.script + typed);
    EXPECT_EQ(Completions(row.typed, prelude, row.completer), row.offered);
  }
}

// Completing a notification's name runs tavikctl, which must leave the
// user's settings as they are: no settings file is written in the user's
// data folder.
TEST(TavikctlTest, CompletingANotificationNameWritesNoSettings) {
  tavik::test::TempRoot root;
  const std::string home = root.Path() + "/home", tmp = root.Path() + "/tmp";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(tmp);
  const std::string prelude =
      "export HOME='" + home + "' TMPDIR='" + tmp + "'; unset XDG_DATA_HOME TAVIK_ROOT; ";
  EXPECT_EQ(Completions({"wait", "UWM_AUD_VO"}, prelude), std::vector<std::string>{"UWM_AUD_VOL"});
  EXPECT_TRUE(std::filesystem::is_empty(home));
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a temporary folder left behind";
}

TEST(TavikctlTest, SimVolume20PrintsTheReportedVolume) {
  Result r = RunTavikctl({"--sim", "volume", "20"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "volume 20\n");
}

// The EON switch's notification has no getter of its own: its line does
// not show the station's EON data as if it were the switch.
TEST(TavikctlTest, TheEonSwitchLineShowsNoOtherValue) {
  tavik::test::TempRoot root;
  const std::string script = root.Path() + "/script.txt";
  // The station carries EON data (1); the switch goes off.
  std::ofstream(script) << "sim send 02 00 25 01\nsim send 02 00 0E 00\n"
                           "wait UWM_RADIO_EON_UPDATE 5\n";
  Result r = RunTavikctl({"--sim", "--root", root.Path(), "--script", script});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("UWM_RADIO_EON_UPDATE"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("EON 1"), std::string::npos) << r.out;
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
      // Times beyond what a wait can hold, or not numbers at all, are usage
      // errors, not waits that end at once or never.
      {{"--sim", "watch", "3000000"}, 2, ""},
      {{"--sim", "sleep", "1e300"}, 2, ""},
      {{"--sim", "wait", "UWM_AUD_VOL", "nan"}, 2, ""},
      {{"--timeout", "3000000", "--sim", "volume", "23"}, 2, ""},
      // A one-shot command's words reach it as the shell gave them.
      {{"--sim", "eeprom", "write", "3", "say \"hi\""},
       0,
       "EEPROM page 3\n"
       "  00: 73 61 79 20 22 68 69 22 00 00 00 00 00 00 00 00  say \"hi\"........\n"
       "  16: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................\n"},
      // The MCU's clock is 32 bits of seconds from 1970: other dates are
      // refused, not wrapped; seconds are decimal as every number.
      {{"--sim", "time", "2200-01-01 00:00"}, 2, ""},
      {{"--sim", "time", "1969-12-31 23:59:59"}, 2, ""},
      {{"--sim", "time", "2027-02-29 12:00"}, 2, ""},  // no such day: not 1 March
      {{"--sim", "time", "2028-02-29 12:00"}, 0, "MCU clock 2028-02-29 12:00:00 UTC\n"},
      {{"--sim", "time", "010"}, 0, "MCU clock 1970-01-01 00:00:10 UTC\n"},
      {{"--sim", "tune", "nanMHz"}, 2, ""},
      // A frequency in the band's units is a number as every other.
      {{"--sim", "tune", "0x28B4"}, 0, "frequency 104.20 MHz\n"},
      {{"--sim", "tune", "010420"}, 0, "frequency 104.20 MHz\n"},
      // kHz on FM are kHz, not the band's 10 kHz units: 10420 kHz is no FM
      // frequency at all.
      {{"--sim", "tune", "104200kHz"}, 0, "frequency 104.20 MHz\n"},
      {{"--sim", "tune", "10420kHz"}, 1, ""},
      // Command names are taken in any case, "say" as every other (it
      // has no entry of its own to run).
      {{"--sim", "SAY", "hi  there"}, 0, "hi  there\n"},
      // The simulator's standard output is tavikctl's pipe for its answers.
      {{"--sim", "--trace", "-", "volume", "23"}, 2, ""},
      {{"--sim", "--sim-arg=--trace=-", "volume", "23"}, 2, ""},
      {{"--sim", "--sim-arg=--trace", "--sim-arg=/dev/stdout", "volume", "23"}, 2, ""},
      {{"--sim", "--sim-arg=--tr=-", "volume", "23"}, 2, ""},
      // The bus to reach a service on means nothing without one: a
      // --session alone would run the command on the system's own line.
      {{"--session", "--sim", "volume", "23"}, 2, ""},
      // Through the service no driver runs in tavikctl: its own trace,
      // capture or line would be empty or unused.
      {{"--service", "--pcap", "/dev/null", "volume", "23"}, 2, ""},
      {{"--service", "--trace", "/dev/null", "volume", "23"}, 2, ""},
      {{"--service", "--device", "/dev/null", "volume", "23"}, 2, ""},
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

// With --sim the settings live in a private folder under TMPDIR, which a
// start that fails removes too.
TEST(TavikctlTest, AStartThatFailsLeavesNoPrivateSettingsBehind) {
  tavik::test::TempRoot root;
  const std::string tmp = root.Path() + "/tmp";
  std::filesystem::create_directories(tmp);
  const char* saved = getenv("TMPDIR");
  const std::string saved_value = saved ? saved : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  Result r = RunTavikctl({"--sim", "--pcap", root.Path() + "/no/such/x.pcap", "volume", "23"});
  if (saved)
    setenv("TMPDIR", saved_value.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write the capture"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// "-" is the standard output for a capture, as libpcap has it. The capture
// has it to itself, whole records to its end; tavikctl's own lines go to
// standard error. A pipe or a socket (one that no name opens again).
TEST(TavikctlTest, ACaptureOfDashGoesToStandardOutput) {
  for (const bool out_socket : {false, true}) {
    SCOPED_TRACE(out_socket ? "socket" : "pipe");
    Child c({"--sim", "--pcap", "-", "volume", "23"}, TAVIKCTL_EXE, false, out_socket);
    ASSERT_TRUE(c.Wait(milliseconds(10000))) << "tavikctl did not end";
    const Result& r = c.result;
    EXPECT_EQ(r.exit, 0) << r.err;
    ASSERT_GE(r.out.size(), 24u);
    EXPECT_EQ(r.out.substr(0, 4), "\xD4\xC3\xB2\xA1");  // the pcap magic, little-endian
    auto word = [&](size_t at) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(r.out[at + i]);
      return v;
    };
    size_t at = 24, records = 0;
    while (at + 16 <= r.out.size()) {
      const uint32_t caplen = word(at + 8);
      ASSERT_GE(caplen, 1u) << "record " << records;
      ASSERT_LE(at + 16 + caplen, r.out.size()) << "record " << records;
      EXPECT_LE(static_cast<uint8_t>(r.out[at + 16]), 1) << "direction of record " << records;
      at += 16 + caplen;
      ++records;
    }
    EXPECT_EQ(at, r.out.size()) << "bytes after the last whole record";
    EXPECT_GT(records, 0u);
    EXPECT_NE(r.err.find("volume 23\n"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists("-"));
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

// The command line's fixes, one row each: arguments -> exit code, standard
// output (exactly, or a part of it) and a part of standard error.
TEST(TavikctlTest, CommandLineRows) {
  tavik::test::TempRoot root;
  // A device nobody may open (mode 0): root's, of group dialout; root's
  // tavikctl runs without the capability that overrides file permissions.
  const std::string dir = root.Path() + "/dev";
  std::filesystem::create_directories(dir);
  chmod(root.Path().c_str(), 0755);
  chmod(dir.c_str(), 0755);
  const std::string locked = dir + "/ttyLOCKED";
  { std::ofstream(locked).put('x'); }
  const bool root_user = geteuid() == 0;
  std::string group_name = "dialout";
  if (root_user) {
    const group* g = getgrnam("dialout");
    ASSERT_NE(g, nullptr) << "no dialout group on this system";
    ASSERT_EQ(chown(locked.c_str(), 0, g->gr_gid), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  } else {
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    struct stat st {};
    ASSERT_EQ(stat(locked.c_str(), &st), 0);
    group_name = getgrgid(st.st_gid)->gr_name;
  }
  // A line another program holds (with the advisory lock a second tavikctl
  // or tavikd takes), and a regular file: both open, but the driver cannot
  // use them.
  int held_master = -1, held_slave = -1;
  char held[128];
  ASSERT_EQ(openpty(&held_master, &held_slave, held, nullptr, nullptr), 0);
  ASSERT_EQ(flock(held_slave, LOCK_EX), 0);
  const std::string plain = dir + "/ttyPLAIN";
  { std::ofstream(plain) << "x"; }
  const std::string version =
      std::string(TAVIK_PROJECT_VERSION) + " (driver \"ORBEK_TAVIK_DLL_030\")\n";
  // The rows on a line of their own start the driver with the test's root;
  // the user's data folder, where it would go without one, is a folder of
  // the test's, which must stay empty.
  const std::string home = root.Path() + "/home";
  std::filesystem::create_directories(home);
  tavik::test::SavedEnvironment saved{"HOME", "XDG_DATA_HOME", "TAVIK_ROOT"};
  ASSERT_EQ(setenv("HOME", home.c_str(), 1), 0);
  unsetenv("XDG_DATA_HOME");
  unsetenv("TAVIK_ROOT");

  struct Row {
    std::vector<std::string> args;
    int exit;
    std::string out;       // exactly, unless `out_part`
    bool out_part;         // `out` is a part of the output
    std::string err_part;  // a part of standard error ("" : not checked)
    bool simulator;        // the row runs tavik-mcu-sim, not tavikctl
    bool as_nobody;
    Row(std::vector<std::string> a, int e, std::string o, bool part = false, std::string err = "",
        bool sim = false, bool nobody = false)
        : args(std::move(a)),
          exit(e),
          out(std::move(o)),
          out_part(part),
          err_part(std::move(err)),
          simulator(sim),
          as_nobody(nobody) {}
  };
  const Row rows[] = {
      {{"--version"}, 0, "tavikctl " + version},
      {{"--version"}, 0, "tavik-mcu-sim " + version, false, "", true},
      {{"--sim", "volume", "010"}, 0, "volume 10\n"},   // decimal, not octal
      {{"--sim", "volume", "0x1e"}, 0, "volume 30\n"},  // hexadecimal only when it says so
      {{"--sim", "key", "bogus"}, 1, "", false, "key: the simulator refused it: key: unknown key"},
      {{"--sim", "sim", "bogus"}, 1, "", false, "bogus: unknown command"},
      {{"--sim", "sim", "state"}, 0, "volume 20 mix volume", true},
      {{"--sim", "key", "mute"}, 0, ""},
      {{"--sim", "key", "08"}, 0, ""},  // decimal as every number, not octal
      {{"--sim", "stats"}, 0, "port        open\n", true},
      {{"--sim", "status"}, 0, "\nport        open\nsent        0 frames", true},
      // A script that opens but cannot be read (a directory) fails, not a
      // script of no commands.
      {{"--sim", "--script", dir}, 1, "", false, "cannot read " + dir},
      // A simulator that cannot start says why, without a log of its own.
      {{"--sim", "--trace", dir + "/no/such/trace.txt", "volume", "20"},
       1,
       "",
       false,
       "did not report its line: tavik-mcu-sim: cannot open trace file " + dir +
           "/no/such/trace.txt"},
      {{"--root", root.Path(), "--device", dir + "/none", "volume", "20"},
       1,
       "",
       false,
       "No such file or directory"},
      // A command that sends fails at once with the driver's reason, not
      // as a time-out; one that does not goes on.
      {{"--root", root.Path(), "--device", held, "volume", "20"},
       1,
       "",
       false,
       "Device or resource busy"},
      {{"--root", root.Path(), "--device", plain, "volume", "20"},
       1,
       "",
       false,
       "Inappropriate ioctl for device"},
      {{"--root", root.Path(), "--device", plain, "names"},
       0,
       "0xC000  UWM_RADIO_AUTOSEARCH_END",
       true},
      {{"--root", root.Path(), "--device", dir + "/none", "status"},
       0,
       "port        never opened, last failure: No such file or directory (error 2)\n",
       true},
      {{"--root", root.Path(), "--device", dir + "/none", "Stats"},
       0,
       "port        never opened, last failure: No such file or directory (error 2)\n",
       true},
      {{"--root", root.Path(), "--device", locked, "volume", "20"},
       1,
       "",
       false,
       "Permission denied (the line belongs to the group '" + group_name + "': sudo usermod -aG " +
           group_name,
       false,
       root_user},
  };
  for (const auto& row : rows) {
    std::string name = row.simulator ? "tavik-mcu-sim " : "tavikctl ";
    for (const auto& a : row.args) name += a + " ";
    SCOPED_TRACE(name);
    Result r = RunTavikctl(row.args, milliseconds(10000),
                           row.simulator ? TAVIK_MCU_SIM_EXE : TAVIKCTL_EXE, row.as_nobody);
    EXPECT_EQ(r.exit, row.exit) << r.err;
    if (row.out_part)
      EXPECT_NE(r.out.find(row.out), std::string::npos) << r.out;
    else
      EXPECT_EQ(r.out, row.out);
    if (!row.err_part.empty()) {
      EXPECT_NE(r.err.find(row.err_part), std::string::npos) << r.err;
    }
    if (row.err_part.find("Permission") != std::string::npos) {
      EXPECT_EQ(r.err.find("--sim"), std::string::npos) << r.err;
    }
  }
  close(held_slave);
  close(held_master);
  EXPECT_TRUE(std::filesystem::is_empty(home)) << "a row wrote into the user's data folder";
}

// --json: every line of standard output is one JSON object, the shown
// notifications and the command's result.
TEST(TavikctlTest, JsonLinesParseBack) {
  // A script: a setting, then a command the simulator refuses.
  tavik::test::TempRoot root;
  const std::string script = root.Path() + "/script.txt";
  std::ofstream(script) << "volume 25\nkey bogus\n";
  Result j = RunTavikctl({"--sim", "--json", "--show", "--script", script});
  EXPECT_EQ(j.exit, 1) << j.err;  // the script stops at the refused command
  std::istringstream lines(j.out);
  std::string line;
  std::vector<nlohmann::json> results;
  bool volume_notified = false;
  int notifications = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    nlohmann::json o;
    ASSERT_NO_THROW(o = nlohmann::json::parse(line));
    ASSERT_TRUE(o.is_object());
    if (o["type"] == "notification") {
      ++notifications;
      EXPECT_TRUE(o["id"].is_number_unsigned());
      EXPECT_TRUE(o["time"].is_number());
      if (o["name"] == "UWM_AUD_VOL" && o["wparam"] == 25) volume_notified = true;
    } else {
      ASSERT_EQ(o["type"], "result");
      results.push_back(o);
    }
  }
  EXPECT_GT(notifications, 1);
  EXPECT_TRUE(volume_notified);
  ASSERT_EQ(results.size(), 2u) << j.out;
  EXPECT_EQ(results[0]["command"], "volume");
  EXPECT_EQ(results[0]["args"], nlohmann::json::array({"25"}));
  EXPECT_EQ(results[0]["exit"], 0);
  EXPECT_EQ(results[0]["output"], nlohmann::json::array({"volume 25"}));
  EXPECT_EQ(results[1]["command"], "key");
  EXPECT_EQ(results[1]["exit"], 1);
  ASSERT_EQ(results[1]["errors"].size(), 1u);
  EXPECT_NE(results[1]["errors"][0].get<std::string>().find("unknown key"), std::string::npos);

  // A one-shot command's result names its words as the shell gave them.
  Result one = RunTavikctl({"--sim", "--json", "eeprom", "write", "3", "a \"b\""});
  EXPECT_EQ(one.exit, 0) << one.err;
  const std::string last = one.out.substr(one.out.rfind('\n', one.out.size() - 2) + 1);
  const nlohmann::json result = nlohmann::json::parse(last, nullptr, false);
  EXPECT_EQ(result["command"], "eeprom") << last;
  EXPECT_EQ(result["args"], nlohmann::json::array({"write", "3", "a \"b\""})) << last;
}

// A script's lines as an editor may leave them: CR LF ends (from Windows),
// a very long line, and no line end after the last. Command names in any
// case, "say" and "quit" too.
TEST(TavikctlTest, ScriptLinesEndedInCrLfRunAsTheirCommands) {
  tavik::test::TempRoot root;
  const std::string script = root.Path() + "/script.txt";
  const std::string long_text(70000, 'x');
  std::ofstream(script, std::ios::binary)
      << "# a comment\r\nvolume 21\r\nSay done\r\nsay " << long_text << "\r\nbass 2";
  Result r = RunTavikctl({"--sim", "--script", script});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out,
            "\ntavik> volume 21\nvolume 21\ndone\n" + long_text + "\n\ntavik> bass 2\nbass 2\n");

  std::ofstream(script) << "QUIT\nvolume 22\n";
  r = RunTavikctl({"--sim", "--script", script});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "\ntavik> QUIT\n");  // the script ends at its first line
}

// The simulated MCU boots again when a start opens its line anew; a
// command after "start" is answered, not lost to that boot.
TEST(TavikctlTest, ACommandAfterAStartAgainIsAnswered) {
  tavik::test::TempRoot root;
  const std::string script = root.Path() + "/script.txt";
  std::ofstream(script) << "stop\nstart\nseek up\n";
  Result r = RunTavikctl({"--sim", "--script", script}, milliseconds(40000));
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\nstopped on "), std::string::npos) << r.out;
}

// A signal stops a script where it is, as interrupted: while the script
// waits for its next line on a pipe (its input still open), and during a
// command (here one that asks the simulator, whose answer comes only once
// the signal was sent), before the next command runs.
TEST(TavikctlTest, ASignalStopsAScriptAsInterrupted) {
  for (const bool from_pipe : {true, false}) {
    SCOPED_TRACE(from_pipe ? "script on a pipe" : "script in a file");
    tavik::test::TempRoot root;
    const std::string go = root.Path() + "/go";
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    // A simulator that answers its first command once the test says so.
    const std::string sim = root.Path() + "/sim";
    WriteFakeSimulator(sim, "read -r first\nread -r word < '" + go +
                                "'\n"
                                "echo \"$first answer\"; echo '. ok'\n"
                                "while read -r line; do :; done\n");
    const std::string script = root.Path() + "/script.txt";
    std::ofstream(script) << "sim slow\nsay after\n";
    int in[2] = {-1, -1};
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);  // its input ends when the test closes it
    // On a pipe, the script runs with the simulated MCU.
    std::vector<std::string> args = {"--sim", "--no-boot-wait", "--root", root.Path()};
    if (!from_pipe) args.insert(args.end(), {"--sim-exe", sim});
    args.insert(args.end(), {"--script", from_pipe ? "-" : script});
    Child c(args, TAVIKCTL_EXE, false, false, in[0]);
    close(in[0]);
    if (from_pipe) {
      const std::string line = "say ready\n";
      ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
      ASSERT_TRUE(c.Read(milliseconds(10000), [](const Result& r) {
        return r.out.find("ready\n") != std::string::npos;
      })) << c.result.err;
      ASSERT_EQ(kill(c.Pid(), SIGTERM), 0);
    } else {
      // The simulator has the command once it opens the test's fifo.
      const int fd = open(go.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(kill(c.Pid(), SIGTERM), 0);
      ASSERT_EQ(write(fd, "go\n", 3), 3);
      close(fd);
    }
    // It ends with its input still open.
    const bool ended = c.Wait(milliseconds(10000));
    close(in[1]);
    ASSERT_TRUE(ended) << "tavikctl did not end";
    EXPECT_EQ(c.result.exit, 130) << c.result.err;
    EXPECT_EQ(c.result.out.find("after"), std::string::npos) << c.result.out;
    EXPECT_EQ(c.result.err.find("cannot read"), std::string::npos) << c.result.err;
  }
}

// --json at the prompt fed from a pipe: its standard output is JSON lines
// only, the prompt's greeting is not among them.
TEST(TavikctlTest, JsonAtThePromptPrintsOnlyJsonLines) {
  Child c({"-c", "echo 'volume 22' | \"$0\" --sim --json", TAVIKCTL_EXE}, "/bin/sh");
  ASSERT_TRUE(c.Wait(milliseconds(10000))) << "tavikctl did not end";
  EXPECT_EQ(c.result.exit, 0) << c.result.err;
  std::istringstream lines(c.result.out);
  std::string line;
  int results = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    const nlohmann::json o = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(o.is_object());
    EXPECT_EQ(o["type"], "result");
    EXPECT_EQ(o["output"], nlohmann::json::array({"volume 22"}));
    ++results;
  }
  EXPECT_EQ(results, 1) << c.result.out;
  EXPECT_NE(c.result.err.find("'help' lists the commands"), std::string::npos) << c.result.err;
}

// A simulator that answers a console command too late: that command fails,
// and its late answer is not taken for the next command's.
TEST(TavikctlTest, ALateSimulatorAnswerIsNotTheNextCommands) {
  tavik::test::TempRoot root;
  const std::string sim = root.Path() + "/slow-sim";
  // It answers its first command only once the next has come, which
  // tavikctl sends when it has given up waiting for the first's answer.
  WriteFakeSimulator(sim,
                     "read -r first\n"
                     "read -r second\n"
                     "echo \"$first answer\"; echo '. error'\n"
                     "echo \"$second answer\"; echo '. ok'\n"
                     "while read -r line; do :; done\n");
  Child c({"-c",
           "printf 'sim slow\\nsim fast\\n' | \"$0\" --sim --sim-exe \"$1\" --no-boot-wait --root "
           "\"$2\" --json",
           TAVIKCTL_EXE, sim, root.Path()},
          "/bin/sh");
  ASSERT_TRUE(c.Wait(milliseconds(15000))) << "tavikctl did not end";
  std::istringstream lines(c.result.out);
  std::string line;
  std::vector<nlohmann::json> results;
  while (std::getline(lines, line)) {
    const nlohmann::json o = nlohmann::json::parse(line, nullptr, false);
    if (o.is_object() && o["type"] == "result") results.push_back(o);
  }
  ASSERT_EQ(results.size(), 2u) << c.result.out << c.result.err;
  EXPECT_EQ(results[0]["exit"], 1);  // no answer within its time
  EXPECT_EQ(results[1]["exit"], 0) << results[1];
  EXPECT_EQ(results[1]["output"], nlohmann::json::array({"fast answer"})) << results[1];
}

// A signal while a simulator's answer is awaited ends that wait at once, as
// interrupted, one-shot and in a script: not as a simulator that did not
// answer once the wait has run out.
TEST(TavikctlTest, ASignalEndsTheWaitForTheSimulatorsAnswer) {
  for (const bool script : {false, true}) {
    SCOPED_TRACE(script ? "script" : "one-shot");
    tavik::test::TempRoot root;
    const std::string got = root.Path() + "/got";
    ASSERT_EQ(mkfifo(got.c_str(), 0600), 0);
    // A simulator that never answers; it says so when it has the command.
    const std::string sim = root.Path() + "/sim";
    WriteFakeSimulator(sim, "read -r first\necho \"$first\" > '" + got +
                                "'\n"
                                "while read -r line; do :; done\n");
    const std::string file = root.Path() + "/script.txt";
    std::ofstream(file) << "sim hello\nsay after\n";
    std::vector<std::string> args = {"--sim",          "--sim-exe", sim,
                                     "--no-boot-wait", "--root",    root.Path()};
    if (script)
      args.insert(args.end(), {"--script", file});
    else
      args.insert(args.end(), {"sim", "hello"});
    Child c(args);
    const int fd = open(got.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[64];
    EXPECT_GT(read(fd, buf, sizeof buf), 0);
    close(fd);
    ASSERT_EQ(kill(c.Pid(), SIGTERM), 0);
    ASSERT_TRUE(c.Wait(milliseconds(10000))) << "tavikctl did not end";
    EXPECT_EQ(c.result.exit, 130) << c.result.err;
    EXPECT_EQ(c.result.err.find("does not answer"), std::string::npos) << c.result.err;
    EXPECT_EQ(c.result.out.find("after"), std::string::npos) << c.result.out;
  }
}

// Started with its standard input closed, the prompt ends as at the end of
// its input instead of waiting on a descriptor that took that number.
TEST(TavikctlTest, APromptWithItsInputClosedEnds) {
  tavik::test::TempRoot root;
  Child c({"-c", "exec \"$0\" --device /dev/null --root \"$1\" <&-", TAVIKCTL_EXE, root.Path()},
          "/bin/sh");
  ASSERT_TRUE(c.Wait(milliseconds(10000))) << "tavikctl did not end";
  EXPECT_EQ(c.result.exit, 0) << c.result.err;
}

// A watch whose reader has gone (tavikctl watch | head) ends, as text and
// as JSON lines, instead of watching on for nobody.
TEST(TavikctlTest, AWatchEndsWhenItsReaderHasGone) {
  for (const char* json : {"", "--json"}) {
    SCOPED_TRACE(json);
    // Its time is far beyond the test's wait, and ends it should it not end.
    Child c({"-c", "{ \"$0\" --sim $1 watch 30; echo \"tavikctl exit $?\" >&2; } | head -n 1",
             TAVIKCTL_EXE, json},
            "/bin/sh");
    ASSERT_TRUE(c.Wait(milliseconds(10000))) << "the watch did not end";
    EXPECT_EQ(std::count(c.result.out.begin(), c.result.out.end(), '\n'), 1) << c.result.out;
    EXPECT_NE(c.result.err.find("tavikctl exit 1"), std::string::npos) << c.result.err;
  }
}

// A simulator started on its own is a real line to tavikctl: --trace records
// the driver's side of it, and tavik-mcu-sim --replay plays that record back
// to the same notifications.
TEST(TavikctlTest, TraceOfARealLineReplaysToTheSameNotifications) {
  tavik::test::TempRoot root;
  const std::string trace = root.Path() + "/line.txt";
  const std::vector<std::string> quiet = {"--no-rds", "--quality-period=600000",
                                          "--rt-period=600000", "--clock=1356093000"};
  auto start_sim = [&](std::vector<std::string> args, std::unique_ptr<Child>* sim) {
    *sim = std::make_unique<Child>(args, TAVIK_MCU_SIM_EXE);
    EXPECT_TRUE((*sim)->Read(
        milliseconds(5000), [](const Result& r) { return r.out.find('\n') != std::string::npos; }));
    return (*sim)->result.out.substr(0, (*sim)->result.out.find('\n'));
  };
  auto notifications = [](const std::string& out) {
    std::vector<std::string> seen;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      const auto o = nlohmann::json::parse(line, nullptr, false);
      if (o.is_object() && o["type"] == "notification")
        seen.push_back(o["name"].get<std::string>() + " " + std::to_string(o["wparam"].get<int>()) +
                       " " + std::to_string(o["lparam"].get<int>()));
    }
    return seen;
  };

  std::unique_ptr<Child> sim;
  const std::string line = start_sim(quiet, &sim);
  ASSERT_EQ(line[0], '/') << line;
  const std::string script = root.Path() + "/session.txt";
  std::ofstream(script) << "watch 1\nvolume 33\nbass 4\nwatch 1\n";
  Result rec = RunTavikctl({"--device", line, "--root", root.Path(), "--trace", trace, "--json",
                            "--show", "--script", script},
                           milliseconds(15000));
  ASSERT_EQ(rec.exit, 0) << rec.err;
  sim.reset();
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\xE2\x86\x92 22 05 85 80 01 00 21 D4 : setting: volume 33"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\xE2\x86\x90 22 05 02 F0 03 00 21 E5 : item update: volume 33"),
            std::string::npos);

  std::vector<std::string> replay_args = quiet;
  replay_args.push_back("--replay=" + trace);
  const std::string line2 = start_sim(replay_args, &sim);
  ASSERT_EQ(line2[0], '/') << line2;
  Result play =
      RunTavikctl({"--device", line2, "--root", root.Path(), "--json", "--show", "watch", "4"},
                  milliseconds(15000));
  ASSERT_EQ(play.exit, 0) << play.err;
  const auto recorded = notifications(rec.out);
  const auto replayed = notifications(play.out);
  ASSERT_GT(recorded.size(), 10u);
  EXPECT_EQ(replayed, recorded);
}

// What a program on a pseudo-terminal has written so far.
struct TerminalText {
  int fd = -1;
  std::string seen;
  // Reads the terminal until `text` appears after `from`, for at most
  // `timeout`; the position just past it, or npos.
  size_t Expect(const std::string& text, size_t from, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const size_t at = seen.find(text, from);
      if (at != std::string::npos) return at + text.size();
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::string::npos;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return std::string::npos;
      seen.append(buf, static_cast<size_t>(n));
    }
  }
};

// Starts tavikctl's prompt on a new pseudo-terminal (*fd: its master side)
// with `args`, then "--root ROOT", its history in ROOT/history, and the
// simulator named for --sim; `utf8` gives it a UTF-8 locale. Its pid, or -1.
pid_t StartPromptOnPty(const tavik::test::TempRoot& root, std::vector<std::string> args, int* fd,
                       bool utf8 = false) {
  args.insert(args.begin(), TAVIKCTL_EXE);
  args.push_back("--root");
  args.push_back(root.Path());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string history = root.Path() + "/history";
  const pid_t pid = forkpty(fd, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (utf8) setenv("LC_ALL", "C.UTF-8", 1);
    setenv("TAVIKCTL_HISTORY", history.c_str(), 1);
    setenv("TERM", "xterm", 1);
    setenv("TAVIK_MCU_SIM", TAVIK_MCU_SIM_EXE, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A signal at the prompt: Ctrl-C leaves it as a normal end, SIGTERM (a
// supervisor, timeout(1)) ends it as interrupted.
TEST(TavikctlTest, ASignalAtThePromptEndsTheSessionWithItsExitCode) {
  for (const auto& [sig, code] : {std::pair{SIGINT, 0}, std::pair{SIGTERM, 130}}) {
    SCOPED_TRACE(strsignal(sig));
    tavik::test::TempRoot root;
    int fd = -1;
    const pid_t pid = StartPromptOnPty(root, {"--device", "/dev/null"}, &fd);
    ASSERT_GE(pid, 0);
    TerminalText terminal{fd, {}};
    ASSERT_NE(terminal.Expect("tavik> ", 0, milliseconds(5000)), std::string::npos)
        << terminal.seen;
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fd);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), code);
  }
}

// The prompt's terminal closed (a hang-up): the session ends as on SIGTERM,
// with the link stopped and the settings it changed saved.
TEST(TavikctlTest, AHangUpAtThePromptSavesTheSettings) {
  tavik::test::TempRoot root;
  int fd = -1;
  const pid_t pid = StartPromptOnPty(root, {"--sim"}, &fd);
  ASSERT_GE(pid, 0);
  TerminalText terminal{fd, {}};
  const std::string& seen = terminal.seen;
  auto expect = [&](const std::string& text, size_t from) {
    return terminal.Expect(text, from, milliseconds(10000));
  };
  size_t at = expect("tavik> ", 0);
  ASSERT_NE(at, std::string::npos) << seen;
  const char keys[] = "volume 33\r";
  ASSERT_EQ(write(fd, keys, sizeof keys - 1), static_cast<ssize_t>(sizeof keys - 1));
  at = expect("volume 33\r\n", at);  // the line as typed
  ASSERT_NE(at, std::string::npos) << seen;
  at = expect("volume 33\r\n", at);  // the MCU's report
  ASSERT_NE(at, std::string::npos) << seen;
  ASSERT_NE(expect("tavik> ", at), std::string::npos) << seen;
  close(fd);  // the terminal goes away
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 130);
  std::ifstream in(root.DocumentPath("ZEL.ini"));
  const std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(ini.find("m_disp_volume=33"), std::string::npos) << ini;
}

// The prompt on a real terminal: libedit deletes a whole UTF-8 character,
// Ctrl-R finds an earlier line, and the history is kept in its file.
TEST(TavikctlTest, PromptEditsUtf8AndSearchesItsHistory) {
  tavik::test::TempRoot root;
  const std::string history = root.Path() + "/history";
  int fd = -1;
  const pid_t pid = StartPromptOnPty(root, {"--device", "/dev/null"}, &fd, true);
  ASSERT_GE(pid, 0);
  TerminalText terminal{fd, {}};
  const std::string& seen = terminal.seen;
  auto expect = [&](const std::string& text, size_t from) {
    return terminal.Expect(text, from, milliseconds(5000));
  };
  auto type = [&](const std::string& keys) {
    ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  };
  size_t at = expect("tavik> ", 0);
  ASSERT_NE(at, std::string::npos) << seen;
  type(
      "say a\xC3\xA9\x7F"
      "b\r");  // Backspace takes the whole "é"
  at = expect("\r\nab\r\n", at);
  ASSERT_NE(at, std::string::npos) << seen;
  at = expect("tavik> ", at);
  type("say first\r");
  at = expect("\r\nfirst\r\n", at);
  ASSERT_NE(at, std::string::npos) << seen;
  at = expect("tavik> ", at);
  type("say second\r");
  at = expect("\r\nsecond\r\n", at);
  ASSERT_NE(at, std::string::npos) << seen;
  at = expect("tavik> ", at);
  type(
      "\x12"
      "fir");  // Ctrl-R: the last line with "fir" in it
  at = expect("say first", at);
  ASSERT_NE(at, std::string::npos) << seen;
  type("\r");
  at = expect("\r\nfirst\r\n", at);
  ASSERT_NE(at, std::string::npos) << seen;
  type("quit\r");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(history);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(kept.find("say\\040first"), std::string::npos) << kept;
  EXPECT_NE(kept.find("say\\040ab"), std::string::npos) << kept;
}

// Tab completes every command's name at the prompt, "exit" as "quit".
TEST(TavikctlTest, PromptCompletesExit) {
  tavik::test::TempRoot root;
  int fd = -1;
  const pid_t pid = StartPromptOnPty(root, {"--device", "/dev/null"}, &fd);
  ASSERT_GE(pid, 0);
  TerminalText terminal{fd, {}};
  const size_t at = terminal.Expect("tavik> ", 0, milliseconds(5000));
  ASSERT_NE(at, std::string::npos) << terminal.seen;
  const char keys[] = "ex\t\r";
  ASSERT_EQ(write(fd, keys, sizeof keys - 1), static_cast<ssize_t>(sizeof keys - 1));
  // The line ran as "exit": the terminal ends without a word on "ex".
  if (terminal.Expect("unknown command", at, milliseconds(5000)) != std::string::npos) {
    ADD_FAILURE() << terminal.seen;
    const char quit[] = "quit\r";
    ASSERT_EQ(write(fd, quit, sizeof quit - 1), static_cast<ssize_t>(sizeof quit - 1));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Bytes that are not UTF-8 typed at the prompt (a Latin-1 terminal): the
// lone lead byte is a character of its own, and the byte after it, which
// cannot continue it, is the next one, not lost (an Enter there ends the
// line at once).
TEST(TavikctlTest, PromptKeepsTheByteAfterAMalformedUtf8Sequence) {
  tavik::test::TempRoot root;
  int fd = -1;
  const pid_t pid = StartPromptOnPty(root, {"--device", "/dev/null"}, &fd, true);
  ASSERT_GE(pid, 0);
  TerminalText terminal{fd, {}};
  const std::string& seen = terminal.seen;
  size_t at = terminal.Expect("tavik> ", 0, milliseconds(5000));
  ASSERT_NE(at, std::string::npos) << seen;
  const struct {
    const char* typed;
    const char* said;  // the lone byte comes back as the character of its code
  } rows[] = {
      {"say [\xE9x]\r", "\r\n[\xC3\xA9x]\r\n"},
      {"say [\xE2\x82y]\r", "\r\n[\xC3\xA2y]\r\n"},
      {"say [\xE9\r", "\r\n[\xC3\xA9\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    const std::string keys = row.typed;
    ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    at = terminal.Expect(row.said, at, milliseconds(5000));
    ASSERT_NE(at, std::string::npos) << seen;
    at = terminal.Expect("tavik> ", at, milliseconds(5000));
    ASSERT_NE(at, std::string::npos) << seen;
  }
  const char quit[] = "quit\r";
  ASSERT_EQ(write(fd, quit, sizeof quit - 1), static_cast<ssize_t>(sizeof quit - 1));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

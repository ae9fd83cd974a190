// SPDX-License-Identifier: Apache-2.0
// The tavik-mcu-sim program: path on the first line, a working line,
// counters on SIGUSR1 and on exit, option errors.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host_line.h"

// Runs the simulator executable as a child process and judges it from outside: by its standard
// streams, the terminal path it prints, its reaction to signals and its exit code. A Program
// starts the child on construction and exposes the pipe ends; tests check pid_ first, read with
// ReadUntil and then usually collect the exit code with Wait. Wait blocks without a time limit, so
// each test that calls it relies on the child ending by itself or on a signal sent before.
extern char** environ;

namespace tavik::sim {
namespace {

using std::chrono::milliseconds;
using test::Bytes;
using test::HostLine;

// The program with its three standard streams on pipes.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      posix_spawn_file_actions_addclose(&fa, fd);
    args.insert(args.begin(), TAVIK_MCU_SIM_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TAVIK_MCU_SIM_EXE, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) close(fd);
  }
  // Reads `fd` until `text` has appeared or the time is up.
  bool ReadUntil(int fd, std::string* acc, const std::string& text, int ms) {
    auto deadline = test::Clock::now() + milliseconds(ms);
    while (acc->find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - test::Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      acc->append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Waits for the exit code.
  // Its exit status; -1 when it was killed, or killed here after 10 s of
  // running on (an option that meant it would never stop).
  int Wait() {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) kill(pid_, SIGKILL);
      close(pidfd);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out, err;
};

TEST(SimProgram, PrintsThePathFirstAndRunsTheLine) {
  Program p({"--clock=1356093000", "--boot-delay=10", "--no-rds"});
  ASSERT_GT(p.pid_, 0);
  ASSERT_TRUE(p.ReadUntil(p.out_, &p.out, "\n", 3000));
  std::string path = p.out.substr(0, p.out.find('\n'));
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  HostLine host(path);
  ASSERT_TRUE(host.Ok());
  host.SetAutoAck(true);
  Bytes m;
  ASSERT_TRUE(host.WaitFrame(nullptr, &m, milliseconds(2000)));
  EXPECT_EQ(test::Hex(Bytes(m.begin(), m.begin() + 2)), "00 F0");  // the system snapshot

  // A console command, then the counters on request.
  const char cmd[] = "key stop\n";
  // The size less one leaves out the terminating zero: 9 bytes are written.
  ASSERT_EQ(write(p.in_, cmd, sizeof cmd - 1), static_cast<ssize_t>(sizeof cmd - 1));
  ASSERT_TRUE(host.WaitFrame([](const Bytes& b) { return b.size() == 3 && b[0] == 3; }, &m,
                             milliseconds(2000)));
  EXPECT_EQ(test::Hex(m), "03 F0 07");
  kill(p.pid_, SIGUSR1);
  EXPECT_TRUE(p.ReadUntil(p.err_, &p.err, "host acks 51", 2000)) << p.err;
  // Without a console it runs on; SIGTERM stops it with the counters.
  close(p.in_);
  // Keeps the destructor from closing this descriptor number a second time.
  p.in_ = -1;
  host.Collect(milliseconds(50));
  kill(p.pid_, SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  // A separate string, because p.err already holds the counters printed for SIGUSR1. What the
  // child wrote before exiting stays readable in the pipe.
  std::string rest;
  p.ReadUntil(p.err_, &rest, "fault acks delayed", 2000);
  EXPECT_NE(rest.find("mcu frames"), std::string::npos) << rest;
}

// A console fed from a file or a pipe whose last line has no line end:
// that command runs too (here "quit", so the program ends).
TEST(SimProgram, TheConsolesLastCommandNeedsNoLineEnd) {
  Program p({"--console-status", "--boot=manual"});
  ASSERT_GT(p.pid_, 0);
  ASSERT_TRUE(p.ReadUntil(p.out_, &p.out, "\n", 3000));
  const char cmds[] = "usb 3\nquit";
  ASSERT_EQ(write(p.in_, cmds, sizeof cmds - 1), static_cast<ssize_t>(sizeof cmds - 1));
  close(p.in_);
  p.in_ = -1;
  EXPECT_EQ(p.Wait(), 0);  // -1: it ran on and was killed
  EXPECT_TRUE(p.ReadUntil(p.out_, &p.out, ". ok\n", 2000)) << p.out;
}

// With --console-status every command is answered with its verdict, "quit"
// and "exit" too (a program waiting for it is not left without one).
TEST(SimProgram, QuitIsAnsweredBeforeTheProgramEnds) {
  for (const char* quit : {"quit\n", "exit\n"}) {
    SCOPED_TRACE(quit);
    Program p({"--console-status", "--boot=manual"});
    ASSERT_GT(p.pid_, 0);
    ASSERT_TRUE(p.ReadUntil(p.out_, &p.out, "\n", 3000));
    p.out.clear();
    const ssize_t n = static_cast<ssize_t>(strlen(quit));
    ASSERT_EQ(write(p.in_, quit, static_cast<size_t>(n)), n);
    EXPECT_TRUE(p.ReadUntil(p.out_, &p.out, ". ok\n", 2000)) << p.out;
    EXPECT_EQ(p.Wait(), 0);
  }
}

// With the trace and the console's answers both on standard output, the
// two threads' lines are each whole: none is broken by the other's.
TEST(SimProgram, TraceAndConsoleAnswersShareStandardOutputLineByLine) {
  Program p({"--trace=-", "--console-status", "--boot=manual"});
  ASSERT_GT(p.pid_, 0);
  ASSERT_TRUE(p.ReadUntil(p.out_, &p.out, "\n", 3000));
  p.out.erase(0, p.out.find('\n') + 1);
  // Each "key" is answered on the console's thread while the simulator's
  // thread traces it as a note. In batches that the request queue takes
  // whole, each sent once the one before it is answered.
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  constexpr int kBatches = 40, kBatch = 50;
  std::string batch;
  for (int i = 0; i < kBatch; ++i) batch += "key 1\n";
  for (int i = 0; i < kBatches; ++i) {
    ASSERT_EQ(write(p.in_, batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
    while (count(p.out, ". ok\n") + count(p.out, ". error\n") <
           static_cast<size_t>(kBatch) * (i + 1)) {
      std::string more;
      ASSERT_TRUE(p.ReadUntil(p.out_, &more, "\n", 3000));
      p.out += more;
    }
  }
  const char quit[] = "quit\n";
  ASSERT_EQ(write(p.in_, quit, sizeof quit - 1), static_cast<ssize_t>(sizeof quit - 1));
  close(p.in_);
  p.in_ = -1;
  std::string rest;
  p.ReadUntil(p.out_, &rest, "\x01", 10000);  // to the end of the output
  EXPECT_EQ(p.Wait(), 0);
  p.out += rest;
  const std::regex answer(R"(\. (ok|error))");
  // A batch that finds the request queue still full (a busy machine) is
  // told so for the keys it could not take: whole lines too.
  const std::regex refusal("key: request queue full or simulator stopped");
  const std::regex note(
      R"( *[0-9]+\.[0-9]{6} ! (key 1 pressed|line /dev/pts/[0-9]+, 19200 bit/s))");
  size_t answers = 0, notes = 0, refusals = 0, at = 0;
  for (size_t nl; (nl = p.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = p.out.substr(at, nl - at);
    if (std::regex_match(line, answer))
      ++answers;
    else if (std::regex_match(line, note))
      ++notes;
    else if (std::regex_match(line, refusal))
      ++refusals;
    else
      ADD_FAILURE() << "broken line: \"" << line << "\"";
  }
  EXPECT_EQ(at, p.out.size());
  EXPECT_EQ(answers, kBatches * kBatch + 1u);
  // Most keys were traced (those still queued at the quit are not): the two
  // threads did write at the same time.
  EXPECT_GT(notes + refusals, static_cast<size_t>(kBatch) * kBatches / 2);
}

TEST(SimProgram, RejectsBadOptions) {
  for (const char* bad :
       {"--bit-errors=2", "--boot=never", "--key=nokey", "--baud=0", "stray", "--clock=4294967296",
        "--clock=-1", "--duration=nan", "--disconnect-after=inf", "--disconnect-after=3000000",
        "--drop-bytes=nan", "--drop-bytes=1/nan", "--bad-checksums=1/inf",
        "--trace=", "--replay="}) {
    SCOPED_TRACE(bad);
    Program p({bad});
    ASSERT_GT(p.pid_, 0);
    EXPECT_EQ(p.Wait(), 2);
  }
}

// A trace written to the very file being replayed would destroy that
// recording: refused as a usage error, the file left as it was.
TEST(SimProgram, RefusesToTraceOverTheReplayedFile) {
  std::string dir = (std::filesystem::temp_directory_path() / "tavik-sim-replay-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string file = dir + "/line.txt";
  const std::string recording =
      "     0.100000 \xE2\x86\x90 22 05 02 F0 03 00 21 E5 : item update: volume 33\n";
  { std::ofstream(file) << recording; }
  for (const std::string& trace : {file, dir + "/./line.txt"}) {
    SCOPED_TRACE(trace);
    Program p({"--replay=" + file, "--trace=" + trace, "--duration=0.05"});
    ASSERT_GT(p.pid_, 0);
    EXPECT_EQ(p.Wait(), 2);
    std::ifstream in(file);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, recording);
  }
  std::filesystem::remove_all(dir);
}

// A trace that cannot be written (a full disk) is not a trace written:
// the program says so and ends with status 1.
TEST(SimProgram, ReportsATraceThatCouldNotBeWritten) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Program p({"--trace=/dev/full", "--boot=delay", "--boot-delay=0", "--duration=0.05"});
  ASSERT_GT(p.pid_, 0);
  EXPECT_EQ(p.Wait(), 1);
  p.ReadUntil(p.err_, &p.err, "\x01", 3000);  // to the end of the output
  EXPECT_NE(p.err.find("tavik-mcu-sim: writing the trace to /dev/full failed: "), std::string::npos)
      << p.err;
}

// The MCU's clock is 32 bits of seconds: its whole range is accepted, where
// long has 32 bits (armhf) too.
TEST(SimProgram, ClockTakesTheWhole32BitRange) {
  // 2147483648 is 2^31, the first value a signed 32-bit long can't hold.
  for (const char* clock : {"--clock=0", "--clock=2147483648", "--clock=4294967295"}) {
    SCOPED_TRACE(clock);
    Program p({clock, "--duration=0.05"});
    ASSERT_GT(p.pid_, 0);
    EXPECT_EQ(p.Wait(), 0);
  }
}

TEST(SimProgram, HelpNamesEveryOption) {
  Program p({"--help"});
  ASSERT_GT(p.pid_, 0);
  // Reading before Wait keeps the child from blocking on a full pipe.
  p.ReadUntil(p.out_, &p.out, "events.", 3000);
  EXPECT_EQ(p.Wait(), 0);
  for (const char* opt : {"--boot=",          "--boot-delay=",     "--boot-once",
                          "--repeat-min=",    "--baud=",           "--no-pacing",
                          "--ack-timeout=",   "--retries=",        "--window=",
                          "--repeat-window=", "--frame-gap=",      "--no-ack",
                          "--late-ack=",      "--bit-errors=",     "--drop-bytes=",
                          "--bad-checksums=", "--tx-faults-only",  "--disconnect-after=",
                          "--version-text=",  "--clock=",          "--usb=",
                          "--no-rds",         "--search-step=",    "--scan-dwell=",
                          "--rt-period=",     "--quality-period=", "--reset-delay=",
                          "--key=",           "--seed=",           "--trace=",
                          "--replay=",        "--duration=",       "--help"})
    EXPECT_NE(p.out.find(opt), std::string::npos) << opt;
}

TEST(SimProgram, WebPanelOptions) {
  Program help({"--help"});
  help.ReadUntil(help.out_, &help.out, "events.", 3000);
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.out.find("--web=[ADDR:]PORT"), std::string::npos);
  EXPECT_NE(help.out.find("--web-allow-remote"), std::string::npos);
  // In turn: a port above 65535, an address with colons of its own, and an empty port.
  for (const char* bad : {"--web=127.0.0.1:70000", "--web=::1:80", "--web=127.0.0.1:"}) {
    SCOPED_TRACE(bad);
    Program p({bad});
    ASSERT_GT(p.pid_, 0);
    EXPECT_EQ(p.Wait(), 2);
  }
  // Beyond the loopback only when asked for.
  Program remote({"--web=0.0.0.0:0"});
  ASSERT_GT(remote.pid_, 0);
  EXPECT_TRUE(remote.ReadUntil(remote.err_, &remote.err, "--web-allow-remote", 3000)) << remote.err;
  // The option is well formed but refused, hence 1 and not the 2 of a malformed one.
  EXPECT_EQ(remote.Wait(), 1);
  // On the loopback it says where.
  Program local({"--web=127.0.0.1:0"});
  ASSERT_GT(local.pid_, 0);
  // Port 0 lets the system choose a free port, so the expected text stops before the number.
  EXPECT_TRUE(local.ReadUntil(local.err_, &local.err, "web panel: http://127.0.0.1:", 3000))
      << local.err;
  kill(local.pid_, SIGTERM);
  EXPECT_EQ(local.Wait(), 0);
}

}  // namespace
}  // namespace tavik::sim

// SPDX-License-Identifier: Apache-2.0
// Starting, feeding and stopping the tavik-mcu-sim child process.
#include "sim_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tavikctl {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Never negative, because poll() takes a negative time-out as "wait forever". Fractions are
  // dropped: 1.9 ms gives 1, 0.4 ms gives 0.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the child to end within `ms`; its status, or -2 if it still runs.
int WaitExit(pid_t pid, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal has no exit code and gives -1, which keeps -2 for "still running".
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (MsLeft(deadline) == 0) return -2;
    usleep(10'000);
  }
}

}  // namespace

bool SimChild::Start(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& log_path, int timeout_ms) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    m_error = std::string("pipe: ") + strerror(errno);
    return false;
  }
  // Without a log of its own its words go to a file nobody names, which is
  // read back only when it fails to start, to say why; the simulator writes
  // little there (its start-up errors and counters at the end).
  int log = log_path.empty()
                ? open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
                : open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0 && log_path.empty()) log = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (log < 0) {
    m_error = "cannot open " + log_path + ": " + strerror(errno);
    return false;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    m_error = std::string("fork: ") + strerror(errno);
    return false;
  }
  if (pid == 0) {
    // Its own process group, so that a Ctrl-C at the terminal reaches only
    // tavikctl, which then stops it in order; and it ends with its parent.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    execvp(argv[0], argv.data());
    dprintf(log, "cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  m_pid = pid;
  m_stdin = in[1];

  // The first line of its output is the slave path.
  std::string line;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool done = false;
  while (!done) {
    pollfd p{out[0], POLLIN, 0};
    int r = poll(&p, 1, MsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char c;
    ssize_t n = read(out[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n')
      done = true;
    else
      line += c;
  }
  m_stdout = out[0];  // from now on the console's answers (the trace goes to a file)
  if (!done || line.empty() || line[0] != '/') {
    m_error = "the simulator " + exe + " did not report its line";
    Stop();
    if (!log_path.empty()) {
      m_error += " (see " + log_path + ")";
    } else {
      // Its first line says why (a trace it cannot write, an option it refuses).
      char words[512];
      const ssize_t n = pread(log, words, sizeof words - 1, 0);
      std::string said(words, n > 0 ? static_cast<size_t>(n) : 0);
      said = said.substr(0, said.find('\n'));
      if (!said.empty()) m_error += ": " + said;
    }
    close(log);
    return false;
  }
  close(log);
  m_slave_path = line;
  return true;
}

bool SimChild::Command(const std::string& line) {
  if (m_stdin < 0) return false;
  std::string l = line + "\n";
  // A partial write counts as failure. With SIGPIPE ignored, a simulator that has gone gives false
  // here too.
  return write(m_stdin, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

int SimChild::Ask(const std::string& line, std::string* answer, int timeout_ms, int wake_fd) {
  answer->clear();
  if (m_stdout < 0 || !Command(line)) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Whole lines: the answer's, then ". ok" or ". error".
    size_t nl;
    while ((nl = m_pending.find('\n')) != std::string::npos) {
      const std::string l = m_pending.substr(0, nl);
      m_pending.erase(0, nl + 1);
      if (l == ". ok" || l == ". error") {
        if (m_unanswered > 0) {
          // The verdict of an earlier command that was not waited out: it
          // and its answer are not this command's.
          --m_unanswered;
          answer->clear();
          continue;
        }
        return l == ". ok" ? 1 : 0;
      }
      *answer += l + "\n";
    }
    pollfd p[2] = {{m_stdout, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int r = poll(p, wake_fd >= 0 ? 2 : 1, MsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    char buf[512];
    const bool woken = r > 0 && p[0].revents == 0;
    const ssize_t n = r > 0 && !woken ? read(m_stdout, buf, sizeof buf) : -1;
    if (n <= 0) {
      answer->clear();
      ++m_unanswered;  // its verdict may still come
      return -1;
    }
    m_pending.append(buf, static_cast<size_t>(n));
  }
}

int SimChild::Stop() {
  if (m_pid <= 0) return -1;
  int status = -2;
  if (m_stdin >= 0) {
    Command("quit");
    close(m_stdin);
    m_stdin = -1;
    status = WaitExit(m_pid, 2000);
  }
  if (status == -2) {
    kill(m_pid, SIGTERM);
    status = WaitExit(m_pid, 1000);
  }
  if (status == -2) {
    kill(m_pid, SIGKILL);
    WaitExit(m_pid, 1000);
    status = -1;
  }
  m_pid = -1;
  if (m_stdout >= 0) close(m_stdout);
  m_stdout = -1;
  m_pending.clear();
  m_unanswered = 0;
  return status;
}

bool TraceIsStandardOutput(const std::string& path) {
  return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

std::string FindSimulator(const std::string& given) {
  if (!given.empty()) return given;
  // A variable that is set but empty counts as unset.
  if (const char* env = getenv("TAVIK_MCU_SIM"); env && *env) return env;
  char self[4096];
  // readlink() adds no terminator, hence the byte kept free for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    // Keeps the slash: "/usr/bin/tavikctl" becomes "/usr/bin/", to which the simulator's name is
    // added.
    dir = dir.substr(0, dir.rfind('/') + 1);
    std::string beside = dir + "tavik-mcu-sim";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "tavik-mcu-sim";
}

}  // namespace tavikctl

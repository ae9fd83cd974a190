// SPDX-License-Identifier: Apache-2.0
// Private bus, service and client processes of the service tests.
#include "service_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "bus_names.h"

// Runs a throwaway D-Bus daemon and the service under test as child processes, and waits on them
// with time limits. PrivateBus starts its daemon through Child and takes the bus address from the
// first line of the daemon's output. EnvVar passes that address on to ServiceProcess, which holds
// a Child of its own, so the bus has to be started first. PumpUntil drives a client connection
// from the calling thread until a condition holds.
extern char** environ;

namespace tavik::service_test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because a negative timeout would make poll wait without end.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Child::~Child() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) close(m_out);
}

Child::Child(Child&& o) noexcept : m_pid(o.m_pid), m_out(o.m_out), m_buffer(std::move(o.m_buffer)) {
  // Emptying the source keeps its destructor from killing the process and closing the pipe that
  // now belong here.
  o.m_pid = -1;
  o.m_out = -1;
}

bool Child::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  for (const auto& e : env) envs.push_back(e);
  // These arrays point into argv and envs, so envs must be complete first: a later push_back could
  // move its strings.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Nothing to read: the test's own standard input is not the child's.
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) dup2(nothing, STDIN_FILENO);
    // The copy made by dup2 lacks the close-on-exec flag, so standard output survives execve while
    // both original pipe ends close.
    dup2(out[1], STDOUT_FILENO);
    execve(cargv[0], cargv.data(), cenv.data());
    // A failed execve shows up as exit code 127 from Wait, since Start has already returned true
    // in the parent.
    _exit(127);
  }
  // While the parent held this write end, ReadLine would never see end of file after the child
  // exits.
  close(out[1]);
  m_pid = pid;
  m_out = out[0];
  return true;
}

// Bytes after the newline stay in m_buffer for the next call: from "a\nb\nc" it returns "a" and
// keeps "b\nc". The deadline is fixed at entry, so output arriving in pieces doesn't extend it.
bool Child::ReadLine(std::string* line, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      *line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return true;
    }
    pollfd p{m_out, POLLIN, 0};
    const int r = poll(&p, 1, MsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[512];
    const ssize_t n = read(m_out, buf, sizeof buf);
    if (n <= 0) return false;
    m_buffer.append(buf, static_cast<size_t>(n));
  }
}

// Returns the exit code, or -1 on timeout or death by a signal. After a timeout m_pid is kept, so
// the destructor still kills and reaps the process.
int Child::Wait(int timeout_ms) {
  if (m_pid <= 0) return -1;
  // The process's descriptor becomes readable when it ends.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms);
    close(pidfd);
    if (r <= 0) return -1;
  }
  int status = 0;
  if (waitpid(m_pid, &status, pidfd >= 0 ? 0 : WNOHANG) != m_pid) return -1;
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::Signal(int sig) {
  if (m_pid > 0) kill(m_pid, sig);
}

// Can be called twice: once Wait has reaped the daemon, both calls do nothing.
void PrivateBus::Stop() {
  m_daemon.Signal(SIGTERM);
  m_daemon.Wait(2000);
}

PrivateBus::~PrivateBus() {
  Stop();
  if (!m_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
}

bool PrivateBus::Start(Kind kind, std::string* error) {
  m_kind = kind;
  std::string templ = (std::filesystem::temp_directory_path() / "tavikd-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) {
    *error = std::string("mkdtemp: ") + strerror(errno);
    return false;
  }
  // Set before the later steps that can fail, so the destructor removes the directory in those
  // cases too.
  m_dir = templ;
  chmod(m_dir.c_str(), 0755);  // an unprivileged client must reach the socket
  const std::string config = kind == Kind::kSession   ? TAVIK_TEST_SESSION_CONF
                             : kind == Kind::kAnyUser ? TAVIK_TEST_ANY_USER_CONF
                                                      : TAVIK_TEST_SYSTEM_CONF;
  if (!m_daemon.Start({TAVIK_TEST_DBUS_DAEMON, "--config-file=" + config, "--nofork",
                       "--print-address=1", "--address=unix:path=" + m_dir + "/bus"},
                      {})) {
    *error = "cannot start dbus-daemon";
    return false;
  }
  if (!m_daemon.ReadLine(&m_address, 10000) || m_address.empty()) {
    *error = "dbus-daemon did not print its address";
    return false;
  }
  return true;
}

std::string PrivateBus::EnvVar() const {
  return (m_kind == Kind::kSystemPolicy ? "DBUS_SYSTEM_BUS_ADDRESS="
                                        : "DBUS_SESSION_BUS_ADDRESS=") +
         m_address;
}

bool PumpUntil(sdbus::IConnection& bus, const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (bus.processPendingRequest()) {
    }
    if (done()) return true;
    const int left = MsLeft(deadline);
    if (left == 0) return false;
    const auto pd = bus.getEventLoopPollData();
    // A negative poll timeout means the bus has no deadline of its own. With 15000 ms left and a
    // bus timeout of 200, the wait is 200.
    const int wait = pd.getPollTimeout() < 0 ? left : std::min(left, pd.getPollTimeout());
    pollfd p{pd.fd, pd.events, 0};
    poll(&p, 1, wait);
  }
}

OwnerWatch::OwnerWatch(sdbus::IConnection& bus)
    : m_proxy(sdbus::createProxy(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus")) {
  m_proxy->uponSignal("NameOwnerChanged")
      .onInterface("org.freedesktop.DBus")
      .call([this](const std::string& name, const std::string&, const std::string& now) {
        // An empty entry records that the name lost its owner.
        if (name == tavik::dbus::kBusName) changes.push_back(now);
      });
  m_proxy->finishRegistration();
}

bool OwnerWatch::HasOwner() {
  bool has = false;
  m_proxy->callMethod("NameHasOwner")
      .onInterface("org.freedesktop.DBus")
      .withArguments(std::string(tavik::dbus::kBusName))
      .storeResultsTo(has);
  return has;
}

bool ServiceProcess::Start(const PrivateBus& bus, const std::string& root,
                           const std::vector<std::string>& sim_args) {
  std::vector<std::string> argv = {TAVIK_TEST_TAVIKD, "--sim",  "--sim-exe",
                                   TAVIK_TEST_SIM,    "--root", root};
  for (const auto& a : sim_args) argv.push_back("--sim-arg=" + a);
  // Follows the same split as EnvVar, so the service looks for the bus under the variable that is
  // set.
  if (bus.kind() != PrivateBus::Kind::kSystemPolicy) argv.push_back("--session");
  return m_child.Start(argv, {bus.EnvVar()});
}

int ServiceProcess::Terminate(int timeout_ms) {
  m_child.Signal(SIGTERM);
  return m_child.Wait(timeout_ms);
}

}  // namespace tavik::service_test

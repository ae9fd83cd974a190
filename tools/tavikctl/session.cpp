// SPDX-License-Identifier: Apache-2.0
// The tavikctl session: client window, link, and notification waits that a
// Ctrl-C interrupts.
#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "json_output.h"
#include "notifications.h"
#include "service_client.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavikctl {

namespace {

using Clock = std::chrono::steady_clock;

// The handler writes a byte here and waits poll the read end, so a signal arriving just before
// poll still wakes it. Both ends stay -1 until InstallSignalHandlers runs; poll skips a negative
// descriptor.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_terminate = 0;

void OnSignal(int sig) {
  // A hang-up (the terminal closed) ends the session as SIGTERM does: the
  // link is stopped and the settings saved on the way out.
  if (sig == SIGTERM || sig == SIGHUP || g_interrupts > 0) g_terminate = 1;
  // Raised only after the test above: a first Ctrl-C finds 0 and just interrupts, a second finds 1
  // and also sets g_terminate, unless ClearInterrupt reset the count in between.
  g_interrupts = g_interrupts + 1;
  const char b = 1;
  if (write(g_pipe[1], &b, 1) < 0) {
    // Nothing to do in a handler.
  }
}

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

void InstallSignalHandlers() {
  // A repeated call keeps the existing pipe. If none can be made, no handler is installed and the
  // signals keep their present actions.
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A hang-up ignored on purpose (nohup) stays ignored.
  struct sigaction hup {};
  if (sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN)
    sigaction(SIGHUP, &sa, nullptr);
  // Writing to a reader that has gone then fails with EPIPE instead of killing the process, which
  // lets Print return false.
  signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() { return g_interrupts > 0; }
bool TerminateRequested() { return g_terminate != 0; }
int InterruptFd() { return g_pipe[0]; }

// Empties the pipe as well as the count: a byte left behind would make each later poll in Next
// return at once. g_terminate is kept, so a request to leave outlasts this.
void ClearInterrupt() {
  char buf[16];
  while (g_pipe[0] >= 0 && read(g_pipe[0], buf, sizeof buf) > 0) {
  }
  g_interrupts = 0;
}

bool Session::Open(std::string* error) {
  if (!RegisterNotifications()) {
    *error = "a notification name was refused";
    return false;
  }
  m_window = tavik_window_create();
  if (m_window == 0) {
    *error = "no client window could be created";
    return false;
  }
  Api_SetHwnd(m_window);
  return true;
}

Session::~Session() {
  if (m_started) Stop();
  if (m_window) tavik_window_destroy(m_window);
}

int Session::Start() {
  int r = TAVIK_init();
  // Set whatever TAVIK_init returned, so the destructor calls TAVIK_uninit after a failed start
  // too.
  m_started = true;
  return r;
}

int Session::Stop() {
  int r = TAVIK_uninit();
  m_started = false;
  return r;
}

double Session::Seconds() const {
  return std::chrono::duration<double>(Clock::now() - m_t0).count();
}

// A pending interruption wins over queued messages until ClearInterrupt. The queue is read before
// the deadline is tested, so a timeout of 0 still takes a waiting message, which Drain relies on.
Got Session::Next(Msg* msg, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (Interrupted()) return Got::kInterrupted;
    tavik_msg m{};
    if (tavik_window_get_message(m_window, &m, 0) == 1) {
      msg->id = m.message;
      msg->wparam = m.wparam;
      msg->lparam = m.lparam;
      if (show && !hidden.count(m.message)) Print(*msg);
      return Got::kMessage;
    }
    if (ServiceLost()) return Got::kLost;  // what came before the loss was taken first
    const int left = MsLeft(deadline);
    if (left == 0) return Got::kTimeout;
    pollfd fds[2] = {{tavik_window_fd(m_window), POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
    if (poll(fds, 2, left) < 0 && errno != EINTR) return Got::kTimeout;
  }
}

void Session::Drain() {
  Msg m;
  while (Next(&m, 0) == Got::kMessage) {
  }
}

// One deadline covers all the messages taken on the way. Unless the result is kMessage, msg may
// hold an unrelated notification.
Got Session::WaitFor(uint32_t id, int timeout_ms, Msg* msg) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Got g = Next(msg, MsLeft(deadline));
    if (g != Got::kMessage || msg->id == id) return g;
  }
}

void Session::Settle(int quiet_ms, int max_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(max_ms);
  Msg m;
  while (MsLeft(deadline) > 0) {
    // The quiet time is cut to what remains: with 200 and 2500, a message at 2400 ms leaves a wait
    // of 100.
    const int wait = quiet_ms < MsLeft(deadline) ? quiet_ms : MsLeft(deadline);
    if (Next(&m, wait) != Got::kMessage) return;
  }
}

Got Session::AwaitBoot() {
  Msg m;
  const Got g = WaitFor(IdOf("UWM_SYS_INIT_END"), 5000, &m);
  if (g == Got::kMessage) Settle(200, 2500);
  return g;
}

std::string Session::Describe(const Msg& m) const {
  const Notification* n = FindById(m.id);
  char head[160];
  std::string name;
  if (n)
    name = full_names ? n->full_name : n->name;
  else
    name = "message 0x" + std::to_string(m.id);
  snprintf(head, sizeof head, "%8.3f  %-26s wParam=%-3u lParam=%u", Seconds(), name.c_str(),
           m.wparam, m.lparam);
  std::string line = head;
  if (n) {
    std::string what = n->describe(m.wparam);
    if (!what.empty()) line += "  " + what;
  }
  return line;
}

bool Session::Print(const Msg& m) const {
  if (json::Enabled()) return json::PrintNotification(*this, m);
  std::string line = Describe(m) + "\n";
  fputs(line.c_str(), stdout);
  // Flushing each line lets a piped reader see it at once.
  return fflush(stdout) == 0 && !ferror(stdout);
}

}  // namespace tavikctl

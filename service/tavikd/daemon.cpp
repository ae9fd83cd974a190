// SPDX-License-Identifier: Apache-2.0
// The daemon's loop. One thread does everything: it takes the bus's
// requests, the driver's notifications and the termination signal from one
// poll(). It never waits on a client: requests are answered as they come,
// signals are queued to the bus daemon (which keeps a queue per client)
// without waiting, and nothing here calls a client.
#include "daemon.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "notification_ids.h"
#include "objects.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavikd {

namespace {

using tavik::dbus::Family;

// Requests served before the loop turns to the notifications and signals.
constexpr int kRequestsPerTurn = 64;

// The diagnostics channel's handler: it runs on the driver's threads, so it
// only wakes the loop (which then reads the port's state) and keeps the
// default's stderr output under TAVIK_LOG.
void OnLinkLog(const char* line, void* ctx) {
  const int fd = *static_cast<int*>(ctx);
  const uint64_t one = 1;
  if (write(fd, &one, sizeof one) < 0) {
    // The counter is saturated only if nobody reads it; nothing to add.
  }
  static const bool to_stderr = [] {
    const char* v = getenv("TAVIK_LOG");
    return v && *v && strcmp(v, "0") != 0;
  }();
  if (to_stderr) fprintf(stderr, "%s\n", line);
}

// SIGTERM, SIGINT and a hang-up (the terminal tavikd was started from
// closed), which would otherwise end it without saving the settings; a
// hang-up ignored on purpose (nohup) stays ignored.
void TerminationSignals(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGINT);
  struct sigaction hup {};
  if (sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) sigaddset(set, SIGHUP);
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set;
  TerminationSignals(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

Daemon::Daemon() = default;

Daemon::~Daemon() {
  tavik_set_log_handler(nullptr, nullptr);
  for (auto& o : m_objects) o.reset();
  m_bus.reset();
  if (m_window) tavik_window_destroy(m_window);
  if (m_signal_fd >= 0) close(m_signal_fd);
  if (m_link_fd >= 0) close(m_link_fd);
}

bool Daemon::Open(bool session_bus, std::string* error) {
  sigset_t set;
  TerminationSignals(&set);
  m_signal_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  m_link_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_signal_fd < 0 || m_link_fd < 0) {
    *error = std::string("signalfd/eventfd: ") + strerror(errno);
    return false;
  }
  if (!tavik::dbus::RegisterNotificationNames()) {
    *error = "a notification name was refused";
    return false;
  }
  m_window = tavik_window_create();
  if (m_window == 0) {
    *error = "no client window could be created";
    return false;
  }
  Api_SetHwnd(m_window);
  tavik_set_log_handler(OnLinkLog, &m_link_fd);
  try {
    m_bus = session_bus ? sdbus::createSessionBusConnection() : sdbus::createSystemBusConnection();
  } catch (const sdbus::Error& e) {
    *error = std::string("cannot connect to the ") + (session_bus ? "session" : "system") +
             " bus: " + e.getMessage();
    return false;
  }
  // A daemon whose name is taken already would only load the settings, fail
  // to own the name, and save them again over what the running one keeps:
  // it stops here, before the driver starts. (Two daemons starting at the
  // same moment both get past this; the loser fails in TakeName.)
  bool owned = false;
  try {
    auto proxy = sdbus::createProxy(*m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    proxy->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string(tavik::dbus::kBusName))
        .storeResultsTo(owned);
  } catch (const sdbus::Error& e) {
    *error =
        std::string("cannot ask the bus who owns ") + tavik::dbus::kBusName + ": " + e.getMessage();
    return false;
  }
  if (owned) {
    *error = std::string(tavik::dbus::kBusName) + " is owned already (is another tavikd running?)";
    return false;
  }
  return true;
}

void Daemon::EmitAllChanges() {
  for (auto& o : m_objects) {
    try {
      o->EmitChanges();
    } catch (const sdbus::Error&) {
      ++m_signals_failed;  // the bus refused to queue more; the next emit names them again
    }
  }
}

void Daemon::Publish(uint32_t message, uint32_t wparam, uint32_t lparam) {
  const tavik::dbus::NotificationName* n = tavik::dbus::NotificationById(message);
  if (!n) return;  // not one of the driver's notifications
  // The properties first, so that a client that reads its cached
  // properties on the signal finds them current.
  EmitAllChanges();
  const Family f = tavik::dbus::FamilyOfNotification(n->short_name);
  try {
    m_objects[static_cast<int>(f)]->Notify(n->short_name, wparam, lparam);
    ++m_signals_emitted;
  } catch (const sdbus::Error&) {
    ++m_signals_failed;
  }
}

void Daemon::DrainWindow(bool* init_seen) {
  static const uint32_t init_end = [] {
    const auto* n = tavik::dbus::NotificationByShortName("UWM_SYS_INIT_END");
    return n ? n->id : 0;
  }();
  tavik_msg m{};
  while (tavik_window_get_message(m_window, &m, 0) == 1) {
    if (m.message == init_end) *init_seen = true;
    Publish(m.message, m.wparam, m.lparam);
  }
}

bool Daemon::TakeName(std::string* error) {
  try {
    m_bus->requestName(tavik::dbus::kBusName);
  } catch (const sdbus::Error& e) {
    *error = std::string("cannot own ") + tavik::dbus::kBusName + ": " + e.getMessage();
    return false;
  }
  return true;
}

int Daemon::Run(int init_wait_ms) {
  const AfterCall after = [this] { EmitAllChanges(); };
  m_objects[static_cast<int>(Family::kSystem)] = MakeSystemObject(*m_bus, after, m_window);
  m_objects[static_cast<int>(Family::kRadio)] = MakeRadioObject(*m_bus, after);
  m_objects[static_cast<int>(Family::kAudio)] = MakeAudioObject(*m_bus, after);
  m_objects[static_cast<int>(Family::kVideo)] = MakeVideoObject(*m_bus, after);
  m_objects[static_cast<int>(Family::kLink)] = MakeLinkObject(*m_bus, &m_signals_emitted);
  EmitAllChanges();  // takes the first values

  using Clock = std::chrono::steady_clock;
  const auto init_deadline = Clock::now() + std::chrono::milliseconds(init_wait_ms);
  bool init_seen = false, named = false;
  std::string error;
  if (init_wait_ms <= 0) {
    if (!TakeName(&error)) {
      fprintf(stderr, "tavikd: %s\n", error.c_str());
      return 1;
    }
    named = true;
  }
  const int window_fd = tavik_window_fd(m_window);
  for (;;) {
    try {
      // A bounded number of requests per turn: callers that keep the bus
      // busy must not hold up the notifications and the termination signal.
      for (int n = 0; n < kRequestsPerTurn && m_bus->processPendingRequest(); ++n) {
      }
    } catch (const sdbus::Error& e) {
      fprintf(stderr, "tavikd: the bus connection failed: %s\n", e.getMessage().c_str());
      return 1;
    }
    DrainWindow(&init_seen);
    if (!named && (init_seen || Clock::now() >= init_deadline)) {
      if (!init_seen) fprintf(stderr, "tavikd: the MCU did not report its start-up; serving\n");
      if (!TakeName(&error)) {
        fprintf(stderr, "tavikd: %s\n", error.c_str());
        return 1;
      }
      named = true;
    }

    const sdbus::IConnection::PollData bus_poll = m_bus->getEventLoopPollData();
    int timeout = bus_poll.getPollTimeout();
    if (!named) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(init_deadline - Clock::now());
      const int ms = left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    pollfd fds[4] = {{bus_poll.fd, bus_poll.events, 0},
                     {window_fd, POLLIN, 0},
                     {m_signal_fd, POLLIN, 0},
                     {m_link_fd, POLLIN, 0}};
    if (poll(fds, 4, timeout) < 0 && errno != EINTR) {
      perror("tavikd: poll");
      return 1;
    }
    if (fds[2].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(m_signal_fd, &info, sizeof info) == sizeof info) return 0;
    }
    if (fds[3].revents & POLLIN) {
      uint64_t count = 0;
      if (read(m_link_fd, &count, sizeof count) > 0) {
        try {
          m_objects[static_cast<int>(Family::kLink)]->EmitChanges();
        } catch (const sdbus::Error&) {
          ++m_signals_failed;
        }
      }
    }
  }
}

}  // namespace tavikd

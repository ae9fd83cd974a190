/* SPDX-License-Identifier: Apache-2.0 */
// The service tests' world: a private dbus-daemon, tavikd with the
// simulator on it, client processes, and waits on the bus's events.
#pragma once

#include <sdbus-c++/sdbus-c++.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavik::service_test {

// A child process whose standard output is read line by line.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& o) noexcept;
  Child& operator=(Child&&) = delete;

  // Starts argv[0] (a path) with `env` added to the environment.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  // The next line of its standard output within timeout_ms; false at its
  // end or on time-out.
  bool ReadLine(std::string* line, int timeout_ms);
  // Its exit status within timeout_ms (-1 if killed or still running).
  int Wait(int timeout_ms);
  void Signal(int sig);
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
};

// A private bus: a dbus-daemon on a socket in a temporary directory, with
// the session configuration, the same open to every user, or a system-bus
// configuration that includes the service's policy file.
class PrivateBus {
 public:
  enum class Kind { kSession, kAnyUser, kSystemPolicy };
  ~PrivateBus();
  bool Start(Kind kind, std::string* error);
  const std::string& Address() const { return m_address; }
  const std::string& Dir() const { return m_dir; }
  // The environment a client of this bus needs.
  std::string EnvVar() const;
  // Ends the bus's daemon (a restart of the system bus, a crash): every
  // connection to it is dropped.
  void Stop();
  Kind kind() const { return m_kind; }

 private:
  Kind m_kind = Kind::kSession;
  std::string m_dir, m_address;
  Child m_daemon;
};

// Processes the connection's pending messages until `done` holds or
// timeout_ms passed; the result of `done`.
bool PumpUntil(sdbus::IConnection& bus, const std::function<bool()>& done, int timeout_ms);

// Watches NameOwnerChanged of the service's name.
class OwnerWatch {
 public:
  explicit OwnerWatch(sdbus::IConnection& bus);
  // The service has an owner now (asked of the bus).
  bool HasOwner();
  // The owners seen so far, "" for "no owner", in order.
  std::vector<std::string> changes;

 private:
  std::unique_ptr<sdbus::IProxy> m_proxy;
};

// tavikd --sim on `bus`, with its settings under root.
class ServiceProcess {
 public:
  // `sim_args` go to the simulator.
  bool Start(const PrivateBus& bus, const std::string& root,
             const std::vector<std::string>& sim_args = {});
  // Sends SIGTERM and returns the exit status.
  int Terminate(int timeout_ms);
  Child& child() { return m_child; }

 private:
  Child m_child;
};

}  // namespace tavik::service_test

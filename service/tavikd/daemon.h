/* SPDX-License-Identifier: Apache-2.0 */
// The service's one thread: the bus connection, the five objects, the
// driver's client window, and the loop that serves them until SIGTERM (or
// SIGINT, or a hang-up).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "bus_names.h"
#include "family_object.h"

namespace tavikd {

class Daemon {
 public:
  Daemon();
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Before TAVIK_init: SIGTERM, SIGINT and SIGHUP (unless it is ignored)
  // are taken on a descriptor (so block them before any thread starts), the
  // notification names are registered, the client window is created and
  // named with Api_SetHwnd, and the daemon connects to the bus (the session
  // bus, else the system bus) and makes sure no other daemon owns the name.
  // False with `error` set when one of them fails.
  bool Open(bool session_bus, std::string* error);

  // After TAVIK_init: serves the objects, waits up to `init_wait_ms` for the
  // MCU's end of initialisation (0: not at all) before taking the bus name,
  // then serves until SIGTERM, SIGINT or SIGHUP. Returns the exit status.
  int Run(int init_wait_ms);

 private:
  void Publish(uint32_t message, uint32_t wparam, uint32_t lparam);
  void EmitAllChanges();
  void DrainWindow(bool* init_seen);
  bool TakeName(std::string* error);

  int m_signal_fd = -1;
  int m_link_fd = -1;  // an eventfd the diagnostics channel wakes
  uint32_t m_window = 0;
  std::unique_ptr<sdbus::IConnection> m_bus;
  std::array<std::unique_ptr<FamilyObject>, tavik::dbus::kFamilyCount> m_objects;
  uint64_t m_signals_emitted = 0;
  uint64_t m_signals_failed = 0;
};

// Blocks SIGTERM, SIGINT and SIGHUP (unless it is ignored) in the calling
// thread (and every thread it starts afterwards), so that only the daemon's
// descriptor takes them.
void BlockTerminationSignals();

}  // namespace tavikd

/* SPDX-License-Identifier: Apache-2.0 */
// One tavikctl session: the client window, the link's start and stop, the
// settings root, the simulator child, and waiting for notifications.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "sim_child.h"

namespace tavikctl {

struct Msg {
  uint32_t id = 0, wparam = 0, lparam = 0;
};

// kLost: the service's bus connection is gone (--service); nothing more comes.
enum class Got { kMessage, kTimeout, kInterrupted, kLost };

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimeout = 3;
inline constexpr int kExitInterrupted = 130;

// Set up by InstallSignalHandlers: SIGINT, SIGTERM and SIGHUP mark an
// interruption and wake every wait.
void InstallSignalHandlers();
bool Interrupted();
bool TerminateRequested();  // SIGTERM, SIGHUP (or a second Ctrl-C): leave altogether
void ClearInterrupt();
int InterruptFd();  // readable while an interruption is pending

class Session {
 public:
  // Registers the names, creates the client window and names it to the driver.
  bool Open(std::string* error);
  ~Session();

  // TAVIK_init / TAVIK_uninit, remembering whether the link runs.
  int Start();
  int Stop();
  bool Started() const { return m_started; }

  // Takes the next notification within timeout_ms (showing it when asked).
  Got Next(Msg* msg, int timeout_ms);
  // Takes what is pending without waiting.
  void Drain();
  // Waits for `id`; other notifications are taken (and shown) on the way.
  Got WaitFor(uint32_t id, int timeout_ms, Msg* msg);
  // Takes notifications until none arrived for quiet_ms, at most max_ms.
  void Settle(int quiet_ms, int max_ms);
  // Waits for the MCU's start-up reports (the simulated MCU boots when its
  // line is opened), so that they do not mix with the commands' answers.
  Got AwaitBoot();

  // The watch line of a notification: time, name, parameters, state.
  std::string Describe(const Msg& m) const;
  // False when the output could not take it (its reader has gone).
  bool Print(const Msg& m) const;

  uint32_t Window() const { return m_window; }
  double Seconds() const;

  // Options.
  bool show = false;          // print notifications taken while commands wait
  bool full_names = false;    // names with their family suffix
  std::set<uint32_t> hidden;  // not shown (watch still prints them)
  int timeout_ms = 2000;      // report-back time-out of setter commands
  SimChild* sim = nullptr;
  bool boot_wait = false;     // each start waits for the MCU's start-up reports
  std::string root;           // settings root, "" for the platform's default
  std::string settings_file;  // <root>/My Documents/ZEL.ini when known

 private:
  uint32_t m_window = 0;
  bool m_started = false;
  std::chrono::steady_clock::time_point m_t0 = std::chrono::steady_clock::now();
};

}  // namespace tavikctl

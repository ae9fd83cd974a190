/* SPDX-License-Identifier: Apache-2.0 */
// Test support for the line and file fault tests: a raw pseudo-terminal
// whose far end the test controls, the diagnostics channel recorded, and a
// call whose duration is bounded by a wait on its completion.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavik::faults {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// How a test stops the line from taking the driver's output.
enum class Stall {
  kFlowStopped,  // tcflow(TCOOFF) on the line: the terminal sends nothing
  kUnreadPeer,   // the far end never reads: the line's buffer is full
};

// An openpty pair, both ends raw. The test keeps a descriptor of the near
// end (the one the driver opens by its path) to control the line with.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& Path() const { return m_path; }
  // Makes the line take no more output from the near end.
  void StallOutput(Stall how);
  // Reads what the near end sent until `want` was seen or `timeout`
  // passed; true when it was seen.
  bool AwaitBytes(const Bytes& want, milliseconds timeout);
  // Closes both ends: the driver's end hangs up.
  void Close();
  // Hangs up every opener of the near end (TIOCVHANGUP, which needs
  // CAP_SYS_ADMIN) while the node stays; false if refused.
  bool HangUp();

 private:
  int m_master = -1;
  int m_near = -1;
  std::string m_path;
};

// Records the lines of the diagnostics channel while it lives.
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  // Waits until `count` lines holding `text` have arrived.
  bool AwaitLine(const std::string& text, milliseconds timeout, size_t count = 1);
  std::vector<std::string> Lines();

 private:
  static void Handler(const char* line, void* ctx);
  size_t CountLocked(const std::string& text) const;

  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::vector<std::string> m_lines;
};

// Runs `call` on a thread of its own and waits up to `limit` for it to end.
// Returns how long it took; on time-out runs `release` (which must make the
// call end, so that the thread can be joined) and returns nothing.
std::optional<milliseconds> RunWithin(const std::function<void()>& call, milliseconds limit,
                                      const std::function<void()>& release);

}  // namespace tavik::faults

// SPDX-License-Identifier: Apache-2.0
// Test support for the fault tests: pseudo-terminal, diagnostics recorder,
// bounded calls.
#include "fault_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <stdexcept>
#include <thread>

#include "tavik_platform.h"

namespace tavik::faults {

Pty::Pty() {
  char name[256] = {};
  if (openpty(&m_master, &m_near, name, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  for (int fd : {m_master, m_near}) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  m_path = name;
}

Pty::~Pty() { Close(); }

void Pty::Close() {
  if (m_master >= 0) close(m_master);
  if (m_near >= 0) close(m_near);
  m_master = m_near = -1;
}

bool Pty::HangUp() {
  if (ioctl(m_near, TIOCVHANGUP, 0) != 0) return false;
  close(m_near);  // hung up too: useless from now on
  m_near = -1;
  return true;
}

void Pty::StallOutput(Stall how) {
  if (how == Stall::kFlowStopped) {
    tcflow(m_near, TCOOFF);
    return;
  }
  // Fill the line's buffer from the near end until it takes no more.
  const int flags = fcntl(m_near, F_GETFL);
  fcntl(m_near, F_SETFL, flags | O_NONBLOCK);
  // Smaller and smaller writes, down to single bytes, until no room is
  // left at all. The terminal moves bytes on to the far end's read buffer
  // in the background, making room again until that buffer is full too:
  // fill again while room appears within a while.
  const std::vector<uint8_t> chunk(4096, 0x00);
  do {
    for (size_t size = chunk.size(); size > 0; size /= 2) {
      for (;;) {
        const ssize_t n = write(m_near, chunk.data(), size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
      }
    }
    pollfd p{m_near, POLLOUT, 0};
    if (poll(&p, 1, 200) <= 0) break;
  } while (true);
  fcntl(m_near, F_SETFL, flags);
}

bool Pty::AwaitBytes(const Bytes& want, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Bytes seen;
  for (;;) {
    if (std::search(seen.begin(), seen.end(), want.begin(), want.end()) != seen.end()) return true;
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_master < 0) return false;
    pollfd p{m_master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    uint8_t buffer[512];
    const ssize_t n = read(m_master, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.insert(seen.end(), buffer, buffer + n);
  }
}

LogRecorder::LogRecorder() { tavik_set_log_handler(&LogRecorder::Handler, this); }

LogRecorder::~LogRecorder() { tavik_set_log_handler(nullptr, nullptr); }

void LogRecorder::Handler(const char* line, void* ctx) {
  auto* self = static_cast<LogRecorder*>(ctx);
  std::lock_guard<std::mutex> guard(self->m_lock);
  self->m_lines.emplace_back(line);
  self->m_arrived.notify_all();
}

size_t LogRecorder::CountLocked(const std::string& text) const {
  return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const auto& l) {
    return l.find(text) != std::string::npos;
  }));
}

bool LogRecorder::AwaitLine(const std::string& text, milliseconds timeout, size_t count) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_arrived.wait_for(guard, timeout, [&] { return CountLocked(text) >= count; });
}

std::vector<std::string> LogRecorder::Lines() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lines;
}

std::optional<milliseconds> RunWithin(const std::function<void()>& call, milliseconds limit,
                                      const std::function<void()>& release) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  const auto start = std::chrono::steady_clock::now();
  std::thread runner([&] {
    call();
    done.set_value();
  });
  const bool in_time = finished.wait_for(limit) == std::future_status::ready;
  const auto took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  if (!in_time) release();
  runner.join();
  if (!in_time) return std::nullopt;
  return took;
}

}  // namespace tavik::faults

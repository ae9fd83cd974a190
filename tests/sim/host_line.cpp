// SPDX-License-Identifier: Apache-2.0
// The host's end of the simulator's line for tests.
#include "host_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tavik::sim::test {

// Plays the host on the slave side of a pseudo-terminal and turns the byte stream into events,
// either loose bytes or whole frames. Next, WaitFrame and Collect call Pump, which reads what has
// arrived, keeps it raw and passes it byte by byte to Parse, and Parse queues the finished events.
// There is no reader thread, so bytes are taken in and acknowledged only while one of these calls
// runs. A failed open leaves the descriptor at -1, and reads then yield no data.
HostLine::HostLine(const std::string& slave_path) {
  m_fd = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) return;
  termios t{};
  // Raw mode stops the terminal from echoing the simulator's bytes back to it and from translating
  // bytes such as carriage returns.
  if (tcgetattr(m_fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(m_fd, TCSANOW, &t);
  }
}

HostLine::~HostLine() { Close(); }

void HostLine::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

void HostLine::Write(const Bytes& bytes) {
  size_t done = 0;
  while (m_fd >= 0 && done < bytes.size()) {
    ssize_t w = write(m_fd, bytes.data() + done, bytes.size() - done);
    if (w > 0)
      done += static_cast<size_t>(w);
    else if (w < 0 && errno != EAGAIN && errno != EINTR)
      break;
  }
}

void HostLine::Parse(uint8_t b) {
  switch (m_state) {
    case 0:
      if (b == 0x22) {
        m_raw.assign(1, b);
        m_state = 1;
      } else {
        LineEvent e;
        e.byte = b;
        e.raw = {b};
        e.when = Clock::now();
        m_events.push_back(e);
      }
      return;
    case 1:
      m_raw.push_back(b);
      m_need = static_cast<size_t>(b) + 1;  // message and checksum
      m_state = 2;
      return;
    default: {
      m_raw.push_back(b);
      // For 22 05 85 80 01 00 14 E1 the length 5 sets m_need to 6, so the frame closes on E1.
      if (--m_need) return;
      m_state = 0;
      uint8_t sum = 0;
      // The length byte is summed but the start byte is not: 05 85 80 01 00 14 E1 adds up to
      // 0x200, which is 0 in eight bits.
      for (size_t i = 1; i < m_raw.size(); ++i) sum = static_cast<uint8_t>(sum + m_raw[i]);
      LineEvent e;
      e.frame = true;
      e.bad = sum != 0;
      e.raw = m_raw;
      e.message.assign(m_raw.begin() + 2, m_raw.end() - 1);
      e.when = Clock::now();
      if (!e.bad && m_auto_ack)
        Write({static_cast<uint8_t>(!e.message.empty() && e.message[0] == 3 ? 0x51 : 0x5C)});
      m_events.push_back(e);
    }
  }
}

bool HostLine::Pump(Clock::time_point deadline) {
  if (m_fd < 0 || m_hung_up) return false;
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  pollfd p{m_fd, POLLIN, 0};
  int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
  if (r <= 0) return false;
  uint8_t buf[512];
  ssize_t n = read(m_fd, buf, sizeof buf);
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      m_all.push_back(buf[i]);
      Parse(buf[i]);
    }
    return true;
  }
  // An interrupted or empty non-blocking read does not mean that the line is gone.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) m_hung_up = true;
  return false;
}

bool HostLine::Next(LineEvent* event, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (m_events.empty()) {
    if (Clock::now() >= deadline || m_hung_up) return false;
    Pump(deadline);
  }
  *event = m_events.front();
  m_events.pop_front();
  return true;
}

bool HostLine::WaitFrame(const std::function<bool(const Bytes&)>& match, Bytes* message,
                         milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  LineEvent e;
  for (;;) {
    // The time left is worked out afresh for each event, so that events that do not match cannot
    // extend the wait.
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() < 0 || !Next(&e, left)) return false;
    if (e.frame && !e.bad && (!match || match(e.message))) {
      if (message) *message = e.message;
      return true;
    }
  }
}

std::vector<LineEvent> HostLine::Collect(milliseconds window) {
  auto deadline = Clock::now() + window;
  while (Clock::now() < deadline && !m_hung_up) Pump(deadline);
  // Events queued before the window began are handed over too.
  std::vector<LineEvent> out(m_events.begin(), m_events.end());
  m_events.clear();
  return out;
}

}  // namespace tavik::sim::test

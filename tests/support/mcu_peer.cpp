// SPDX-License-Identifier: Apache-2.0
// Test support: frames, the MCU peer, client windows and the temporary root
// (the line itself is in pty_line_posix.cpp and pty_line_win32.cpp).
#include "mcu_peer.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "tavik_platform.h"

namespace tavik::test {

using Clock = std::chrono::steady_clock;

// The checksum makes the length byte, the message bytes and itself add up to 0 modulo 256, which
// is the test Parse applies; the start byte is left out of the sum. For the message 85 the sum is
// 01 + 85 = 86, so the frame is 22 01 85 7A. The length has one byte, so a message may hold at
// most 255 bytes.
Bytes Frame(const Bytes& message) {
  Bytes f;
  f.push_back(0x22);
  f.push_back(static_cast<uint8_t>(message.size()));
  uint8_t sum = static_cast<uint8_t>(message.size());
  for (uint8_t b : message) {
    f.push_back(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  f.push_back(static_cast<uint8_t>(0x100 - sum));
  return f;
}

std::string Hex(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The space goes before each byte except the first, so the text has none at either end; the
    // longest piece, " FF" and its terminator, just fills buf.
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

Bytes PtyLine::ReadFor(milliseconds window) {
  Bytes out;
  const auto deadline = Clock::now() + window;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // The cast cuts to whole milliseconds, so less than 1 ms left counts as none.
    if (left.count() <= 0) break;
    uint8_t buf[256];
    const long n = ReadOnce(buf, sizeof buf, left);
    if (n < 0) break;
    // A time-out gives n = 0, which appends nothing, and the next pass finds the deadline.
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

Bytes PtyLine::ReadUpTo(size_t count, milliseconds timeout) {
  Bytes out;
  const auto deadline = Clock::now() + timeout;
  while (out.size() < count) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    uint8_t buf[256];
    // Asks for no more than is still missing, so later bytes stay on the line for the next read:
    // for a count of 300 the requests are at most 256 and then, if that came whole, 44.
    const size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
    const long n = ReadOnce(buf, want, left);
    if (n < 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Takes one byte at a time and keeps its place in members, so a frame may be split over several
// reads.
void McuPeer::Parse(uint8_t b) {
  switch (m_state) {
    case 0:
      if (b == 0x22) {
        m_state = 1;
      } else {
        HostEvent e;
        e.byte = b;
        e.when = Clock::now();
        m_events.push_back(e);
      }
      return;
    case 1:
      m_length = b;
      m_body.clear();
      // The length byte goes into the body because the checksum covers it.
      m_body.push_back(b);
      m_state = 2;
      return;
    default: {
      m_body.push_back(b);
      // Complete at L + 2 bytes: the length, L message bytes and the checksum. For 01 85 7A that
      // is 3. Until then a 0x22 is plain data and starts no new frame.
      if (static_cast<int>(m_body.size()) < m_length + 2) return;
      uint8_t sum = 0;
      for (uint8_t x : m_body) sum = static_cast<uint8_t>(sum + x);
      m_state = 0;
      // A damaged frame is only counted: it gives no event and no acknowledgement, and its bytes
      // are not searched for another start.
      if (sum != 0) {
        ++m_bad_checksums;
        return;
      }
      HostEvent e;
      e.is_frame = true;
      e.message.assign(m_body.begin() + 1, m_body.end() - 1);
      e.when = Clock::now();
      m_events.push_back(e);
      // The acknowledgement goes out during parsing, so the host gets it only while a test is
      // inside a call that pumps.
      if (m_auto_ack) m_line.Write({0x5C});
    }
  }
}

void McuPeer::Pump(milliseconds timeout) {
  uint8_t buf[256];
  const long n = m_line.ReadOnce(buf, sizeof buf, timeout);
  // On a time-out (0) or an ended line (-1) nothing is parsed, so callers see both as their own
  // time-out.
  for (long i = 0; i < n; ++i) Parse(buf[i]);
}

bool McuPeer::NextEvent(HostEvent* event, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Queued events are served before the clock is looked at, so even a zero time-out returns one
  // that is already there.
  while (m_events.empty()) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    Pump(left);
  }
  *event = m_events.front();
  m_events.pop_front();
  return true;
}

bool McuPeer::NextFrame(Bytes* message, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Searches from the oldest event and removes just the match, so the loose bytes passed over
    // keep their order for the other calls.
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
      if (it->is_frame) {
        *message = it->message;
        m_events.erase(it);
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    Pump(left);
  }
}

bool McuPeer::NextLooseByte(uint8_t* byte, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
      if (!it->is_frame) {
        *byte = it->byte;
        m_events.erase(it);
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    Pump(left);
  }
}

std::vector<HostEvent> McuPeer::EventsFor(milliseconds window) {
  const auto deadline = Clock::now() + window;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    Pump(left);
  }
  // Events that earlier calls left in the queue are returned too, ahead of the newly parsed ones.
  std::vector<HostEvent> out(m_events.begin(), m_events.end());
  m_events.clear();
  return out;
}

void McuPeer::SendFrame(const Bytes& message) { m_line.Write(Frame(message)); }

ClientWindow::ClientWindow() : m_handle(tavik_window_create()) {}
ClientWindow::~ClientWindow() { tavik_window_destroy(m_handle); }

bool ClientWindow::WaitFor(uint32_t message, uint32_t* wparam, uint32_t* lparam,
                           milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    tavik_msg m{};
    // After the deadline the wait becomes 0 instead of negative, so messages already queued are
    // still looked at; the call gives up only when a look finds none.
    const int wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    if (tavik_window_get_message(m_handle, &m, wait) != 1) {
      if (left.count() <= 0) return false;
      continue;
    }
    if (m.message == message) {
      if (wparam) *wparam = m.wparam;
      if (lparam) *lparam = m.lparam;
      return true;
    }
  }
}

std::vector<ClientWindow::Msg> ClientWindow::Drain(milliseconds window) {
  std::vector<Msg> out;
  const auto deadline = Clock::now() + window;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    tavik_msg m{};
    const int timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    if (tavik_window_get_message(m_handle, &m, timeout) != 1) {
      // Ends only once the window has passed and a look without waiting finds nothing, so what is
      // queued at the deadline is still collected.
      if (left.count() <= 0) break;
      continue;
    }
    out.push_back({m.message, m.wparam, m.lparam});
  }
  return out;
}

TempRoot::TempRoot() {
  // A new directory of a random name: create_directory fails on one that
  // exists, so parallel test processes never share a root.
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
    char name[32];
    // The name takes 11 + 16 characters and a terminator, 28 of the 32 bytes.
    std::snprintf(name, sizeof name, "tavik-test-%08x%08x", random(), random());
    std::error_code ec;
    // The path is set only when this call created the directory, and a set path is what ends the
    // loop.
    if (std::filesystem::create_directory(base / name, ec)) m_path = (base / name).string();
  }
  if (m_path.empty()) throw std::runtime_error("no temporary directory");
  // Made before any test writes, since opening a file in a missing folder fails with a path error.
  std::filesystem::create_directories(std::filesystem::path(m_path) / "My Documents");
  tavik_set_root(m_path.c_str());
}

TempRoot::~TempRoot() {
  // With an error code remove_all reports a failed removal here instead of throwing out of a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string TempRoot::DocumentPath(const std::string& name) const {
  return (std::filesystem::path(m_path) / "My Documents" / name).string();
}

}  // namespace tavik::test

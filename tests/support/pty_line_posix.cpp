// SPDX-License-Identifier: Apache-2.0
// Test support: the MCU's end of the line as the master of an openpty pair.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include "mcu_peer.h"
#include "tavik_platform.h"

namespace tavik::test {

PtyLine::PtyLine(const char* device_name) {
  int slave = -1;
  char name[256] = {};
  if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  termios t{};
  tcgetattr(m_master, &t);
  // Raw mode stops the terminal layer from echoing bytes back to their sender and from translating
  // carriage returns and newlines, either of which would corrupt binary frames.
  cfmakeraw(&t);
  tcsetattr(m_master, TCSANOW, &t);
  m_slave_path = name;
  m_slave_keepalive = slave;
  tavik_map_device(device_name, m_slave_path.c_str());
}

PtyLine::~PtyLine() {
  if (m_master >= 0) close(m_master);
  if (m_slave_keepalive >= 0) close(m_slave_keepalive);
}

long PtyLine::ReadOnce(uint8_t* buffer, size_t capacity, milliseconds timeout) {
  if (m_master < 0) return -1;
  pollfd p{m_master, POLLIN, 0};
  // The time-out must not be negative, or poll would wait without end; the callers in mcu_peer.cpp
  // check the time left first. A failed poll also returns 0, like a time-out.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return 0;
  const ssize_t n = read(m_master, buffer, capacity);
  return n > 0 ? static_cast<long>(n) : -1;
}

void PtyLine::Write(const Bytes& bytes) {
  size_t done = 0;
  while (m_master >= 0 && done < bytes.size()) {
    // One write may take only part of the bytes, so the loop goes on from the first unsent one.
    ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void PtyLine::CloseMaster() {
  if (m_master >= 0) close(m_master);
  // Marks the descriptor as closed, so that the destructor does not close it again and ReadOnce
  // and Write stop using it.
  m_master = -1;
}

}  // namespace tavik::test

// SPDX-License-Identifier: Apache-2.0
// Pseudo-terminal handling for the simulator.
#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavik::sim {

bool PtyPort::Open(std::string* error) {
  Close();
  int master = -1, slave = -1;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    *error = std::string("openpty: ") + strerror(errno);
    return false;
  }
  termios t{};
  tcgetattr(slave, &t);
  // Raw mode stops the line discipline from echoing bytes or translating control characters and
  // line ends, which would corrupt binary messages.
  cfmakeraw(&t);
  cfsetispeed(&t, B19200);
  cfsetospeed(&t, B19200);
  t.c_cflag |= CLOCAL | CREAD;
  tcsetattr(slave, TCSANOW, &t);
  // The settings stay with the pair after this copy of the slave closes.
  close(slave);
  // Read and Write depend on this to return at once when no data or no room is available.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  m_master = master;
  m_slave_path = name;
  return true;
}

void PtyPort::Close() {
  if (m_master >= 0) close(m_master);
  m_master = -1;
}

// Open closes its own slave copy, so the master reports POLLHUP until some process opens the slave
// path; the zero timeout only samples that state.
bool PtyPort::SlaveOpen() const {
  if (m_master < 0) return false;
  pollfd p{m_master, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return (p.revents & POLLHUP) == 0;
}

// Returns 0 when nothing can be read yet, and -1 for a closed port or another error.
long PtyPort::Read(uint8_t* buf, size_t cap) {
  if (m_master < 0) return -1;
  ssize_t n = read(m_master, buf, cap);
  if (n > 0) return n;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  if (n < 0 && errno == EIO) return 0;  // no slave open at the moment
  return n == 0 ? 0 : -1;
}

// May accept only part: if 6 of 10 bytes fit and the next write gives EAGAIN, it returns 6.
size_t PtyPort::Write(const uint8_t* bytes, size_t n) {
  if (m_master < 0) return 0;
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(m_master, bytes + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

}  // namespace tavik::sim

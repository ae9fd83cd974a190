// SPDX-License-Identifier: Apache-2.0
// The Linux-only serial calls: CMSPAR and the serial driver's settings of
// <linux/serial.h>. Pseudo-terminals and most USB adapters refuse the
// driver settings, which changes nothing for the link.
#include "platform/serial_linux.h"

#include <linux/major.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tavik::platform::linux_serial {

tcflag_t StickParityFlag() { return CMSPAR; }

void RequestLowLatency(int fd) {
  serial_struct info;
  if (ioctl(fd, TIOCGSERIAL, &info) == 0) {
    info.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &info);
  }
}

void DropClosingWait(int fd) {
  serial_struct info;
  if (ioctl(fd, TIOCGSERIAL, &info) == 0 && info.closing_wait != ASYNC_CLOSING_WAIT_NONE) {
    info.closing_wait = ASYNC_CLOSING_WAIT_NONE;
    (void)ioctl(fd, TIOCSSERIAL, &info);
  }
}

bool IsPseudoTerminalSlave(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned device_major = major(st.st_rdev);
  return device_major == PTY_SLAVE_MAJOR ||
         (device_major >= UNIX98_PTY_SLAVE_MAJOR &&
          device_major < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT);
}

}  // namespace tavik::platform::linux_serial

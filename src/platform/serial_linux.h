/* SPDX-License-Identifier: Apache-2.0 */
// The serial calls that only Linux has (stick parity, the serial driver's
// low-latency and closing-wait settings), kept apart from the POSIX backend.
#pragma once

#include <termios.h>

#include <cstdint>

namespace tavik::platform::linux_serial {

// The c_cflag bit that makes parity "stick" (mark or space parity).
tcflag_t StickParityFlag();

// Asks the serial driver to hand over received bytes at once.
void RequestLowLatency(int fd);

// Makes a close return without waiting for unsent output to drain (a line
// whose far end stopped taking bytes would hold the close for up to 30 s).
void DropClosingWait(int fd);

// Whether `fd` is the slave side of a pseudo-terminal: a terminal that lives
// as long as its master, beyond the last close of the slave.
bool IsPseudoTerminalSlave(int fd);

}  // namespace tavik::platform::linux_serial

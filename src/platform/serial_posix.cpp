// SPDX-License-Identifier: Apache-2.0
// Serial devices over termios: "COMn:" names mapped to device paths, the
// line-settings and time-out records applied and verified, poll-style reads,
// writes that a stop can end, and a device that went away opened again when
// its path comes back.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/last_error.h"
#include "platform/link_diagnostics.h"
#include "platform/port_names.h"
#include "platform/posix_internal.h"
#include "platform/serial.h"
#include "platform/serial_linux.h"

namespace tavik::platform {

struct SerialDevice {
  // The descriptor's number stays the same for the handle's life: a reopen
  // puts the new device in its place (dup2), so that a thread polling it
  // and the device watch keep working on the same number.
  int fd = -1;
  std::string path;             // the path opened, watched while the device is gone
  SerialLineSettings settings;  // what was last set (fields termios cannot hold)
  SerialTimeouts timeouts;
  uint32_t event_mask = 0;
  // The line as last applied, given again to a reopened device. Written
  // while the line is set up, before reads and writes run.
  termios line{};
  bool dtr = false, rts = false, modem_lines_set = false;

  // SerialCancelIo: the flag, and a pipe whose read end turns readable to
  // wake a writer waiting in poll().
  std::atomic<bool> cancelled{false};
  int stop_pipe[2] = {-1, -1};

  // The device went away: set by the first failing read or write of the
  // current device (its generation), cleared by a reopen.
  std::atomic<bool> lost{false};
  std::atomic<uint32_t> lost_error{0};
  std::atomic<uint64_t> generation{0};
  std::atomic<int64_t> next_look_ns{0};  // when the path may be looked at again
  std::mutex reopen_lock;                // taken with try_lock only: nobody waits on it
  // The lost device was let go: `fd` holds a stand-in until the reopen.
  // Written under reopen_lock.
  bool released = false;
  // The lost device was a pseudo-terminal that is no more (its far end
  // closed it for good): the number at its path, once free, goes to the next
  // pseudo-terminal any program opens. Written under reopen_lock.
  bool pty_gone = false;

  // A write waits for room: said once on the diagnostics channel, again only
  // after a write went out without waiting.
  std::atomic<bool> stalled{false};
};

namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFF;

// Explicit mapping first, then TAVIK_COMn, then /dev/ttyS(n-1).
std::string DevicePath(unsigned port) {
  const std::string path = ports::MappedPath(port);
  if (!path.empty()) return path;
  const std::string variable = "TAVIK_COM" + std::to_string(port);
  const char* from_environment = std::getenv(variable.c_str());
  if (from_environment != nullptr && from_environment[0] != 0) return from_environment;
  return "/dev/ttyS" + std::to_string(port - 1);
}

// ---- line settings -------------------------------------------------------------

struct BaudEntry {
  uint32_t rate;
  speed_t code;
};

constexpr BaudEntry kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedOf(uint32_t rate, speed_t* code) {
  for (const BaudEntry& e : kBaudRates) {
    if (e.rate == rate) {
      *code = e.code;
      return true;
    }
  }
  return false;
}

uint32_t RateOf(speed_t code) {
  for (const BaudEntry& e : kBaudRates) {
    if (e.code == code) return e.rate;
  }
  return 0;
}

// Raw mode: no line discipline, no translation, no flow control of any kind.
void MakeRaw(termios* t) {
  t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                       IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
  t->c_cflag |= CLOCAL | CREAD;
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
}

// The settings record as termios bits; false for values the line cannot take.
bool ToTermios(const SerialLineSettings& s, termios* t) {
  speed_t speed;
  if (!SpeedOf(s.BaudRate, &speed)) return false;
  tcflag_t size;
  switch (s.ByteSize) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return false;
  }
  tcflag_t parity;
  switch (s.Parity) {
    case kNoParity:
      parity = 0;
      break;
    case kOddParity:
      parity = PARENB | PARODD;
      break;
    case kEvenParity:
      parity = PARENB;
      break;
    case kMarkParity:
      parity = PARENB | linux_serial::StickParityFlag() | PARODD;
      break;
    case kSpaceParity:
      parity = PARENB | linux_serial::StickParityFlag();
      break;
    default:
      return false;
  }
  tcflag_t stop;
  switch (s.StopBits) {
    case kOneStopBit:
      stop = 0;
      break;
    case kOne5StopBits:
      // The UART sends 1.5 stop bits for "two" with 5 data bits only.
      if (s.ByteSize != 5) return false;
      stop = CSTOPB;
      break;
    case kTwoStopBits:
      stop = CSTOPB;
      break;
    default:
      return false;
  }
  MakeRaw(t);
  t->c_cflag &=
      ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | linux_serial::StickParityFlag() | CSTOPB);
  t->c_cflag |= size | parity | stop;
  if (s.fParity != 0 && parity != 0) {
    t->c_iflag |= INPCK;
  } else {
    t->c_iflag &= ~static_cast<tcflag_t>(INPCK);
  }
  cfsetispeed(t, speed);
  cfsetospeed(t, speed);
  return true;
}

// Whether the device holds what was asked for.
bool SameLine(const termios& want, const termios& got) {
  const tcflag_t cflag_mask =
      CSIZE | PARENB | PARODD | linux_serial::StickParityFlag() | CSTOPB | CRTSCTS | CLOCAL | CREAD;
  constexpr tcflag_t kIflag = IXON | IXOFF | IXANY | INPCK | ICRNL | INLCR | IGNCR | ISTRIP;
  constexpr tcflag_t kLflag = ICANON | ECHO | ISIG | IEXTEN;
  return (want.c_cflag & cflag_mask) == (got.c_cflag & cflag_mask) &&
         (want.c_iflag & kIflag) == (got.c_iflag & kIflag) &&
         (want.c_lflag & kLflag) == (got.c_lflag & kLflag) &&
         (want.c_oflag & OPOST) == (got.c_oflag & OPOST) &&
         cfgetospeed(&want) == cfgetospeed(&got) && cfgetispeed(&want) == cfgetispeed(&got) &&
         want.c_cc[VMIN] == got.c_cc[VMIN] && want.c_cc[VTIME] == got.c_cc[VTIME];
}

bool GetTermios(int fd, termios* t) {
  for (;;) {
    if (tcgetattr(fd, t) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool SetTermios(int fd, const termios& t) {
  for (;;) {
    if (tcsetattr(fd, TCSANOW, &t) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Modem-line control: pseudo-terminals and some adapters refuse it, which
// changes nothing for a line without handshake.
void SetModemLine(int fd, int line, bool on) {
  int bits = line;
  (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

bool CheckHandle(SerialHandle handle) {
  if (handle == kInvalidSerialHandle) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

// Whether the far end has gone; asked after a read found nothing, so a
// hang-up here means that nothing more will come.
bool HungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Nanoseconds one character takes on the line as last set: start bit, data
// bits, parity bit, stop bits (1.5 counted as 2); 0 when no rate was set.
int64_t LineByteNs(const SerialLineSettings& s) {
  if (s.BaudRate == 0) return 0;
  const int64_t bits = 1 + (s.ByteSize != 0 ? s.ByteSize : 8) + (s.Parity != kNoParity ? 1 : 0) +
                       (s.StopBits == kOneStopBit ? 1 : 2);
  return bits * 1000000000 / s.BaudRate;
}

timespec ToTimespec(int64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

int64_t MsToNs(uint64_t ms) { return static_cast<int64_t>(ms) * 1000000; }

// `start` + `ms`, or INT64_MAX (no deadline) where that is beyond the clock:
// a total time-out of multiplier times capacity can be that long.
int64_t DeadlineAfterMs(int64_t start, uint64_t ms) {
  int64_t deadline;
  if (ms > static_cast<uint64_t>(INT64_MAX / 1000000) ||
      __builtin_add_overflow(start, static_cast<int64_t>(ms) * 1000000, &deadline))
    return INT64_MAX;
  return deadline;
}

// Milliseconds to wait until `deadline`, rounded up, at least 0.
int WaitMs(int64_t deadline, int64_t now) {
  if (deadline <= now) return 0;
  const int64_t ms = (deadline - now + 999999) / 1000000;
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// How often a lost device's path is looked at: a few times a second keeps
// the return noticed within a second at no cost worth naming.
constexpr int64_t kLookIntervalNs = 200 * 1000000LL;

// Opens the device at `path` for the link: exclusive (TIOCEXCL, and an
// advisory lock that cooperating serial tools honour too), raw. Returns the
// descriptor, or -1 with the platform error in `*error`.
int OpenDevice(const std::string& path, uint32_t* error) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Another opener holding the line exclusively is a sharing violation.
    *error = errno == EBUSY ? kErrorSharingViolation : posix::ErrorFromErrno(errno);
    return -1;
  }
  // In a process started with a standard stream closed the device would
  // take that stream's number, and whatever goes to it (stderr's debug and
  // diagnostics lines) would go out on the line: it takes a number above.
  if (fd <= STDERR_FILENO) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int e = errno;
    close(fd);
    if (moved < 0) {
      *error = posix::ErrorFromErrno(e);
      return -1;
    }
    fd = moved;
  }
  // TIOCEXCL keeps other openers out, but not root; the advisory lock
  // refuses every second opener that goes through this layer.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    *error = e == EWOULDBLOCK ? kErrorSharingViolation : posix::ErrorFromErrno(e);
    return -1;
  }
  termios t;
  if (!GetTermios(fd, &t)) {
    close(fd);
    *error = kErrorInvalidHandle;  // not a terminal
    return -1;
  }
  // Not on a pseudo-terminal's slave: its exclusive flag lives as long as
  // the master, so a process that ended without closing (killed, crashed)
  // would leave it set and keep every later opener but root out until the
  // far end closes. The advisory lock goes with the process.
  if (!linux_serial::IsPseudoTerminalSlave(fd)) (void)ioctl(fd, TIOCEXCL);
  linux_serial::RequestLowLatency(fd);
  return fd;
}

// Marks the link lost after a failure of the device of `generation` (a
// failure seen on a device already replaced says nothing about the new one).
void MarkLost(SerialHandle handle, uint64_t generation, uint32_t error) {
  if (handle->generation.load() != generation) return;
  handle->lost_error.store(error);
  if (handle->lost.load()) return;
  // Before the link shows lost, so that no look starts before it is due.
  handle->next_look_ns.store(posix::MonotonicNowNs() + kLookIntervalNs);
  if (handle->lost.exchange(true)) return;
  SetPortState(PortState::kLost, error);
}

// Lets the lost device go while keeping the descriptor's number: a stand-in
// (a pipe's read end, its write end closed) takes its place, on which reads
// find the end of the input and writes fail. Holding the old device open
// would keep its advisory lock and its TIOCEXCL, which refuse the reopen of a
// node that stayed (a hang-up), and would keep a USB adapter's device
// number taken, so that the adapter plugged back would come under another
// name. Called under reopen_lock.
void ReleaseLostDevice(SerialHandle handle) {
  if (handle->released) return;
  struct stat st;
  if (linux_serial::IsPseudoTerminalSlave(handle->fd) && fstat(handle->fd, &st) == 0 &&
      st.st_nlink == 0)
    handle->pty_gone = true;
  (void)ioctl(handle->fd, TIOCNXCL);  // a device that still answers drops it at once
  int stand_in[2];
  if (pipe2(stand_in, O_CLOEXEC) != 0) {
    (void)flock(handle->fd, LOCK_UN);  // no descriptor to spare: at least the lock goes
    return;
  }
  // dup3: a descriptor dup2 makes is inherited by the programs a fork+exec starts.
  const bool replaced = dup3(stand_in[0], handle->fd, O_CLOEXEC) >= 0;
  close(stand_in[0]);
  close(stand_in[1]);
  if (replaced) handle->released = true;
}

// Whether the device is there to use: true unless it was lost and is not
// back yet. While lost, at most every kLookIntervalNs one caller looks for
// the path and opens it again with the line as last applied; the other
// thread does not wait for it. The first look lets the lost device go.
bool Linked(SerialHandle handle) {
  if (!handle->lost.load()) return true;
  const int64_t now = posix::MonotonicNowNs();
  if (now < handle->next_look_ns.load()) return false;
  std::unique_lock<std::mutex> guard(handle->reopen_lock, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  if (!handle->lost.load()) return true;
  handle->next_look_ns.store(now + kLookIntervalNs);
  ReleaseLostDevice(handle);
  struct stat st;
  if (stat(handle->path.c_str(), &st) != 0) return false;  // not back: nothing to say
  // A pseudo-terminal that is gone never comes back at its own node: what
  // stands there now is another program's (a terminal window's, say). A
  // link to one is followed again, as it is made anew by whoever made it.
  struct stat node;
  if (handle->pty_gone && (lstat(handle->path.c_str(), &node) != 0 || !S_ISLNK(node.st_mode)))
    return false;
  uint32_t error = 0;
  const int fd = OpenDevice(handle->path, &error);
  if (fd < 0) return false;
  // A node that is there but hangs up at once (a stale link to a dead
  // terminal) is not the device back.
  pollfd p{fd, POLLIN, 0};
  const bool ok = SetTermios(fd, handle->line) &&
                  !(poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
  if (!ok) {
    close(fd);
    return false;
  }
  if (handle->modem_lines_set) {
    SetModemLine(fd, TIOCM_DTR, handle->dtr);
    SetModemLine(fd, TIOCM_RTS, handle->rts);
  }
  (void)tcflush(fd, TCIOFLUSH);  // what the old device left is not the new one's
  if (dup3(fd, handle->fd, O_CLOEXEC) < 0) {
    close(fd);
    return false;
  }
  close(fd);
  handle->released = false;
  handle->pty_gone = false;
  handle->generation.fetch_add(1);
  handle->lost.store(false);
  SetPortState(PortState::kReopened, 0);
  return true;
}

// The failure of a read or write while the device is lost.
bool FailLost(SerialHandle handle) {
  SetLastError(handle->lost_error.load());
  return false;
}

}  // namespace

int posix::SerialDescriptor(SerialHandle device) { return device != nullptr ? device->fd : -1; }

SerialHandle SerialOpen(const char16_t* device_name) {
  const unsigned port = ports::PortNumber(device_name);
  if (port == 0) {
    SetLastError(kErrorFileNotFound);
    return kInvalidSerialHandle;
  }
  const std::string path = DevicePath(port);
  uint32_t error = 0;
  const int fd = OpenDevice(path, &error);
  if (fd < 0) {
    SetLastError(error);
    return kInvalidSerialHandle;
  }
  int stop_pipe[2];
  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int e = errno;
    close(fd);
    posix::SetLastErrorFromErrno(e);
    return kInvalidSerialHandle;
  }
  // A serial port of the original platform has no line discipline: make the
  // line raw now, keeping its speed and character format.
  termios t;
  (void)GetTermios(fd, &t);
  MakeRaw(&t);
  (void)SetTermios(fd, t);

  auto* device = new SerialDevice;
  device->fd = fd;
  device->path = path;
  device->line = t;
  device->stop_pipe[0] = stop_pipe[0];
  device->stop_pipe[1] = stop_pipe[1];
  return device;
}

void SerialClose(SerialHandle handle) {
  if (handle == kInvalidSerialHandle) return;
  // Unsent output would hold the close on a stalled line: drop it.
  if (handle->cancelled.load()) {
    linux_serial::DropClosingWait(handle->fd);
    (void)tcflush(handle->fd, TCOFLUSH);
  }
  (void)ioctl(handle->fd, TIOCNXCL);
  close(handle->fd);
  close(handle->stop_pipe[0]);
  close(handle->stop_pipe[1]);
  delete handle;
}

void SerialCancelIo(SerialHandle handle) {
  if (handle == kInvalidSerialHandle) return;
  if (handle->cancelled.exchange(true)) return;
  linux_serial::DropClosingWait(handle->fd);
  (void)tcflush(handle->fd, TCOFLUSH);
  const uint8_t wake = 1;
  ssize_t n;
  do {
    n = write(handle->stop_pipe[1], &wake, 1);
  } while (n < 0 && errno == EINTR);
}

bool SerialGetLineSettings(SerialHandle handle, SerialLineSettings* settings) {
  if (!CheckHandle(handle)) return false;
  termios t;
  if (!GetTermios(handle->fd, &t)) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  SerialLineSettings s = handle->settings;
  s.BaudRate = RateOf(cfgetospeed(&t));
  s.fBinary = 1;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      s.ByteSize = 5;
      break;
    case CS6:
      s.ByteSize = 6;
      break;
    case CS7:
      s.ByteSize = 7;
      break;
    default:
      s.ByteSize = 8;
      break;
  }
  if ((t.c_cflag & PARENB) == 0) {
    s.Parity = kNoParity;
  } else if ((t.c_cflag & linux_serial::StickParityFlag()) != 0) {
    s.Parity = (t.c_cflag & PARODD) != 0 ? kMarkParity : kSpaceParity;
  } else {
    s.Parity = (t.c_cflag & PARODD) != 0 ? kOddParity : kEvenParity;
  }
  if ((t.c_cflag & CSTOPB) == 0) {
    s.StopBits = kOneStopBit;
  } else {
    const bool one_and_half = s.ByteSize == 5 && handle->settings.StopBits == kOne5StopBits;
    s.StopBits = one_and_half ? kOne5StopBits : kTwoStopBits;
  }
  s.fParity = (t.c_iflag & INPCK) != 0 ? 1 : 0;
  s.fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0 ? 1 : 0;
  s.fOutX = (t.c_iflag & IXON) != 0 ? 1 : 0;
  s.fInX = (t.c_iflag & IXOFF) != 0 ? 1 : 0;
  s.XonChar = static_cast<char>(t.c_cc[VSTART]);
  s.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  *settings = s;
  return true;
}

bool SerialSetLineSettings(SerialHandle handle, const SerialLineSettings& settings) {
  if (!CheckHandle(handle)) return false;
  termios before;
  if (!GetTermios(handle->fd, &before)) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  termios want = before;
  if (!ToTermios(settings, &want)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (!SetTermios(handle->fd, want)) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  // tcsetattr succeeds when any part of the request was taken: check it all.
  termios got;
  if (!GetTermios(handle->fd, &got) || !SameLine(want, got)) {
    (void)SetTermios(handle->fd, before);
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  handle->line = got;
  handle->dtr = settings.fDtrControl != kDtrControlDisable;
  handle->rts = settings.fRtsControl != kRtsControlDisable;
  handle->modem_lines_set = true;
  SetModemLine(handle->fd, TIOCM_DTR, handle->dtr);
  SetModemLine(handle->fd, TIOCM_RTS, handle->rts);
  handle->settings = settings;
  // No flow control of any kind is applied, whatever the record asked.
  handle->settings.fOutxCtsFlow = 0;
  handle->settings.fOutX = 0;
  handle->settings.fInX = 0;
  return true;
}

bool SerialGetTimeouts(SerialHandle handle, SerialTimeouts* timeouts) {
  if (!CheckHandle(handle)) return false;
  *timeouts = handle->timeouts;
  return true;
}

bool SerialSetTimeouts(SerialHandle handle, const SerialTimeouts& timeouts) {
  if (!CheckHandle(handle)) return false;
  if (timeouts.ReadIntervalTimeout == kMaxDword &&
      timeouts.ReadTotalTimeoutMultiplier == kMaxDword &&
      timeouts.ReadTotalTimeoutConstant == kMaxDword) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  handle->timeouts = timeouts;
  return true;
}

bool SerialSetEventMask(SerialHandle handle, uint32_t mask) {
  if (!CheckHandle(handle)) return false;
  handle->event_mask = mask;
  return true;
}

bool SerialSetQueueSizes(SerialHandle handle, uint32_t, uint32_t) {
  // The kernel's buffers are fixed; the request needs nothing.
  return CheckHandle(handle);
}

bool SerialPurge(SerialHandle handle, uint32_t flags) {
  if (!CheckHandle(handle)) return false;
  const bool rx = (flags & (kPurgeRxAbort | kPurgeRxClear)) != 0;
  const bool tx = (flags & (kPurgeTxAbort | kPurgeTxClear)) != 0;
  if (!rx && !tx) return true;
  if (tcflush(handle->fd, rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH)) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// Reads as the time-out record says, as the original platform does:
//  - interval MAXDWORD, total 0: return at once with what is there;
//  - interval MAXDWORD, multiplier MAXDWORD, constant c: return as soon as
//    anything is there, waiting up to c for the first byte;
//  - otherwise a total time-out of multiplier * capacity + constant (none
//    when 0) and, once bytes came, an interval time-out between bytes.
bool SerialRead(SerialHandle handle, uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read) {
  return SerialReadSince(handle, buffer, capacity, bytes_read, posix::MonotonicNowNs());
}

bool SerialReadSince(SerialHandle handle, uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read,
                     int64_t started_ns) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (!CheckHandle(handle)) return false;
  if (!Linked(handle)) return FailLost(handle);
  const uint64_t generation = handle->generation.load();
  const SerialTimeouts& to = handle->timeouts;
  const bool immediate = to.ReadIntervalTimeout == kMaxDword &&
                         to.ReadTotalTimeoutMultiplier == 0 && to.ReadTotalTimeoutConstant == 0;
  const bool any_byte =
      to.ReadIntervalTimeout == kMaxDword && to.ReadTotalTimeoutMultiplier == kMaxDword;
  const bool interval =
      !any_byte && to.ReadIntervalTimeout != 0 && to.ReadIntervalTimeout != kMaxDword;
  const uint64_t total_ms = any_byte
                                ? to.ReadTotalTimeoutConstant
                                : static_cast<uint64_t>(to.ReadTotalTimeoutMultiplier) * capacity +
                                      to.ReadTotalTimeoutConstant;
  const int64_t called = posix::MonotonicNowNs();
  const int64_t start = started_ns < called ? started_ns : called;
  const int64_t total_deadline = total_ms != 0 ? DeadlineAfterMs(start, total_ms) : INT64_MAX;
  // An interval time-out no shorter than the total one can never end the
  // read first (it counts from a byte, which comes after the start).
  const int64_t byte_ns = LineByteNs(handle->settings);
  const bool sleep_through = byte_ns > 0 && !any_byte && total_deadline != INT64_MAX &&
                             (!interval || to.ReadIntervalTimeout >= total_ms);
  int64_t interval_deadline = INT64_MAX;

  uint32_t done = 0;
  bool ok = true;
  // A read that returned fewer bytes than asked took all there was: the
  // next call waits for more instead of reading again to find nothing.
  bool drained = false;
  while (done < capacity) {
    if (!drained) {
      const ssize_t n = read(handle->fd, buffer + done, capacity - done);
      if (n > 0) {
        done += static_cast<uint32_t>(n);
        if (interval) interval_deadline = posix::MonotonicNowNs() + MsToNs(to.ReadIntervalTimeout);
        if (any_byte) break;
        drained = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        posix::SetLastErrorFromErrno(errno);  // EIO: the far end is gone
        MarkLost(handle, generation, GetLastError());
        ok = false;
        break;
      }
      // Nothing there (a raw line with VMIN 0 reads 0 bytes): a hang-up if
      // the device says so, else wait as the time-outs allow. Once bytes
      // have come in this read, they are returned and a hang-up shows at
      // the next read.
      if (done == 0 && HungUp(handle->fd)) {
        SetLastError(kErrorGenFailure);
        MarkLost(handle, generation, kErrorGenFailure);
        ok = false;
        break;
      }
    }
    if (immediate) break;
    const int64_t now = posix::MonotonicNowNs();
    const int64_t deadline =
        total_deadline < interval_deadline ? total_deadline : interval_deadline;
    if (deadline <= now) break;
    if (sleep_through) {
      // Nothing but a full buffer ends the read before the total time-out,
      // and the line cannot bring the rest sooner than its line time: sleep
      // until then (or the deadline) instead of waking for every byte.
      const int64_t full = now + static_cast<int64_t>(capacity - done) * byte_ns;
      const timespec until = ToTimespec(full < deadline ? full : deadline);
      const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
      if (rc != 0 && rc != EINTR) {
        posix::SetLastErrorFromErrno(rc);
        ok = false;
        break;
      }
      drained = false;
      continue;
    }
    pollfd p{handle->fd, POLLIN, 0};
    const int wait = deadline == INT64_MAX ? -1 : WaitMs(deadline, now);
    const int rc = poll(&p, 1, wait);
    if (rc < 0 && errno != EINTR) {
      posix::SetLastErrorFromErrno(errno);
      ok = false;
      break;
    }
    // Waited until the deadline and nothing more came (a wait cut short at
    // its cap of WaitMs goes on waiting).
    if (rc == 0 && posix::MonotonicNowNs() >= deadline) break;
    // Hung up with bytes in hand: they are returned now (a hung-up device
    // polls ready at once, so waiting on would spin) and the next read
    // finds the hang-up.
    if (rc > 0 && done != 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
    // Readable or hung up: the next read takes the bytes or finds the hang-up.
    drained = false;
  }
  if (bytes_read != nullptr) *bytes_read = done;
  return ok;
}

bool SerialWrite(SerialHandle handle, const uint8_t* bytes, uint32_t count,
                 uint32_t* bytes_written) {
  if (bytes_written != nullptr) *bytes_written = 0;
  if (!CheckHandle(handle)) return false;
  if (!Linked(handle)) return FailLost(handle);
  const uint64_t generation = handle->generation.load();
  uint32_t done = 0;
  bool ok = true;
  bool waited = false;
  while (done < count) {
    if (handle->cancelled.load()) {
      SetLastError(kErrorOperationAborted);
      ok = false;
      break;
    }
    const ssize_t n = write(handle->fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      posix::SetLastErrorFromErrno(errno);
      MarkLost(handle, generation, GetLastError());
      ok = false;
      break;
    }
    // The output buffer is full: wait for room, without a time-out, or for
    // SerialCancelIo.
    if (!handle->stalled.exchange(true)) LogLine("link: output stalled, waiting for the line");
    waited = true;
    pollfd p[2] = {{handle->fd, POLLOUT, 0}, {handle->stop_pipe[0], POLLIN, 0}};
    const int rc = poll(p, 2, -1);
    if (rc < 0 && errno != EINTR) {
      posix::SetLastErrorFromErrno(errno);
      ok = false;
      break;
    }
    if (rc > 0 && (p[0].revents & POLLOUT) == 0 &&
        (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      SetLastError(kErrorGenFailure);
      MarkLost(handle, generation, kErrorGenFailure);
      ok = false;
      break;
    }
  }
  if (ok && !waited) handle->stalled.store(false);
  if (bytes_written != nullptr) *bytes_written = done;
  return ok;
}

}  // namespace tavik::platform

// Serial devices over termios: "COMn:" names mapped to device paths, the
// line-settings and time-out records applied and verified, poll-style reads.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/last_error.h"
#include "platform/port_names.h"
#include "platform/posix_internal.h"
#include "platform/serial.h"

namespace tavik::platform {

struct SerialDevice {
  int fd = -1;
  SerialLineSettings settings;  // what was last set (fields termios cannot hold)
  SerialTimeouts timeouts;
  uint32_t event_mask = 0;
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
      parity = PARENB | CMSPAR | PARODD;
      break;
    case kSpaceParity:
      parity = PARENB | CMSPAR;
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
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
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
  constexpr tcflag_t kCflag = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD;
  constexpr tcflag_t kIflag = IXON | IXOFF | IXANY | INPCK | ICRNL | INLCR | IGNCR | ISTRIP;
  constexpr tcflag_t kLflag = ICANON | ECHO | ISIG | IEXTEN;
  return (want.c_cflag & kCflag) == (got.c_cflag & kCflag) &&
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

void RequestLowLatency(int fd) {
  serial_struct info;
  if (ioctl(fd, TIOCGSERIAL, &info) == 0) {
    info.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &info);
  }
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

int64_t MsToNs(uint64_t ms) { return static_cast<int64_t>(ms) * 1000000; }

// Milliseconds to wait until `deadline`, rounded up, at least 0.
int WaitMs(int64_t deadline, int64_t now) {
  if (deadline <= now) return 0;
  const int64_t ms = (deadline - now + 999999) / 1000000;
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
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
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Another opener holding the line exclusively is a sharing violation.
    SetLastError(errno == EBUSY ? kErrorSharingViolation : posix::ErrorFromErrno(errno));
    return kInvalidSerialHandle;
  }
  // TIOCEXCL keeps other openers out, but not root; the advisory lock
  // refuses every second opener that goes through this layer.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    SetLastError(error == EWOULDBLOCK ? kErrorSharingViolation : posix::ErrorFromErrno(error));
    return kInvalidSerialHandle;
  }
  termios t;
  if (!GetTermios(fd, &t)) {
    close(fd);
    SetLastError(kErrorInvalidHandle);  // not a terminal
    return kInvalidSerialHandle;
  }
  (void)ioctl(fd, TIOCEXCL);
  RequestLowLatency(fd);
  // A serial port of the original platform has no line discipline: make the
  // line raw now, keeping its speed and character format.
  MakeRaw(&t);
  (void)SetTermios(fd, t);

  auto* device = new SerialDevice;
  device->fd = fd;
  return device;
}

void SerialClose(SerialHandle handle) {
  if (handle == kInvalidSerialHandle) return;
  (void)ioctl(handle->fd, TIOCNXCL);
  close(handle->fd);
  delete handle;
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
  } else if ((t.c_cflag & CMSPAR) != 0) {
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
  SetModemLine(handle->fd, TIOCM_DTR, settings.fDtrControl != kDtrControlDisable);
  SetModemLine(handle->fd, TIOCM_RTS, settings.fRtsControl != kRtsControlDisable);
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
  if (bytes_read != nullptr) *bytes_read = 0;
  if (!CheckHandle(handle)) return false;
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
  const int64_t start = posix::MonotonicNowNs();
  const int64_t total_deadline = total_ms != 0 ? start + MsToNs(total_ms) : INT64_MAX;
  int64_t interval_deadline = INT64_MAX;

  uint32_t done = 0;
  bool ok = true;
  while (done < capacity) {
    const ssize_t n = read(handle->fd, buffer + done, capacity - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      if (interval) interval_deadline = posix::MonotonicNowNs() + MsToNs(to.ReadIntervalTimeout);
      if (any_byte) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      posix::SetLastErrorFromErrno(errno);  // EIO: the far end is gone
      ok = false;
      break;
    }
    // Nothing there (a raw line with VMIN 0 reads 0 bytes): a hang-up if
    // the device says so, else wait as the time-outs allow.
    if (HungUp(handle->fd)) {
      SetLastError(kErrorGenFailure);
      ok = false;
      break;
    }
    if (immediate) break;
    const int64_t now = posix::MonotonicNowNs();
    const int64_t deadline =
        total_deadline < interval_deadline ? total_deadline : interval_deadline;
    if (deadline <= now) break;
    pollfd p{handle->fd, POLLIN, 0};
    const int wait = deadline == INT64_MAX ? -1 : WaitMs(deadline, now);
    const int rc = poll(&p, 1, wait);
    if (rc < 0 && errno != EINTR) {
      posix::SetLastErrorFromErrno(errno);
      ok = false;
      break;
    }
    // Readable or hung up: the next read takes the bytes or finds the hang-up.
  }
  if (bytes_read != nullptr) *bytes_read = done;
  return ok;
}

bool SerialWrite(SerialHandle handle, const uint8_t* bytes, uint32_t count,
                 uint32_t* bytes_written) {
  if (bytes_written != nullptr) *bytes_written = 0;
  if (!CheckHandle(handle)) return false;
  uint32_t done = 0;
  bool ok = true;
  while (done < count) {
    const ssize_t n = write(handle->fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      posix::SetLastErrorFromErrno(errno);
      ok = false;
      break;
    }
    // The output buffer is full: wait for room, without a time-out.
    pollfd p{handle->fd, POLLOUT, 0};
    const int rc = poll(&p, 1, -1);
    if (rc < 0 && errno != EINTR) {
      posix::SetLastErrorFromErrno(errno);
      ok = false;
      break;
    }
    if (rc == 1 && (p.revents & POLLOUT) == 0 &&
        (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      SetLastError(kErrorGenFailure);
      ok = false;
      break;
    }
  }
  if (bytes_written != nullptr) *bytes_written = done;
  return ok;
}

}  // namespace tavik::platform

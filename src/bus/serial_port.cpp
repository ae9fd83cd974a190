// rmtSerialPort: open with the line settings, poll-style reads, plain writes.
#include "bus/serial_port.h"

namespace tavik {

namespace {
constexpr uint32_t kPurgeAll = platform::kPurgeTxAbort | platform::kPurgeRxAbort |
                               platform::kPurgeTxClear | platform::kPurgeRxClear;
constexpr uint32_t kQueueSize = 16384;
}  // namespace

rmtSerialPort::~rmtSerialPort() { Close(); }

int rmtSerialPort::Open(const char16_t* device_name, uint32_t baud_rate, uint32_t byte_size,
                        uint32_t stop_bits, uint32_t parity) {
  if (IsOpen()) return 0;
  m_handle = platform::SerialOpen(device_name);
  if (!IsOpen()) return 0;

  platform::SerialGetLineSettings(m_handle, &m_line_settings);
  m_line_settings.BaudRate = baud_rate;
  m_line_settings.ByteSize = static_cast<uint8_t>(byte_size);
  m_line_settings.Parity = static_cast<uint8_t>(parity);
  m_line_settings.StopBits = static_cast<uint8_t>(stop_bits);
  m_line_settings.fBinary = 1;
  m_line_settings.fParity = 0;
  m_line_settings.fDtrControl = platform::kDtrControlDisable;
  m_line_settings.fRtsControl = platform::kRtsControlDisable;
  m_line_settings.fTXContinueOnXoff = 0;
  m_line_settings.fOutX = 0;
  m_line_settings.fInX = 0;

  platform::SerialSetEventMask(m_handle, platform::kEventRxChar);
  platform::SerialSetQueueSizes(m_handle, kQueueSize, kQueueSize);

  if (!platform::SerialSetLineSettings(m_handle, m_line_settings)) {
    platform::SerialPurge(m_handle, kPurgeAll);
    Close();
    return 0;
  }

  platform::SerialGetTimeouts(m_handle, &m_timeouts);
  m_timeouts.ReadIntervalTimeout = 1;
  m_timeouts.ReadTotalTimeoutMultiplier = 0;
  m_timeouts.ReadTotalTimeoutConstant = 1;
  m_timeouts.WriteTotalTimeoutMultiplier = 0;
  m_timeouts.WriteTotalTimeoutConstant = 0;
  if (!platform::SerialSetTimeouts(m_handle, m_timeouts)) {
    platform::SerialPurge(m_handle, kPurgeAll);
    Close();
    return 0;
  }

  platform::SerialPurge(m_handle, kPurgeAll);
  return 1;
}

int rmtSerialPort::Close() {
  if (IsOpen()) {
    platform::SerialSetEventMask(m_handle, 0);
    platform::SerialPurge(m_handle, kPurgeAll);
    platform::SerialClose(m_handle);
    m_handle = platform::kInvalidSerialHandle;
  }
  return 1;
}

uint32_t rmtSerialPort::Write(const uint8_t* bytes, uint32_t count) {
  if (!IsOpen()) return 0;
  uint32_t written = 0;
  platform::SerialWrite(m_handle, bytes, count, &written);
  return written;
}

int rmtSerialPort::Read(uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read) {
  if (!IsOpen()) return 0;
  uint32_t n = 0;
  bool ok = platform::SerialRead(m_handle, buffer, capacity, &n);
  *bytes_read = n;
  return ok ? 1 : 0;
}

}  // namespace tavik

// SPDX-License-Identifier: Apache-2.0
// rmtSerialPort: open with the line settings, poll-style reads, plain writes.
#include "bus/serial_port.h"

#include "platform/files.h"
#include "platform/link_diagnostics.h"
#include "platform/wire_trace.h"

namespace tavik {

namespace {
// Drives one serial device through the platform layer; IsOpen judges by m_handle alone. Open
// either leaves the device fully configured and returns 1, or closes it again after a refused
// setting and returns 0. Write, Read and ReadSince do nothing on a closed line; otherwise they add
// their byte counts to the link counters and, while tracing is on, hand the bytes to the wire
// trace. Close ends the trace units of both directions.
constexpr uint32_t kPurgeAll = platform::kPurgeTxAbort | platform::kPurgeRxAbort |
                               platform::kPurgeTxClear | platform::kPurgeRxClear;
constexpr uint32_t kQueueSize = 16384;

// One diagnostics line with the system's reason; the state keeps its code.
void ReportOpenFailure(const char16_t* device_name) {
  // Fetched before the other platform calls here, which could replace the last error.
  const uint32_t error = platform::GetLastError();
  platform::SetPortState(platform::PortState::kNeverOpened, error);
  char name[32] = {};
  // Stops at 31 characters, so the zeroed last byte stays as terminator; a character from 0x80 up
  // becomes '?'.
  for (size_t i = 0; device_name != nullptr && device_name[i] != 0 && i + 1 < sizeof name; ++i)
    name[i] = device_name[i] < 0x80 ? static_cast<char>(device_name[i]) : '?';
  platform::LogLine("link: cannot open %s %s (error %u)", name, platform::ErrorText(error),
                    static_cast<unsigned>(error));
}
}  // namespace

rmtSerialPort::~rmtSerialPort() { Close(); }

int rmtSerialPort::Open(const char16_t* device_name, uint32_t baud_rate, uint32_t byte_size,
                        uint32_t stop_bits, uint32_t parity) {
  // A second Open returns 0 but leaves the open line and its settings untouched.
  if (IsOpen()) return 0;
  platform::StartWireTraceFromEnvironment();
  m_handle = platform::SerialOpen(device_name);
  if (!IsOpen()) {
    ReportOpenFailure(device_name);
    return 0;
  }

  // Read first so that fields not assigned below keep the device's current values.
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
  // With XON/XOFF off in both directions, bytes 0x11 and 0x13 pass as data rather than pausing the
  // line.
  m_line_settings.fOutX = 0;
  m_line_settings.fInX = 0;

  platform::SerialSetEventMask(m_handle, platform::kEventRxChar);
  platform::SerialSetQueueSizes(m_handle, kQueueSize, kQueueSize);

  if (!platform::SerialSetLineSettings(m_handle, m_line_settings)) {
    // Reported before the purge and Close, since either could replace the error code it reads.
    ReportOpenFailure(device_name);
    platform::SerialPurge(m_handle, kPurgeAll);
    Close();
    return 0;
  }

  platform::SerialGetTimeouts(m_handle, &m_timeouts);
  m_timeouts.ReadIntervalTimeout = kReadTimeoutMs;
  // A zero multiplier keeps the total independent of capacity: 0 * capacity + 1 = 1 ms.
  m_timeouts.ReadTotalTimeoutMultiplier = 0;
  m_timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
  // Both zero means no write time-out, so a write on a stalled line waits until CancelPendingIo
  // ends it.
  m_timeouts.WriteTotalTimeoutMultiplier = 0;
  m_timeouts.WriteTotalTimeoutConstant = 0;
  if (!platform::SerialSetTimeouts(m_handle, m_timeouts)) {
    ReportOpenFailure(device_name);
    platform::SerialPurge(m_handle, kPurgeAll);
    Close();
    return 0;
  }

  // Drops bytes queued during set-up, so the first read starts with fresh input.
  platform::SerialPurge(m_handle, kPurgeAll);
  // Reported open only now: a device that refused its settings never was.
  platform::SetPortState(platform::PortState::kOpen, 0);
  return 1;
}

int rmtSerialPort::Close() {
  // Makes a repeated Close harmless, as when the destructor follows an explicit one.
  if (IsOpen()) {
    platform::SerialSetEventMask(m_handle, 0);
    platform::SerialPurge(m_handle, kPurgeAll);
    platform::SerialClose(m_handle);
    m_handle = platform::kInvalidSerialHandle;
    // Nothing of a unit under way can follow on this line.
    platform::CutWireUnit(platform::WireDir::kHostToMcu);
    platform::CutWireUnit(platform::WireDir::kMcuToHost);
  }
  return 1;
}

uint32_t rmtSerialPort::Write(const uint8_t* bytes, uint32_t count) {
  if (!IsOpen()) return 0;
  uint32_t written = 0;
  // The caller learns of a short write from the count alone: 4 of 10 bytes taken returns 4, and
  // the trace gets those 4 and a cut.
  platform::SerialWrite(m_handle, bytes, count, &written);
  platform::Link().Add(platform::Link().bytes_written, written);
  if (platform::WireTraceOn()) {
    platform::TapBytes(platform::WireDir::kHostToMcu, bytes, written);
    // The line took part of the write: the rest is lost, not sent later.
    if (written < count) platform::CutWireUnit(platform::WireDir::kHostToMcu);
  }
  return written;
}

int rmtSerialPort::Read(uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read) {
  if (!IsOpen()) return 0;
  uint32_t n = 0;
  const bool ok = platform::SerialRead(m_handle, buffer, capacity, &n);
  return Took(buffer, n, bytes_read, ok);
}

int rmtSerialPort::ReadSince(uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read,
                             int64_t started_ns) {
  if (!IsOpen()) return 0;
  uint32_t n = 0;
  const bool ok = platform::SerialReadSince(m_handle, buffer, capacity, &n, started_ns);
  return Took(buffer, n, bytes_read, ok);
}

// Runs for failed reads too, so bytes that arrived before the failure are still counted, traced
// and reported.
int rmtSerialPort::Took(const uint8_t* buffer, uint32_t n, uint32_t* bytes_read, bool ok) {
  *bytes_read = n;
  platform::Link().Add(platform::Link().bytes_read, n);
  if (platform::WireTraceOn()) platform::TapBytes(platform::WireDir::kMcuToHost, buffer, n);
  return ok ? 1 : 0;
}

}  // namespace tavik

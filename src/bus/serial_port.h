/* SPDX-License-Identifier: Apache-2.0 */
// rmtSerialPort: the serial device that links the host to the MCU, opened
// with fixed line settings and poll-style read time-outs. It is the bus
// threads' ByteSink and ByteSource.
#pragma once

#include <cstdint>

#include "bus/byte_line.h"
#include "platform/serial.h"

namespace tavik {

struct BusTestAccess;

class rmtSerialPort : public ByteSink, public ByteSource {
 public:
  // The read time-outs set at Open (interval and total): a read is a poll
  // of about this long.
  static constexpr uint32_t kReadTimeoutMs = 1;

  rmtSerialPort() = default;
  ~rmtSerialPort() override;  // closes the device
  rmtSerialPort(const rmtSerialPort&) = delete;
  rmtSerialPort& operator=(const rmtSerialPort&) = delete;

  // 1 when opened and configured; 0 otherwise (also when already open).
  int Open(const char16_t* device_name, uint32_t baud_rate, uint32_t byte_size, uint32_t stop_bits,
           uint32_t parity);
  // Always 1.
  int Close();
  // Bytes written; 0 when closed.
  uint32_t Write(const uint8_t* bytes, uint32_t count) override;
  // Non-zero when the read succeeded; 0 when closed (out value untouched) or
  // when the read failed.
  int Read(uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read) override;
  uint32_t ReadTimeoutMs() const override { return kReadTimeoutMs; }
  int ReadSince(uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read,
                int64_t started_ns) override;
  platform::SerialHandle WatchHandle() const override { return m_handle; }

  // Ends a write blocked on a stalled line and fails later ones at once;
  // called from the stopping thread before the sender is joined.
  void CancelPendingIo() {
    if (IsOpen()) platform::SerialCancelIo(m_handle);
  }

  bool IsOpen() const { return m_handle != platform::kInvalidSerialHandle; }

 private:
  friend struct BusTestAccess;

  // Counts and traces the bytes a read took; the read's result.
  int Took(const uint8_t* buffer, uint32_t n, uint32_t* bytes_read, bool ok);

  platform::SerialHandle m_handle = platform::kInvalidSerialHandle;
  platform::SerialLineSettings m_line_settings;
  platform::SerialTimeouts m_timeouts;
};

}  // namespace tavik

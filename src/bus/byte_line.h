/* SPDX-License-Identifier: Apache-2.0 */
// The bus threads' view of the line: the sender writes to a ByteSink, the
// receiver reads from a ByteSource. The serial port implements both; a test
// can stand in for it and see exactly the bytes a tick writes.
#pragma once

#include <cstdint>

#include "platform/serial.h"

namespace tavik {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Bytes written; 0 when nothing can be written (a closed line).
  virtual uint32_t Write(const uint8_t* bytes, uint32_t count) = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Non-zero when the read succeeded (*bytes_read may be 0: nothing
  // pending); 0 when the line is closed (out value untouched) or the read
  // failed.
  virtual int Read(uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read) = 0;
  // How long a Read may wait for bytes (its total time-out), in ms; 0 when
  // it returns at once.
  virtual uint32_t ReadTimeoutMs() const { return 0; }
  // Read, begun at `started_ns` (CWinThread::ExpiryDeadlineNs of the tick
  // whose timer was delayed by ReadTimeoutMs): the time-out counts from
  // then, so a read reached after it has run out returns at once with what
  // arrived.
  virtual int ReadSince(uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read,
                        int64_t started_ns) {
    static_cast<void>(started_ns);
    return Read(buffer, capacity, bytes_read);
  }
  // The device whose input the reader may wait for between frames;
  // kInvalidSerialHandle when nothing can ever arrive.
  virtual platform::SerialHandle WatchHandle() const = 0;
};

}  // namespace tavik

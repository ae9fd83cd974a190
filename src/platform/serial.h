/* SPDX-License-Identifier: Apache-2.0 */
// Serial devices: open by device name ("COM1:"), line settings and time-out
// records with the original platform's fields and codes, poll-style reads.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/last_error.h"  // every failing operation sets it

namespace tavik::platform {

// Codes of the line-settings record, as on the original platform.
inline constexpr uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3,
                         kSpaceParity = 4;
inline constexpr uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;
inline constexpr uint8_t kDtrControlDisable = 0, kDtrControlEnable = 1, kDtrControlHandshake = 2;
inline constexpr uint8_t kRtsControlDisable = 0, kRtsControlEnable = 1, kRtsControlHandshake = 2,
                         kRtsControlToggle = 3;

// Event-mask bit for "a character was received".
inline constexpr uint32_t kEventRxChar = 0x0001;

// Purge flags for SerialPurge.
inline constexpr uint32_t kPurgeTxAbort = 0x0001, kPurgeRxAbort = 0x0002, kPurgeTxClear = 0x0004,
                          kPurgeRxClear = 0x0008;

// The serial line-settings record. Flags hold 0 or 1; the two line-control
// fields hold the codes above.
struct SerialLineSettings {
  uint32_t BaudRate = 0;
  uint8_t fBinary = 1;
  uint8_t fParity = 0;
  uint8_t fOutxCtsFlow = 0;
  uint8_t fOutxDsrFlow = 0;
  uint8_t fDtrControl = kDtrControlEnable;
  uint8_t fDsrSensitivity = 0;
  uint8_t fTXContinueOnXoff = 0;
  uint8_t fOutX = 0;
  uint8_t fInX = 0;
  uint8_t fErrorChar = 0;
  uint8_t fNull = 0;
  uint8_t fRtsControl = kRtsControlEnable;
  uint8_t fAbortOnError = 0;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = kNoParity;
  uint8_t StopBits = kOneStopBit;
  char XonChar = 0x11;
  char XoffChar = 0x13;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
};

// The serial time-out record, in milliseconds.
struct SerialTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

struct SerialDevice;  // backend-defined
using SerialHandle = SerialDevice*;
inline constexpr SerialHandle kInvalidSerialHandle = nullptr;

// Opens a serial device by its platform name ("COM1:") for reading and
// writing, exclusively, only if it exists. Returns kInvalidSerialHandle on
// failure, with the reason in GetLastError(). A successful open sets the
// link's port state to open.
//
// When a read or write finds the device hung up or gone (a USB adapter
// unplugged), the handle marks the link lost and, on later reads and writes,
// looks a few times a second whether the same path is back; it then opens it
// again with the line settings last applied and marks the link reopened.
// Until then reads and writes fail at once. The handle stays the same
// throughout. The POSIX backend lets the lost device go at its first look,
// so that a node that stayed where it was (a hang-up) can be opened again
// and an adapter plugged back is not given another name for the old one
// still held.
TAVIK_PLATFORM_EXPORT SerialHandle SerialOpen(const char16_t* device_name);
// Closes the device; the handle is invalid afterwards.
TAVIK_PLATFORM_EXPORT void SerialClose(SerialHandle handle);

TAVIK_PLATFORM_EXPORT bool SerialGetLineSettings(SerialHandle handle, SerialLineSettings* settings);
// Applies the settings; succeeds only when the device took all of them.
TAVIK_PLATFORM_EXPORT bool SerialSetLineSettings(SerialHandle handle,
                                                 const SerialLineSettings& settings);
TAVIK_PLATFORM_EXPORT bool SerialGetTimeouts(SerialHandle handle, SerialTimeouts* timeouts);
TAVIK_PLATFORM_EXPORT bool SerialSetTimeouts(SerialHandle handle, const SerialTimeouts& timeouts);
TAVIK_PLATFORM_EXPORT bool SerialSetEventMask(SerialHandle handle, uint32_t mask);
// A request for driver queue sizes; a backend may ignore it.
TAVIK_PLATFORM_EXPORT bool SerialSetQueueSizes(SerialHandle handle, uint32_t rx_bytes,
                                               uint32_t tx_bytes);
TAVIK_PLATFORM_EXPORT bool SerialPurge(SerialHandle handle, uint32_t flags);

// Reads up to `capacity` bytes as the time-outs allow; with the bus's
// time-outs (interval 1 ms, total 1 ms) it returns within about 1 ms with what
// has arrived, possibly nothing. Returns false when the read failed (device
// gone); `*bytes_read` is set in every case.
TAVIK_PLATFORM_EXPORT bool SerialRead(SerialHandle handle, uint8_t* buffer, uint32_t capacity,
                                      uint32_t* bytes_read);
// SerialRead begun at `started_ns` (monotonic clock of the platform's timers,
// CWinThread::ExpiryDeadlineNs; at most now), so that its total time-out
// counts from then: a read whose total time-out has run out takes what has
// arrived and returns at once. For a read due at a timer's deadline that
// the thread reaches only when the time-out is over (a delayed timer).
TAVIK_PLATFORM_EXPORT bool SerialReadSince(SerialHandle handle, uint8_t* buffer, uint32_t capacity,
                                           uint32_t* bytes_read, int64_t started_ns);
// Writes all `count` bytes, with no time-out: a line whose far end takes
// nothing keeps the writer waiting until SerialCancelIo. Returns false when
// the write failed; `*bytes_written` tells how many went out.
TAVIK_PLATFORM_EXPORT bool SerialWrite(SerialHandle handle, const uint8_t* bytes, uint32_t count,
                                       uint32_t* bytes_written);

// Ends a write that waits on the line, at once, with its unsent output
// discarded, and makes every later write on the handle fail at once
// (kErrorOperationAborted); reads go on. For stopping the device's users:
// called from another thread before the writer is joined, so that a stalled
// line cannot hold the stop.
TAVIK_PLATFORM_EXPORT void SerialCancelIo(SerialHandle handle);

// Points a device name ("COM1:") at a path of this system (UTF-8). An empty
// or null path removes the mapping. Returns false for a name that is not a
// serial device name.
TAVIK_PLATFORM_EXPORT bool MapDevice(const char* device_name, const char* path);

}  // namespace tavik::platform

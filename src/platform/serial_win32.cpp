// SPDX-License-Identifier: Apache-2.0
// Serial devices through the Win32 communications functions: "COMn:" names
// opened with CreateFileW for overlapped I/O, the line-settings and time-out
// records mapped field by field onto DCB and COMMTIMEOUTS, reads and writes
// that wait on events (so that a stop can end a write on a stalled line),
// the device watch as an overlapped WaitCommEvent, and a device that went
// away opened again when its name comes back.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/last_error.h"
#include "platform/link_diagnostics.h"
#include "platform/port_names.h"
#include "platform/serial.h"
#include "platform/win32_internal.h"

namespace tavik::platform {

struct SerialDevice {
  // The port; replaced by a reopen. Reads and writes take it once per call.
  std::atomic<HANDLE> port{INVALID_HANDLE_VALUE};
  std::wstring path;
  // Ports replaced by a reopen stay open (dead) until SerialClose, so that
  // a thread still using one never uses a handle value given to another
  // object meanwhile.
  static constexpr int kRetiredCapacity = 16;
  HANDLE retired[kRetiredCapacity] = {};
  int retired_count = 0;

  // Manual-reset events: one per kind of operation (reads and the watch run
  // on the receiving thread, writes on the sending one) and the stop.
  HANDLE read_event = nullptr;
  HANDLE write_event = nullptr;
  HANDLE stop_event = nullptr;
  std::atomic<bool> cancelled{false};

  // The device watch: an overlapped wait pending on `watch_port`, either a
  // WaitCommEvent for "character received" or, on a port whose event wait
  // ends at once with no event (Wine's COM ports over pseudo-terminals,
  // which have no modem status), a read of one byte, which is kept for the
  // next SerialRead. The lock keeps the watching thread and a reader apart;
  // it is held across no wait.
  enum class Watch : uint8_t { kCommEvent, kByteRead } watch_kind = Watch::kCommEvent;
  std::mutex watch_lock;
  HANDLE watch_event = nullptr;
  OVERLAPPED watch_overlapped{};
  DWORD watch_mask = 0;
  bool watch_pending = false;
  HANDLE watch_port = INVALID_HANDLE_VALUE;
  uint8_t watch_byte = 0;
  bool watch_byte_held = false;  // read by the watch, not yet given to SerialRead

  // What was applied last, given again to a reopened port (written while the
  // line is set up, before reads and writes run).
  DCB dcb{};
  bool dcb_set = false;
  COMMTIMEOUTS timeouts{};
  bool timeouts_set = false;
  DWORD event_mask = 0;

  std::atomic<bool> lost{false};
  std::atomic<uint32_t> lost_error{0};
  std::atomic<uint64_t> generation{0};
  std::atomic<int64_t> next_look_ns{0};
  std::mutex reopen_lock;  // taken with try_lock only: nobody waits on it
};

namespace {

// Explicit mapping first, then TAVIK_COMn, then the device \\.\COMn (which
// also reaches COM10 and above).
std::wstring DevicePath(unsigned port) {
  const std::string mapped = ports::MappedPath(port);
  wchar_t buffer[MAX_PATH];
  if (!mapped.empty()) {
    // A path that does not fit opens nothing (the open reports it).
    return win32::Utf8ToWideZ(mapped.c_str(), buffer, MAX_PATH) ? std::wstring(buffer)
                                                                : std::wstring();
  }
  const std::wstring variable = L"TAVIK_COM" + std::to_wstring(port);
  const DWORD n = ::GetEnvironmentVariableW(variable.c_str(), buffer, MAX_PATH);
  // A value that does not fit (n is then the size it needs) opens nothing
  // either, rather than the port the variable was set to replace.
  if (n >= MAX_PATH) return std::wstring();
  if (n > 0) return std::wstring(buffer, n);
  return L"\\\\.\\COM" + std::to_wstring(port);
}

bool CheckHandle(SerialHandle handle) {
  if (handle == kInvalidSerialHandle) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

void ToDcb(const SerialLineSettings& s, DCB* d) {
  d->BaudRate = s.BaudRate;
  d->fBinary = s.fBinary;
  d->fParity = s.fParity;
  d->fOutxCtsFlow = s.fOutxCtsFlow;
  d->fOutxDsrFlow = s.fOutxDsrFlow;
  d->fDtrControl = s.fDtrControl;
  d->fDsrSensitivity = s.fDsrSensitivity;
  d->fTXContinueOnXoff = s.fTXContinueOnXoff;
  d->fOutX = s.fOutX;
  d->fInX = s.fInX;
  d->fErrorChar = s.fErrorChar;
  d->fNull = s.fNull;
  d->fRtsControl = s.fRtsControl;
  d->fAbortOnError = s.fAbortOnError;
  d->XonLim = s.XonLim;
  d->XoffLim = s.XoffLim;
  d->ByteSize = s.ByteSize;
  d->Parity = s.Parity;
  d->StopBits = s.StopBits;
  d->XonChar = s.XonChar;
  d->XoffChar = s.XoffChar;
  d->ErrorChar = s.ErrorChar;
  d->EofChar = s.EofChar;
  d->EvtChar = s.EvtChar;
}

void FromDcb(const DCB& d, SerialLineSettings* s) {
  s->BaudRate = d.BaudRate;
  s->fBinary = static_cast<uint8_t>(d.fBinary);
  s->fParity = static_cast<uint8_t>(d.fParity);
  s->fOutxCtsFlow = static_cast<uint8_t>(d.fOutxCtsFlow);
  s->fOutxDsrFlow = static_cast<uint8_t>(d.fOutxDsrFlow);
  s->fDtrControl = static_cast<uint8_t>(d.fDtrControl);
  s->fDsrSensitivity = static_cast<uint8_t>(d.fDsrSensitivity);
  s->fTXContinueOnXoff = static_cast<uint8_t>(d.fTXContinueOnXoff);
  s->fOutX = static_cast<uint8_t>(d.fOutX);
  s->fInX = static_cast<uint8_t>(d.fInX);
  s->fErrorChar = static_cast<uint8_t>(d.fErrorChar);
  s->fNull = static_cast<uint8_t>(d.fNull);
  s->fRtsControl = static_cast<uint8_t>(d.fRtsControl);
  s->fAbortOnError = static_cast<uint8_t>(d.fAbortOnError);
  s->XonLim = d.XonLim;
  s->XoffLim = d.XoffLim;
  s->ByteSize = d.ByteSize;
  s->Parity = d.Parity;
  s->StopBits = d.StopBits;
  s->XonChar = d.XonChar;
  s->XoffChar = d.XoffChar;
  s->ErrorChar = d.ErrorChar;
  s->EofChar = d.EofChar;
  s->EvtChar = d.EvtChar;
}

}  // namespace

namespace {

constexpr int64_t kLookIntervalNs = 200 * 1000000LL;  // a lost port is looked for 5 times a second

HANDLE OpenPort(const std::wstring& path) {
  const HANDLE port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) return port;
  // Only a communications device has a comm state.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port, &dcb)) {
    ::CloseHandle(port);
    ::SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  return port;
}

// Waits for an overlapped operation started on `port`; the stop event ends
// the wait of a write (the operation is then cancelled). Returns the
// operation's result, with the system's last error on failure.
bool Finish(SerialHandle device, HANDLE port, OVERLAPPED* overlapped, BOOL started, bool stoppable,
            DWORD* transferred) {
  *transferred = 0;
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
  if (stoppable) {
    const HANDLE events[2] = {overlapped->hEvent, device->stop_event};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      ::CancelIoEx(port, overlapped);
      ::GetOverlappedResult(port, overlapped, transferred, TRUE);
      ::SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    }
  }
  if (::GetOverlappedResult(port, overlapped, transferred, TRUE)) return true;
  // Wine ends a read that its time-outs ended with a time-out status, where
  // Windows reports success with the bytes that came: the same thing.
  return ::GetLastError() == ERROR_TIMEOUT;
}

void MarkLost(SerialHandle device, uint64_t generation, uint32_t error) {
  if (device->cancelled.load() || device->generation.load() != generation) return;
  device->lost_error.store(error);
  if (device->lost.exchange(true)) return;
  device->next_look_ns.store(win32::MonotonicNowNs() + kLookIntervalNs);
  SetPortState(PortState::kLost, error);
}

// Whether the port is there to use; while lost, at most every
// kLookIntervalNs one caller tries the name again and, when it opens, gives
// it the settings last applied.
bool Linked(SerialHandle device) {
  if (!device->lost.load()) return true;
  const int64_t now = win32::MonotonicNowNs();
  if (now < device->next_look_ns.load()) return false;
  std::unique_lock<std::mutex> guard(device->reopen_lock, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  if (!device->lost.load()) return true;
  device->next_look_ns.store(now + kLookIntervalNs);
  if (device->retired_count == SerialDevice::kRetiredCapacity) return false;
  const HANDLE port = OpenPort(device->path);
  if (port == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  if (device->dcb_set) ok = ok && ::SetCommState(port, &device->dcb);
  if (device->timeouts_set) ok = ok && ::SetCommTimeouts(port, &device->timeouts);
  ok = ok && ::SetCommMask(port, device->event_mask);
  if (!ok) {
    ::CloseHandle(port);
    return false;
  }
  ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
  device->retired[device->retired_count++] = device->port.exchange(port);
  device->generation.fetch_add(1);
  device->lost.store(false);
  SetPortState(PortState::kReopened, 0);
  return true;
}

bool FailLost(SerialHandle device) {
  ::SetLastError(device->lost_error.load());
  return false;
}

// Takes the result of a completed watch wait (a byte read is kept);
// `cancelled` when EndWatch ended it. Called with the watch lock held.
void ReapWatch(SerialHandle device, bool cancelled) {
  DWORD n = 0;
  const BOOL ok = ::GetOverlappedResult(device->watch_port, &device->watch_overlapped, &n,
                                        cancelled ? TRUE : FALSE);
  device->watch_pending = false;
  if (device->watch_kind == SerialDevice::Watch::kCommEvent) {
    // Ended by itself with no event, or failed: the port cannot report
    // events (Wine's wait gives up on a line without modem status); read
    // the first byte instead.
    if (!cancelled && (!ok || device->watch_mask == 0))
      device->watch_kind = SerialDevice::Watch::kByteRead;
  } else if ((ok || ::GetLastError() == ERROR_TIMEOUT ||
              ::GetLastError() == ERROR_OPERATION_ABORTED) &&
             n == 1) {
    device->watch_byte_held = true;
  }
}

// Ends a pending watch wait (its port is being closed or replaced, or a
// reader needs the byte it may be reading). Called with the watch lock held.
void EndWatch(SerialHandle device) {
  if (!device->watch_pending) return;
  ::CancelIoEx(device->watch_port, &device->watch_overlapped);
  ReapWatch(device, true);
}

// Whether the process is ending (ExitProcess, or a return from main): the
// loader then runs the libraries' exit handlers.
bool ProcessExiting() {
  using Query = BOOLEAN(NTAPI*)();
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      ntdll != nullptr ? ::GetProcAddress(ntdll, "RtlDllShutdownInProgress") : nullptr));
  return query != nullptr && query() != FALSE;
}

}  // namespace

SerialHandle SerialOpen(const char16_t* device_name) {
  const unsigned port_number = ports::PortNumber(device_name);
  const std::wstring path = port_number != 0 ? DevicePath(port_number) : std::wstring();
  if (path.empty()) {
    ::SetLastError(port_number != 0 ? ERROR_FILENAME_EXCED_RANGE : ERROR_FILE_NOT_FOUND);
    return kInvalidSerialHandle;
  }
  const HANDLE port = OpenPort(path);
  if (port == INVALID_HANDLE_VALUE) return kInvalidSerialHandle;
  auto* device = new SerialDevice;
  device->port.store(port);
  device->path = path;
  device->read_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  device->write_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  device->stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  device->watch_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (device->read_event == nullptr || device->write_event == nullptr ||
      device->stop_event == nullptr || device->watch_event == nullptr) {
    const DWORD error = ::GetLastError();
    SerialClose(device);
    ::SetLastError(error);
    return kInvalidSerialHandle;
  }
  return device;
}

void SerialClose(SerialHandle handle) {
  if (handle == kInvalidSerialHandle) return;
  // A program that ends without closing the device closes it in the
  // library's exit handlers, which run after the process's other threads
  // have been ended wherever they were: one may have been ended holding the
  // watch lock, and the operation a watch waits for may never complete
  // (Wine waits for comm events on a thread of its own, ended with the
  // others). Nothing is waited for then, and the device's memory stays, as
  // an operation still under way may write to it.
  const bool exiting = ProcessExiting();
  if (!exiting) {
    std::lock_guard<std::mutex> guard(handle->watch_lock);
    EndWatch(handle);
  }
  const HANDLE port = handle->port.load();
  ::PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT);
  ::CloseHandle(port);
  for (int i = 0; i < handle->retired_count; ++i) ::CloseHandle(handle->retired[i]);
  for (HANDLE event :
       {handle->read_event, handle->write_event, handle->stop_event, handle->watch_event}) {
    if (event != nullptr) ::CloseHandle(event);
  }
  if (!exiting) delete handle;
}

void SerialCancelIo(SerialHandle handle) {
  if (handle == kInvalidSerialHandle) return;
  if (handle->cancelled.exchange(true)) return;
  ::SetEvent(handle->stop_event);
  // Also drops what the driver still holds to send.
  ::PurgeComm(handle->port.load(), PURGE_TXABORT | PURGE_TXCLEAR);
}

bool SerialGetLineSettings(SerialHandle handle, SerialLineSettings* settings) {
  if (!CheckHandle(handle)) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(handle->port.load(), &dcb)) return false;
  FromDcb(dcb, settings);
  return true;
}

bool SerialSetLineSettings(SerialHandle handle, const SerialLineSettings& settings) {
  if (!CheckHandle(handle)) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(handle->port.load(), &dcb)) return false;
  ToDcb(settings, &dcb);
  if (!::SetCommState(handle->port.load(), &dcb)) return false;
  handle->dcb = dcb;
  handle->dcb_set = true;
  return true;
}

bool SerialGetTimeouts(SerialHandle handle, SerialTimeouts* timeouts) {
  if (!CheckHandle(handle)) return false;
  COMMTIMEOUTS t{};
  if (!::GetCommTimeouts(handle->port.load(), &t)) return false;
  timeouts->ReadIntervalTimeout = t.ReadIntervalTimeout;
  timeouts->ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
  timeouts->ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
  timeouts->WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
  timeouts->WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
  return true;
}

bool SerialSetTimeouts(SerialHandle handle, const SerialTimeouts& timeouts) {
  if (!CheckHandle(handle)) return false;
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
  t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
  t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
  t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
  t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
  if (!::SetCommTimeouts(handle->port.load(), &t)) return false;
  handle->timeouts = t;
  handle->timeouts_set = true;
  return true;
}

bool SerialSetEventMask(SerialHandle handle, uint32_t mask) {
  if (!CheckHandle(handle)) return false;
  // A new mask ends a pending wait (the system completes it).
  if (!::SetCommMask(handle->port.load(), mask)) return false;
  handle->event_mask = mask;
  return true;
}

bool SerialSetQueueSizes(SerialHandle handle, uint32_t rx_bytes, uint32_t tx_bytes) {
  if (!CheckHandle(handle)) return false;
  return ::SetupComm(handle->port.load(), rx_bytes, tx_bytes) != FALSE;
}

bool SerialPurge(SerialHandle handle, uint32_t flags) {
  if (!CheckHandle(handle)) return false;
  static_assert(kPurgeTxAbort == PURGE_TXABORT && kPurgeRxAbort == PURGE_RXABORT &&
                    kPurgeTxClear == PURGE_TXCLEAR && kPurgeRxClear == PURGE_RXCLEAR,
                "purge flags are the system's");
  if (flags == 0) return true;
  return ::PurgeComm(handle->port.load(), flags) != FALSE;
}

namespace {

// Whether the total read time-out of the record, counted from `started_ns`,
// has run out: a plain total time-out only (not the "return at once" or
// "wait for any byte" forms, which do not count that way).
bool TotalTimeoutOver(const COMMTIMEOUTS& t, uint32_t capacity, int64_t started_ns) {
  if (t.ReadIntervalTimeout == MAXDWORD) return false;
  const uint64_t total_ms =
      static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) * capacity + t.ReadTotalTimeoutConstant;
  // A time-out beyond the clock's range (a multiplier times a large
  // capacity can be that long) never runs out.
  if (total_ms == 0 || total_ms > static_cast<uint64_t>(INT64_MAX / 1000000)) return false;
  return win32::MonotonicNowNs() - started_ns >= static_cast<int64_t>(total_ms) * 1000000;
}

// A read of up to `capacity` bytes; with `available_only`, of no more than
// the driver's input queue holds, which ReadFile returns at once.
bool Read(SerialHandle handle, uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read,
          bool available_only);

}  // namespace

bool SerialRead(SerialHandle handle, uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read) {
  return Read(handle, buffer, capacity, bytes_read, false);
}

bool SerialReadSince(SerialHandle handle, uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read,
                     int64_t started_ns) {
  // ReadFile counts the time-outs from the call: once they have run out
  // since `started_ns`, only what has arrived is asked for.
  const bool over = CheckHandle(handle) && handle->timeouts_set &&
                    TotalTimeoutOver(handle->timeouts, capacity, started_ns);
  return Read(handle, buffer, capacity, bytes_read, over);
}

namespace {

bool Read(SerialHandle handle, uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read,
          bool available_only) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (!CheckHandle(handle)) return false;
  if (!Linked(handle)) return FailLost(handle);
  const uint64_t generation = handle->generation.load();
  const HANDLE port = handle->port.load();
  // A byte the watch read comes first; a watch read still waiting is ended
  // so that it cannot take bytes meant for this read.
  uint32_t held = 0;
  {
    std::lock_guard<std::mutex> guard(handle->watch_lock);
    if (handle->watch_kind == SerialDevice::Watch::kByteRead) EndWatch(handle);
    if (handle->watch_byte_held && capacity > 0) {
      buffer[0] = handle->watch_byte;
      handle->watch_byte_held = false;
      held = 1;
    }
  }
  DWORD want = capacity - held;
  if (available_only && want > 0) {
    DWORD errors = 0;
    COMSTAT status{};
    // A port that fails here fails the read below, which marks it lost.
    if (::ClearCommError(port, &errors, &status) && status.cbInQue < want) want = status.cbInQue;
  }
  DWORD n = 0;
  bool ok = true;
  if (want > 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = handle->read_event;
    ::ResetEvent(overlapped.hEvent);
    const BOOL started = ::ReadFile(port, buffer + held, want, nullptr, &overlapped);
    ok = Finish(handle, port, &overlapped, started, false, &n);
    if (!ok) MarkLost(handle, generation, ::GetLastError());
  }
  if (bytes_read != nullptr) *bytes_read = n + held;
  return ok;
}

}  // namespace

bool SerialWrite(SerialHandle handle, const uint8_t* bytes, uint32_t count,
                 uint32_t* bytes_written) {
  if (bytes_written != nullptr) *bytes_written = 0;
  if (!CheckHandle(handle)) return false;
  if (!Linked(handle)) return FailLost(handle);
  const uint64_t generation = handle->generation.load();
  const HANDLE port = handle->port.load();
  uint32_t done = 0;
  bool ok = true;
  while (done < count) {
    if (handle->cancelled.load()) {
      ::SetLastError(ERROR_OPERATION_ABORTED);
      ok = false;
      break;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = handle->write_event;
    ::ResetEvent(overlapped.hEvent);
    DWORD n = 0;
    const BOOL started = ::WriteFile(port, bytes + done, count - done, nullptr, &overlapped);
    if (!Finish(handle, port, &overlapped, started, true, &n)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_OPERATION_ABORTED) MarkLost(handle, generation, error);
      ::SetLastError(error);
      ok = false;
      break;
    }
    if (n == 0) {
      // A write time-out was set after all: the rest did not go out.
      ::SetLastError(ERROR_WRITE_FAULT);
      ok = false;
      break;
    }
    done += n;
  }
  if (bytes_written != nullptr) *bytes_written = done;
  return ok;
}

namespace win32 {

bool SerialReadable(SerialHandle device) {
  if (device == kInvalidSerialHandle) return false;
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(device->port.load(), &errors, &status))
    return true;  // gone: a read says so
  return status.cbInQue > 0 || errors != 0;
}

HANDLE SerialWatchArm(SerialHandle device) {
  if (device == kInvalidSerialHandle) return nullptr;
  std::lock_guard<std::mutex> guard(device->watch_lock);
  const HANDLE port = device->port.load();
  if (device->watch_pending && device->watch_port != port) EndWatch(device);  // reopened
  if (device->watch_pending) {
    if (::WaitForSingleObject(device->watch_event, 0) != WAIT_OBJECT_0) return device->watch_event;
    ReapWatch(device, false);
  }
  if (device->watch_byte_held) {
    ::SetEvent(device->watch_event);  // ready now: SerialWatchReady says so
    return device->watch_event;
  }
  device->watch_overlapped = OVERLAPPED{};
  device->watch_overlapped.hEvent = device->watch_event;
  device->watch_port = port;
  ::ResetEvent(device->watch_event);
  if ((device->event_mask & EV_RXCHAR) == 0) device->watch_kind = SerialDevice::Watch::kByteRead;
  BOOL started;
  if (device->watch_kind == SerialDevice::Watch::kCommEvent) {
    device->watch_mask = 0;
    started = ::WaitCommEvent(port, &device->watch_mask, &device->watch_overlapped);
  } else {
    // A read that returns with the first byte, however long it takes, under
    // time-outs of its own; the port's own are back at once (a read keeps
    // the time-outs it started with).
    if (!device->timeouts_set) return nullptr;
    COMMTIMEOUTS first_byte = device->timeouts;
    first_byte.ReadIntervalTimeout = MAXDWORD;
    first_byte.ReadTotalTimeoutMultiplier = MAXDWORD;
    first_byte.ReadTotalTimeoutConstant = MAXDWORD - 1;
    if (!::SetCommTimeouts(port, &first_byte)) return nullptr;
    started = ::ReadFile(port, &device->watch_byte, 1, nullptr, &device->watch_overlapped);
    const DWORD error = ::GetLastError();
    ::SetCommTimeouts(port, &device->timeouts);
    ::SetLastError(error);
  }
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return nullptr;
  device->watch_pending = true;  // also when done at once: the next arm takes the result
  return device->watch_event;
}

bool SerialWatchReady(SerialHandle device) {
  if (device == kInvalidSerialHandle) return false;
  {
    std::lock_guard<std::mutex> guard(device->watch_lock);
    if (device->watch_byte_held) return true;
  }
  return SerialReadable(device);
}

}  // namespace win32
}  // namespace tavik::platform

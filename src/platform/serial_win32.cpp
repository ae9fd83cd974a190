// Serial devices through the Win32 communications functions: "COMn:" names
// opened with CreateFileW, the line-settings and time-out records mapped
// field by field onto DCB and COMMTIMEOUTS, ReadFile and WriteFile.
#include <string>

#include "platform/last_error.h"
#include "platform/port_names.h"
#include "platform/serial.h"
#include "platform/win32_internal.h"

namespace tavik::platform {

struct SerialDevice {
  HANDLE handle = INVALID_HANDLE_VALUE;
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
  if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n);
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

SerialHandle SerialOpen(const char16_t* device_name) {
  const unsigned port = ports::PortNumber(device_name);
  const std::wstring path = port != 0 ? DevicePath(port) : std::wstring();
  if (path.empty()) {
    ::SetLastError(port != 0 ? ERROR_FILENAME_EXCED_RANGE : ERROR_FILE_NOT_FOUND);
    return kInvalidSerialHandle;
  }
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kInvalidSerialHandle;
  // Only a communications device has a comm state.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(handle, &dcb)) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_INVALID_HANDLE);
    return kInvalidSerialHandle;
  }
  auto* device = new SerialDevice;
  device->handle = handle;
  return device;
}

void SerialClose(SerialHandle handle) {
  if (handle == kInvalidSerialHandle) return;
  ::CloseHandle(handle->handle);
  delete handle;
}

bool SerialGetLineSettings(SerialHandle handle, SerialLineSettings* settings) {
  if (!CheckHandle(handle)) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(handle->handle, &dcb)) return false;
  FromDcb(dcb, settings);
  return true;
}

bool SerialSetLineSettings(SerialHandle handle, const SerialLineSettings& settings) {
  if (!CheckHandle(handle)) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(handle->handle, &dcb)) return false;
  ToDcb(settings, &dcb);
  return ::SetCommState(handle->handle, &dcb) != FALSE;
}

bool SerialGetTimeouts(SerialHandle handle, SerialTimeouts* timeouts) {
  if (!CheckHandle(handle)) return false;
  COMMTIMEOUTS t{};
  if (!::GetCommTimeouts(handle->handle, &t)) return false;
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
  return ::SetCommTimeouts(handle->handle, &t) != FALSE;
}

bool SerialSetEventMask(SerialHandle handle, uint32_t mask) {
  if (!CheckHandle(handle)) return false;
  return ::SetCommMask(handle->handle, mask) != FALSE;
}

bool SerialSetQueueSizes(SerialHandle handle, uint32_t rx_bytes, uint32_t tx_bytes) {
  if (!CheckHandle(handle)) return false;
  return ::SetupComm(handle->handle, rx_bytes, tx_bytes) != FALSE;
}

bool SerialPurge(SerialHandle handle, uint32_t flags) {
  if (!CheckHandle(handle)) return false;
  static_assert(kPurgeTxAbort == PURGE_TXABORT && kPurgeRxAbort == PURGE_RXABORT &&
                    kPurgeTxClear == PURGE_TXCLEAR && kPurgeRxClear == PURGE_RXCLEAR,
                "purge flags are the system's");
  if (flags == 0) return true;
  return ::PurgeComm(handle->handle, flags) != FALSE;
}

bool SerialRead(SerialHandle handle, uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (!CheckHandle(handle)) return false;
  DWORD n = 0;
  const bool ok = ::ReadFile(handle->handle, buffer, capacity, &n, nullptr) != FALSE;
  if (bytes_read != nullptr) *bytes_read = n;
  return ok;
}

bool SerialWrite(SerialHandle handle, const uint8_t* bytes, uint32_t count,
                 uint32_t* bytes_written) {
  if (bytes_written != nullptr) *bytes_written = 0;
  if (!CheckHandle(handle)) return false;
  uint32_t done = 0;
  bool ok = true;
  while (done < count) {
    DWORD n = 0;
    if (!::WriteFile(handle->handle, bytes + done, count - done, &n, nullptr)) {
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
  if (!::ClearCommError(device->handle, &errors, &status)) return true;  // gone: a read says so
  return status.cbInQue > 0 || errors != 0;
}

}  // namespace win32
}  // namespace tavik::platform

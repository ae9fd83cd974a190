// SPDX-License-Identifier: Apache-2.0
// Test support on Windows: the MCU's end of the line as the far end of a
// null-modem pair of COM ports. tests/support/null_modem.py, which runs the
// test program, joins two pseudo-terminals, links them into the Wine prefix
// as two COM ports and names them in TAVIK_TEST_LINE (the driver's end) and
// TAVIK_TEST_PEER (this end).
#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "mcu_peer.h"
#include "tavik_platform.h"

namespace tavik::test {

namespace {

std::string Required(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == 0)
    throw std::runtime_error(std::string(variable) +
                             " is not set: run the program under tests/support/null_modem.py");
  return value;
}

}  // namespace

PtyLine::PtyLine(const char* device_name) {
  const std::string line = Required("TAVIK_TEST_LINE");
  const std::string peer = Required("TAVIK_TEST_PEER");
  const HANDLE port = ::CreateFileA(peer.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + peer);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ::GetCommState(port, &dcb);
  dcb.BaudRate = 19200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fOutX = dcb.fInX = FALSE;
  if (!::SetCommState(port, &dcb)) {
    ::CloseHandle(port);
    throw std::runtime_error("cannot set up " + peer);
  }
  m_port = port;
  tavik_map_device(device_name, line.c_str());
}

PtyLine::~PtyLine() {
  if (m_port != nullptr) ::CloseHandle(static_cast<HANDLE>(m_port));
}

long PtyLine::ReadOnce(uint8_t* buffer, size_t capacity, milliseconds timeout) {
  if (m_port == nullptr) return -1;
  const HANDLE port = static_cast<HANDLE>(m_port);
  // Waits for input by looking at the input queue every millisecond (Wine
  // does not end a read early for the "any byte" time-outs), then takes
  // what is there without waiting.
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
  DWORD queued = 0;
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port, &errors, &status)) return -1;
    queued = status.cbInQue;
    if (queued > 0) break;
    if (::GetTickCount64() >= deadline) return 0;
    ::Sleep(1);
  }
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;  // with zero totals: return what is buffered
  if (!::SetCommTimeouts(port, &t)) return -1;
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(capacity < queued ? capacity : queued);
  if (!::ReadFile(port, buffer, want, &n, nullptr)) return -1;
  return static_cast<long>(n);
}

void PtyLine::Write(const Bytes& bytes) {
  size_t done = 0;
  while (m_port != nullptr && done < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(static_cast<HANDLE>(m_port), bytes.data() + done,
                     static_cast<DWORD>(bytes.size() - done), &n, nullptr) ||
        n == 0)
      break;
    done += n;
  }
}

}  // namespace tavik::test

// SPDX-License-Identifier: Apache-2.0
// The system's words for an error code: FormatMessageW's text, in UTF-8.
#include <windows.h>

#include <cstdio>

#include "platform/link_diagnostics.h"

namespace tavik::platform {

// Asks Windows for the message of an error code, drops the line break and full stop at its end and
// converts it to UTF-8, or gives "error N" if either call fails. The text sits in a per-thread
// buffer that the thread's next call overwrites.
const char* ErrorText(uint32_t code) {
  thread_local char text[256];
  wchar_t wide[256];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, wide, 256, nullptr);
  while (n > 0 && (wide[n - 1] == L'\n' || wide[n - 1] == L'\r' || wide[n - 1] == L'.')) --n;
  const int written = n == 0 ? 0
                             : ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text,
                                                     sizeof text - 1, nullptr, nullptr);
  if (written <= 0) {
    snprintf(text, sizeof text, "error %u", static_cast<unsigned>(code));
    return text;
  }
  // Given an explicit length, the conversion adds no terminator; the size passed left room for it.
  text[written] = 0;
  return text;
}

}  // namespace tavik::platform

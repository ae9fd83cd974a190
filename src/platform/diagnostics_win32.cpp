// SPDX-License-Identifier: Apache-2.0
// Debug output and the message box: each goes to the handler a client program
// set; without one, to the system's service (OutputDebugStringW, a modal
// MessageBoxW). Touch calibration (hooks.cpp) has no service on desktop
// Windows: without a handler it gives 0.
#include <cstdarg>

#include "platform/debug_format.h"
#include "platform/diagnostics.h"
#include "platform/hooks.h"
#include "platform/utf.h"
#include "platform/win32_internal.h"

namespace tavik::platform {

namespace {

constexpr size_t kMaxWide = 1024;
constexpr size_t kMaxUtf8 = kMaxWide * 3 + 1;  // every UTF-16 unit takes at most 3 bytes

void Emit(const char16_t* wide) {
  const hooks::TextHook sink = hooks::DebugSink();
  if (sink.handler == nullptr) {
    ::OutputDebugStringW(reinterpret_cast<const wchar_t*>(wide));
    return;
  }
  char utf8[kMaxUtf8];
  if (!utf::WideToUtf8Z(wide, utf8, sizeof utf8)) utf8[0] = 0;
  sink.handler(utf8, sink.ctx);
}

}  // namespace

void WriteStandardError(const char* text, size_t n) {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (n > 0) {
    DWORD w = 0;
    if (!::WriteFile(err, text, static_cast<DWORD>(n), &w, nullptr) || w == 0) return;
    text += w;
    n -= w;
  }
}

void DebugPrintf(const char16_t* format, ...) {
  char16_t wide[kMaxWide];
  va_list args;
  va_start(args, format);
  FormatWide(wide, kMaxWide, format, args);
  va_end(args);
  Emit(wide);
}

void MessageBox(const char16_t* text) {
  const hooks::TextHook box = hooks::MessageBoxHandler();
  if (box.handler == nullptr) {
    ::MessageBoxW(nullptr, text != nullptr ? reinterpret_cast<const wchar_t*>(text) : L"", L"TAVIK",
                  MB_OK | MB_TASKMODAL);
    return;
  }
  char utf8[kMaxUtf8];
  if (text == nullptr || !utf::WideToUtf8Z(text, utf8, sizeof utf8)) utf8[0] = 0;
  box.handler(utf8, box.ctx);
}

}  // namespace tavik::platform

// SPDX-License-Identifier: Apache-2.0
// Debug output and the message box: each goes to the handler a client program
// set; without one, debug output goes to stderr when TAVIK_DEBUG is set (not to "0") and
// the message box is printed as a line of debug output.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/debug_format.h"
#include "platform/diagnostics.h"
#include "platform/env_switches.h"
#include "platform/hooks.h"
#include "platform/text.h"

namespace tavik::platform {

namespace {

constexpr size_t kMaxWide = 1024;
constexpr size_t kMaxUtf8 = kMaxWide * 3 + 1;  // every UTF-16 unit takes at most 3 bytes

void EmitUtf8(const char* text) {
  const hooks::TextHook sink = hooks::DebugSink();
  if (sink.handler != nullptr) {
    sink.handler(text, sink.ctx);
    return;
  }
  if (!SwitchOn(EnvSwitch::kDebug)) return;  // unset, empty or "0": off
  WriteStandardError(text, std::strlen(text));
}

// Formats into UTF-8 with the fixed buffers.
void FormatUtf8(char* utf8, const char16_t* format, va_list args) {
  char16_t wide[kMaxWide];
  FormatWide(wide, kMaxWide, format, args);
  if (WideToMultiByte(wide, -1, utf8, static_cast<int>(kMaxUtf8)) == 0) utf8[0] = 0;
}

void FormatUtf8(char* utf8, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  FormatUtf8(utf8, format, args);
  va_end(args);
}

}  // namespace

void WriteStandardError(const char* text, size_t n) {
  while (n > 0) {
    const ssize_t w = write(STDERR_FILENO, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void DebugPrintf(const char16_t* format, ...) {
  char utf8[kMaxUtf8];
  va_list args;
  va_start(args, format);
  FormatUtf8(utf8, format, args);
  va_end(args);
  EmitUtf8(utf8);
}

void MessageBox(const char16_t* text) {
  const hooks::TextHook box = hooks::MessageBoxHandler();
  char utf8[kMaxUtf8];
  if (box.handler != nullptr) {
    FormatUtf8(utf8, u"%s", text);
    box.handler(utf8, box.ctx);
  } else {
    FormatUtf8(utf8, u"MessageBox: %s\n", text);
    EmitUtf8(utf8);
  }
}

}  // namespace tavik::platform

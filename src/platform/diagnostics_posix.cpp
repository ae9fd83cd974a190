// Debug output, message box and touch calibration: each goes to the handler a
// client program set, with plain defaults when none is set.
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/debug_format.h"
#include "platform/diagnostics.h"
#include "platform/text.h"
#include "tavik_platform.h"

namespace tavik::platform {

namespace {

constexpr size_t kMaxWide = 1024;
constexpr size_t kMaxUtf8 = kMaxWide * 3 + 1;  // every UTF-16 unit takes at most 3 bytes

using TextHandler = void (*)(const char*, void*);
using TouchHandler = int32_t (*)(int32_t, int32_t, int32_t, int32_t, void*);

// Constant-initialised, never destroyed: usable during static construction
// and destruction of other libraries.
pthread_mutex_t g_handler_lock = PTHREAD_MUTEX_INITIALIZER;
TextHandler g_debug_sink = nullptr;
void* g_debug_ctx = nullptr;
TextHandler g_box_handler = nullptr;
void* g_box_ctx = nullptr;
TouchHandler g_touch_handler = nullptr;
void* g_touch_ctx = nullptr;

template <class F>
void Locked(F f) {
  pthread_mutex_lock(&g_handler_lock);
  f();
  pthread_mutex_unlock(&g_handler_lock);
}

void EmitUtf8(const char* text) {
  TextHandler sink;
  void* ctx;
  Locked([&] {
    sink = g_debug_sink;
    ctx = g_debug_ctx;
  });
  if (sink != nullptr) {
    sink(text, ctx);
    return;
  }
  const char* enabled = std::getenv("TAVIK_DEBUG");
  if (enabled == nullptr || enabled[0] == 0) return;
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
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

void DebugPrintf(const char16_t* format, ...) {
  char utf8[kMaxUtf8];
  va_list args;
  va_start(args, format);
  FormatUtf8(utf8, format, args);
  va_end(args);
  EmitUtf8(utf8);
}

void MessageBox(const char16_t* text) {
  TextHandler handler;
  void* ctx;
  Locked([&] {
    handler = g_box_handler;
    ctx = g_box_ctx;
  });
  char utf8[kMaxUtf8];
  if (handler != nullptr) {
    FormatUtf8(utf8, u"%s", text);
    handler(utf8, ctx);
  } else {
    FormatUtf8(utf8, u"MessageBox: %s\n", text);
    EmitUtf8(utf8);
  }
}

int32_t TouchCalibrate(int32_t a, int32_t b, int32_t c, int32_t d) {
  TouchHandler handler;
  void* ctx;
  Locked([&] {
    handler = g_touch_handler;
    ctx = g_touch_ctx;
  });
  return handler != nullptr ? handler(a, b, c, d, ctx) : 0;
}

}  // namespace tavik::platform

using namespace tavik::platform;

extern "C" {

void tavik_set_debug_sink(void (*sink)(const char* utf8_text, void* ctx), void* ctx) {
  Locked([&] {
    g_debug_sink = sink;
    g_debug_ctx = sink != nullptr ? ctx : nullptr;
  });
}

void tavik_set_message_box_handler(void (*handler)(const char* utf8_text, void* ctx), void* ctx) {
  Locked([&] {
    g_box_handler = handler;
    g_box_ctx = handler != nullptr ? ctx : nullptr;
  });
}

void tavik_set_touch_calibrate_handler(int32_t (*handler)(int32_t, int32_t, int32_t, int32_t,
                                                          void* ctx),
                                       void* ctx) {
  Locked([&] {
    g_touch_handler = handler;
    g_touch_ctx = handler != nullptr ? ctx : nullptr;
  });
}

}  // extern "C"

// Debug output, message box and touch calibration: each goes to the handler a
// client program set; without one, to the system's service (OutputDebugStringW,
// a modal MessageBoxW). Desktop Windows has no touch calibration: 0.
#include <cstdarg>

#include "platform/debug_format.h"
#include "platform/diagnostics.h"
#include "platform/posix_internal.h"
#include "platform/win32_internal.h"
#include "tavik_platform.h"

namespace tavik::platform {

namespace {

constexpr size_t kMaxWide = 1024;
constexpr size_t kMaxUtf8 = kMaxWide * 3 + 1;  // every UTF-16 unit takes at most 3 bytes

using TextHandler = void (*)(const char*, void*);
using TouchHandler = int32_t (*)(int32_t, int32_t, int32_t, int32_t, void*);

// Constant-initialised, never destroyed: usable during static construction
// and destruction of other libraries.
SRWLOCK g_handler_lock = SRWLOCK_INIT;
TextHandler g_debug_sink = nullptr;
void* g_debug_ctx = nullptr;
TextHandler g_box_handler = nullptr;
void* g_box_ctx = nullptr;
TouchHandler g_touch_handler = nullptr;
void* g_touch_ctx = nullptr;

template <class F>
void Locked(F f) {
  ::AcquireSRWLockExclusive(&g_handler_lock);
  f();
  ::ReleaseSRWLockExclusive(&g_handler_lock);
}

void Emit(const char16_t* wide) {
  TextHandler sink;
  void* ctx;
  Locked([&] {
    sink = g_debug_sink;
    ctx = g_debug_ctx;
  });
  if (sink == nullptr) {
    ::OutputDebugStringW(reinterpret_cast<const wchar_t*>(wide));
    return;
  }
  char utf8[kMaxUtf8];
  if (!posix::WideToUtf8(wide, utf8, sizeof utf8)) utf8[0] = 0;
  sink(utf8, ctx);
}

}  // namespace

void DebugPrintf(const char16_t* format, ...) {
  char16_t wide[kMaxWide];
  va_list args;
  va_start(args, format);
  FormatWide(wide, kMaxWide, format, args);
  va_end(args);
  Emit(wide);
}

void MessageBox(const char16_t* text) {
  TextHandler handler;
  void* ctx;
  Locked([&] {
    handler = g_box_handler;
    ctx = g_box_ctx;
  });
  if (handler == nullptr) {
    ::MessageBoxW(nullptr, text != nullptr ? reinterpret_cast<const wchar_t*>(text) : L"", L"TAVIK",
                  MB_OK | MB_TASKMODAL);
    return;
  }
  char utf8[kMaxUtf8];
  if (text == nullptr || !posix::WideToUtf8(text, utf8, sizeof utf8)) utf8[0] = 0;
  handler(utf8, ctx);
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

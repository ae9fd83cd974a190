// SPDX-License-Identifier: Apache-2.0
// The client's handlers: set through the C API, read by the backends, and the
// touch calibration, which without a handler has nothing to run and gives 0.
#include "platform/hooks.h"

#include "platform/diagnostics.h"
#include "platform/sync.h"
#include "tavik_platform.h"

namespace tavik::platform {

namespace {

// Made on first use and never destroyed: usable during static construction
// and destruction of other libraries. A platform lock, priority-inheriting
// with the real-time class: the receiver reads the debug sink under it.
CriticalSection& Lock() {
  static CriticalSection* lock = new CriticalSection;
  return *lock;
}
hooks::TextHook g_debug_sink;
hooks::TextHook g_message_box;
hooks::TouchHandler g_touch_handler = nullptr;
void* g_touch_ctx = nullptr;

}  // namespace

namespace hooks {

TextHook DebugSink() {
  CriticalSectionGuard guard(Lock());
  return g_debug_sink;
}

TextHook MessageBoxHandler() {
  CriticalSectionGuard guard(Lock());
  return g_message_box;
}

}  // namespace hooks

int32_t TouchCalibrate(int32_t a, int32_t b, int32_t c, int32_t d) {
  hooks::TouchHandler handler;
  void* ctx;
  {
    CriticalSectionGuard guard(Lock());
    handler = g_touch_handler;
    ctx = g_touch_ctx;
  }
  return handler != nullptr ? handler(a, b, c, d, ctx) : 0;
}

}  // namespace tavik::platform

using namespace tavik::platform;

extern "C" {

void tavik_set_debug_sink(void (*sink)(const char* utf8_text, void* ctx), void* ctx) {
  CriticalSectionGuard guard(Lock());
  g_debug_sink = {sink, sink != nullptr ? ctx : nullptr};
}

void tavik_set_message_box_handler(void (*handler)(const char* utf8_text, void* ctx), void* ctx) {
  CriticalSectionGuard guard(Lock());
  g_message_box = {handler, handler != nullptr ? ctx : nullptr};
}

void tavik_set_touch_calibrate_handler(int32_t (*handler)(int32_t, int32_t, int32_t, int32_t,
                                                          void* ctx),
                                       void* ctx) {
  CriticalSectionGuard guard(Lock());
  g_touch_handler = handler;
  g_touch_ctx = handler != nullptr ? ctx : nullptr;
}

}  // extern "C"

/* SPDX-License-Identifier: Apache-2.0 */
// The handlers a client program sets through tavik_platform.h (debug sink,
// message box, touch calibration): kept here for both backends, which read
// them with each use and fall back to their own service when none is set.
#pragma once

#include <cstdint>

namespace tavik::platform::hooks {

using TextHandler = void (*)(const char* utf8_text, void* ctx);
using TouchHandler = int32_t (*)(int32_t, int32_t, int32_t, int32_t, void* ctx);

struct TextHook {
  TextHandler handler = nullptr;
  void* ctx = nullptr;
};

TextHook DebugSink();
TextHook MessageBoxHandler();

}  // namespace tavik::platform::hooks

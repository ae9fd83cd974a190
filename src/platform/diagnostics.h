/* SPDX-License-Identifier: Apache-2.0 */
// Debug output, the modal message box and the touch-screen calibration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace tavik::platform {

// Prints a wide formatted message to the debug output. The format follows the
// original platform's wide printf: %s and %ls take wide text (const
// char16_t*), %hs narrow UTF-8 text, %d %i %u %x %X %c (wide character) and
// %% as usual, with optional width, '-' and '0' flags and the 'l' size.
// Formatting uses fixed buffers (no allocation); over-long output is cut.
TAVIK_PLATFORM_EXPORT void DebugPrintf(const char16_t* format, ...);

// Shows a text with an OK button, modal, on the calling thread, and returns
// when it is closed.
TAVIK_PLATFORM_EXPORT void MessageBox(const char16_t* text);

// Writes text to the process's standard error in one call, below the C
// library's stderr stream: a client that points that stream elsewhere for a
// while (to capture a command's output) never has a bus thread's line go
// there, or to a stream it has closed meanwhile.
void WriteStandardError(const char* text, size_t n);

// Starts the touch-screen calibration with four values; returns its result.
TAVIK_PLATFORM_EXPORT int32_t TouchCalibrate(int32_t a, int32_t b, int32_t c, int32_t d);

}  // namespace tavik::platform

/* SPDX-License-Identifier: Apache-2.0 */
// The wide printf subset of the debug output, formatted into a fixed buffer.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace tavik::platform {

// Formats `format` with `args` into `out` (always terminated when capacity >
// 0); output that does not fit is cut. Returns the characters written, the
// terminator not counted. Allocates nothing.
size_t FormatWide(char16_t* out, size_t capacity, const char16_t* format, va_list args);

}  // namespace tavik::platform

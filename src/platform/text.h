/* SPDX-License-Identifier: Apache-2.0 */
// Conversion between the default multibyte code page (UTF-8 on POSIX) and
// wide UTF-16 text. Conversion never fails: invalid input becomes U+FFFD.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace tavik::platform {

// Converts `src_len` bytes (or, for -1, up to and including the first zero
// byte) to UTF-16. With `dst_capacity` 0 returns the number of characters
// needed; otherwise writes at most `dst_capacity` characters and returns the
// number written, or 0 if they do not fit. With -1 the count includes the
// terminator, as on the original platform.
TAVIK_PLATFORM_EXPORT int MultiByteToWide(const char* src, int src_len, char16_t* dst,
                                          int dst_capacity);
// The reverse: UTF-16 to the default code page, with the same conventions.
TAVIK_PLATFORM_EXPORT int WideToMultiByte(const char16_t* src, int src_len, char* dst,
                                          int dst_capacity);

}  // namespace tavik::platform

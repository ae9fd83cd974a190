/* SPDX-License-Identifier: Apache-2.0 */
// UTF-8 and UTF-16: single characters and whole texts, shared inside the
// platform layer by both backends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik::platform::utf {

// Decodes one character from `n` (>= 1) bytes; returns the bytes consumed.
// An invalid sequence becomes U+FFFD and consumes its longest valid prefix
// (at least one byte), so each broken piece gives one replacement.
size_t DecodeUtf8(const unsigned char* s, size_t n, char32_t* cp);
// Decodes one character from `n` (>= 1) UTF-16 units; an unpaired surrogate
// becomes U+FFFD.
size_t DecodeUtf16(const char16_t* s, size_t n, char32_t* cp);

// UTF-8 <-> UTF-16 with the conventions of MultiByteToWide and
// WideToMultiByte (text.h): -1 counts the terminator, 0 when it does not fit.
int Utf8ToWide(const char* src, int src_len, char16_t* dst, int dst_capacity);
int WideToUtf8(const char16_t* src, int src_len, char* dst, int dst_capacity);
// NUL-terminated UTF-16 to NUL-terminated UTF-8 in `out`; false (with `out`
// empty) when it does not fit.
bool WideToUtf8Z(const char16_t* text, char* out, size_t capacity);

}  // namespace tavik::platform::utf

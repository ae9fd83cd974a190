// Decoding of single UTF-8 and UTF-16 characters, shared inside the backend.
#pragma once

#include <cstddef>

namespace tavik::platform::utf {

// Decodes one character from `n` (>= 1) bytes; returns the bytes consumed.
// An invalid sequence becomes U+FFFD and consumes its longest valid prefix
// (at least one byte), so each broken piece gives one replacement.
size_t DecodeUtf8(const unsigned char* s, size_t n, char32_t* cp);
// Decodes one character from `n` (>= 1) UTF-16 units; an unpaired surrogate
// becomes U+FFFD.
size_t DecodeUtf16(const char16_t* s, size_t n, char32_t* cp);

}  // namespace tavik::platform::utf

// SPDX-License-Identifier: Apache-2.0
// UTF-8 <-> UTF-16 conversion, shared by both backends: the POSIX default
// code page, and the C API's texts on every platform.
#include <cstring>

#include "platform/utf.h"

namespace tavik::platform {

namespace utf {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}  // namespace

// Decodes one character from `n` (>= 1) bytes; returns the bytes consumed.
// An invalid sequence becomes U+FFFD and consumes its longest valid prefix
// (at least one byte), so each broken piece gives one replacement.
size_t DecodeUtf8(const unsigned char* s, size_t n, char32_t* cp) {
  const unsigned char lead = s[0];
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  }
  size_t len = 0;
  char32_t c = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *cp = kReplacement;
    return 1;
  }
  for (size_t i = 1; i < len; ++i) {
    if (i >= n) {
      *cp = kReplacement;
      return i;
    }
    const unsigned char t = s[i];
    const bool ok = (i == 1) ? (t >= lo && t <= hi) : (t >= 0x80 && t <= 0xBF);
    if (!ok) {
      *cp = kReplacement;
      return i;
    }
    c = (c << 6) | (t & 0x3F);
  }
  *cp = c;
  return len;
}

// Decodes one character from `n` (>= 1) UTF-16 units; an unpaired surrogate
// becomes U+FFFD.
size_t DecodeUtf16(const char16_t* s, size_t n, char32_t* cp) {
  const char16_t u = s[0];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (n >= 2 && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
      *cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[1] - 0xDC00);
      return 2;
    }
    *cp = kReplacement;
    return 1;
  }
  *cp = (u >= 0xDC00 && u <= 0xDFFF) ? kReplacement : u;
  return 1;
}

}  // namespace utf

namespace {

using utf::DecodeUtf16;
using utf::DecodeUtf8;

// Appends `cp` as UTF-16 at dst[*pos] when it fits; always advances *pos.
void PutUtf16(char32_t cp, char16_t* dst, int capacity, int* pos, bool* overflow) {
  char16_t units[2];
  int count = 1;
  if (cp >= 0x10000) {
    units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<char16_t>(cp);
  }
  for (int i = 0; i < count; ++i) {
    if (dst != nullptr) {
      if (*pos < capacity) {
        dst[*pos] = units[i];
      } else {
        *overflow = true;
      }
    }
    ++*pos;
  }
}

// Appends `cp` as UTF-8 at dst[*pos] when it fits; always advances *pos.
void PutUtf8(char32_t cp, char* dst, int capacity, int* pos, bool* overflow) {
  unsigned char bytes[4];
  int count;
  if (cp < 0x80) {
    bytes[0] = static_cast<unsigned char>(cp);
    count = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    count = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    count = 3;
  } else {
    bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    count = 4;
  }
  for (int i = 0; i < count; ++i) {
    if (dst != nullptr) {
      if (*pos < capacity) {
        dst[*pos] = static_cast<char>(bytes[i]);
      } else {
        *overflow = true;
      }
    }
    ++*pos;
  }
}

size_t WideLength(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

namespace utf {

int Utf8ToWide(const char* src, int src_len, char16_t* dst, int dst_capacity) {
  if (src == nullptr || src_len == 0 || src_len < -1 || dst_capacity < 0) return 0;
  const size_t n = (src_len == -1) ? std::strlen(src) + 1 : static_cast<size_t>(src_len);
  const auto* bytes = reinterpret_cast<const unsigned char*>(src);
  char16_t* out = (dst_capacity == 0) ? nullptr : dst;
  int pos = 0;
  bool overflow = false;
  for (size_t i = 0; i < n;) {
    // ASCII runs, the bulk of a settings file, a byte per unit.
    while (i < n && bytes[i] < 0x80) {
      if (out != nullptr) {
        if (pos < dst_capacity) {
          out[pos] = bytes[i];
        } else {
          overflow = true;
        }
      }
      ++pos;
      ++i;
    }
    if (i == n) break;
    char32_t cp;
    i += DecodeUtf8(bytes + i, n - i, &cp);
    PutUtf16(cp, out, dst_capacity, &pos, &overflow);
  }
  return overflow ? 0 : pos;
}

int WideToUtf8(const char16_t* src, int src_len, char* dst, int dst_capacity) {
  if (src == nullptr || src_len == 0 || src_len < -1 || dst_capacity < 0) return 0;
  const size_t n = (src_len == -1) ? WideLength(src) + 1 : static_cast<size_t>(src_len);
  char* out = (dst_capacity == 0) ? nullptr : dst;
  int pos = 0;
  bool overflow = false;
  for (size_t i = 0; i < n;) {
    char32_t cp;
    i += DecodeUtf16(src + i, n - i, &cp);
    PutUtf8(cp, out, dst_capacity, &pos, &overflow);
  }
  return overflow ? 0 : pos;
}

bool WideToUtf8Z(const char16_t* text, char* out, size_t capacity) {
  if (capacity == 0) return false;
  out[0] = 0;
  if (text == nullptr) return false;
  const int cap = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
  if (WideToUtf8(text, -1, out, cap) == 0) {
    out[0] = 0;
    return false;
  }
  return true;
}

}  // namespace utf
}  // namespace tavik::platform

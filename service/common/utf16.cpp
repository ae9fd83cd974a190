// SPDX-License-Identifier: Apache-2.0
// UTF-16 <-> UTF-8 for the texts that cross the bus.
#include "utf16.h"

namespace tavik::dbus {

namespace {

// Writes one code point as one to four bytes, lead byte first: U+20AC becomes E2 82 AC. It checks
// nothing itself; ToUtf8 has replaced lone surrogates before calling.
void Append(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string ToUtf8(const tavik_char16* text) {
  std::string out;
  if (!text) return out;
  for (size_t i = 0; text[i] != 0; ++i) {
    char32_t c = text[i];
    // Reading text[i + 1] stays in bounds: text[i] is not 0, so the next unit is at worst the
    // terminator, which fails the range test.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // D-Bus refuses the noncharacters (U+FDD0..U+FDEF and the last two of
    // each plane) in a string, and with it the whole message.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) c = 0xFFFD;
    Append(&out, c);
  }
  return out;
}

// Goes by the string's size, so a NUL byte inside is converted too, whereas ToUtf8 stops at one.
std::u16string ToUtf16(const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    char32_t c = s[i];
    // 0 marks a byte that cannot lead: a stray continuation byte, or 0xF8 and above.
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    // Tested before the loop below, which would otherwise read past the end on a truncated
    // sequence.
    bool ok = len > 0 && i + len <= n;
    if (ok && len > 1) {
      // Keeps the lead byte's payload bits: for length 3 the mask is 0x0F.
      c &= 0xFF >> (len + 1);
      for (size_t k = 1; k < len; ++k) {
        ok = ok && (s[i + k] & 0xC0) == 0x80;
        c = (c << 6) | (s[i + k] & 0x3F);
      }
    }
    // Skips one byte only, so the rest is examined afresh: E2 82 41 gives U+FFFD, U+FFFD, "A".
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += len;
  }
  return out;
}

}  // namespace tavik::dbus

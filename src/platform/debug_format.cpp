// SPDX-License-Identifier: Apache-2.0
// The wide printf subset of the debug output: %s/%ls wide text, %hs/%S UTF-8
// text, %d %i %u %x %X %o %c %p %%, flags '-' '0' '+' ' ' '#', width and
// precision (digits or '*'), sizes h, l (32 bits, as on the original
// platform), ll and I64 (64 bits). Fixed buffers only.
#include "platform/debug_format.h"

#include <cstdint>
#include <cstring>

#include "platform/utf.h"

namespace tavik::platform {

namespace {

// Turns a wide format string and its arguments into UTF-16 text inside a buffer of the caller,
// cutting what does not fit. FormatWide walks the format, collects flags, width, precision and
// size of a conversion in a Conversion, fetches the argument with the matching type and hands both
// to one of the Put helpers. The helpers work out the padding and send their characters through
// one Output, which alone touches the buffer and keeps one place free for the terminator. After
// the first cut, later text is dropped too, so the result is a prefix of the full text. Finish
// must come last, since nothing terminates the buffer before it.
class Output {
 public:
  Output(char16_t* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}
  void Put(char16_t c) {
    // A high surrogate goes in only with room for its low one after it, so
    // that a cut never leaves half a pair.
    const size_t units = (c >= 0xD800 && c <= 0xDBFF) ? 2 : 1;
    // The strict comparison leaves the terminator's place free: with capacity 4, a fourth
    // character fails because 3 + 1 is not below 4. With capacity 0 nothing is ever stored.
    if (!m_full && m_length + units < m_capacity) {
      m_buffer[m_length++] = c;
    } else {
      m_full = true;
    }
  }
  void PutCodePoint(char32_t cp) {
    if (cp >= 0x10000) {
      // A pair is written whole or not at all.
      if (m_length + 2 < m_capacity) {
        // For example, U+1F600 leaves 0xF600 after the subtraction and becomes 0xD83D, then
        // 0xDE00.
        Put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        Put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        m_full = true;
      }
    } else {
      Put(static_cast<char16_t>(cp));
    }
  }
  void Repeat(char16_t c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  // Returns the characters stored, not the length the uncut text would have had. A capacity of 0
  // leaves the buffer untouched, so it may then be null.
  size_t Finish() {
    if (m_capacity > 0) m_buffer[m_length] = 0;
    return m_length;
  }

 private:
  char16_t* m_buffer;
  size_t m_capacity;
  size_t m_length = 0;
  bool m_full = false;  // once something was cut, nothing more is added
};

struct Conversion {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  int width = 0;
  // -1 means no precision was given, which differs from 0: "%.0d" prints nothing for the value 0,
  // while "%d" prints "0".
  int precision = -1;
  enum Size { kDefault, kShort, kLong, kLongLong } size = kDefault;
  bool narrow = false;  // 'h' on %s/%c
  bool wide = false;    // 'l' or 'w' on %s/%c
};

void PutPadded(Output& out, const Conversion& conv, const char16_t* body, int length) {
  const int pad = conv.width > length ? conv.width - length : 0;
  if (!conv.left) out.Repeat(u' ', pad);
  for (int i = 0; i < length; ++i) out.Put(body[i]);
  if (conv.left) out.Repeat(u' ', pad);
}

// Builds sign or prefix, zeros and digits separately, so that padding can go before the prefix
// (spaces) or after it (zeros). The sign arrives apart from the magnitude.
void PutInteger(Output& out, const Conversion& conv, uint64_t magnitude, bool negative,
                unsigned base, bool upper) {
  // The longest case is a 64-bit value in octal, 22 digits. They are collected lowest first and
  // put out in reverse.
  char16_t digits[32];
  int count = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  while (magnitude != 0) {
    digits[count++] = static_cast<char16_t>(set[magnitude % base]);
    magnitude /= base;
  }
  // The value 0 leaves the digit loop with count 0, so its single "0" comes from this minimum of
  // one digit.
  int min_digits = conv.precision >= 0 ? conv.precision : 1;
  if (min_digits > 24) min_digits = 24;

  char16_t prefix[3];
  int prefix_length = 0;
  if (negative) {
    prefix[prefix_length++] = u'-';
  } else if (conv.plus) {
    prefix[prefix_length++] = u'+';
  } else if (conv.space) {
    prefix[prefix_length++] = u' ';
  }
  // With count 0 the value is zero, which gets no "0x" even with '#'.
  if (conv.alternate && base == 16 && count > 0) {
    prefix[prefix_length++] = u'0';
    prefix[prefix_length++] = upper ? u'X' : u'x';
  }
  const int zeros = min_digits > count ? min_digits - count : 0;
  const int length = prefix_length + zeros + count;
  const int pad = conv.width > length ? conv.width - length : 0;
  // Left alignment or an explicit precision switches zero padding off. "%05d" with -42 has length
  // 3 and pad 2: the minus goes out first, then two zeros, giving "-0042".
  const bool zero_pad = conv.zero && !conv.left && conv.precision < 0;
  if (!conv.left && !zero_pad) out.Repeat(u' ', pad);
  for (int i = 0; i < prefix_length; ++i) out.Put(prefix[i]);
  if (zero_pad) out.Repeat(u'0', pad);
  out.Repeat(u'0', zeros);
  for (int i = count - 1; i >= 0; --i) out.Put(digits[i]);
  if (conv.left) out.Repeat(u' ', pad);
}

void PutWideText(Output& out, const Conversion& conv, const char16_t* text) {
  if (text == nullptr) text = u"(null)";
  int length = 0;
  while (text[length] != 0 && (conv.precision < 0 || length < conv.precision)) ++length;
  PutPadded(out, conv, text, length);
}

void PutNarrowText(Output& out, const Conversion& conv, const char* text) {
  if (text == nullptr) text = "(null)";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  // Count the characters first so that the padding is known.
  int characters = 0;
  size_t end = 0;
  // Characters are counted in UTF-16 units, the unit in which the output is measured, so a code
  // point above 0xFFFF counts as two. `end` stops on a character boundary, and the second pass
  // decodes exactly the same bytes.
  while (end < n && (conv.precision < 0 || characters < conv.precision)) {
    char32_t cp;
    end += utf::DecodeUtf8(bytes + end, n - end, &cp);
    characters += cp >= 0x10000 ? 2 : 1;
  }
  const int pad = conv.width > characters ? conv.width - characters : 0;
  if (!conv.left) out.Repeat(u' ', pad);
  for (size_t i = 0; i < end;) {
    char32_t cp;
    i += utf::DecodeUtf8(bytes + i, end - i, &cp);
    out.PutCodePoint(cp);
  }
  if (conv.left) out.Repeat(u' ', pad);
}

// Leaves `p` on the first non-digit and gives 0 when there is no digit. Further digits are skipped
// once the value has reached 100000, so the result stays below 1000000 and cannot overflow:
// "1234567" gives 123456.
int ReadNumber(const char16_t*& p) {
  int value = 0;
  while (*p >= u'0' && *p <= u'9') {
    if (value < 100000) value = value * 10 + (*p - u'0');
    ++p;
  }
  return value;
}

}  // namespace

size_t FormatWide(char16_t* buffer, size_t capacity, const char16_t* format, va_list args) {
  Output out(buffer, capacity);
  if (format == nullptr) return out.Finish();
  va_list ap;
  // Working on a copy leaves the caller's `args` where it was.
  va_copy(ap, args);
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out.Put(*p);
      continue;
    }
    const char16_t* start = p++;
    if (*p == u'%') {
      out.Put(u'%');
      continue;
    }
    Conversion conv;
    for (;; ++p) {
      if (*p == u'-') {
        conv.left = true;
      } else if (*p == u'0') {
        conv.zero = true;
      } else if (*p == u'+') {
        conv.plus = true;
      } else if (*p == u' ') {
        conv.space = true;
      } else if (*p == u'#') {
        conv.alternate = true;
      } else {
        break;
      }
    }
    // A '*' takes its int before the value is fetched, so width, precision and value must be
    // passed in that order.
    if (*p == u'*') {
      conv.width = va_arg(ap, int);
      if (conv.width < 0) {
        conv.left = true;
        conv.width = -conv.width;
      }
      ++p;
    } else {
      conv.width = ReadNumber(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        conv.precision = va_arg(ap, int);
        if (conv.precision < 0) conv.precision = -1;
        ++p;
      } else {
        // A lone '.' without digits gives precision 0.
        conv.precision = ReadNumber(p);
      }
    }
    if (*p == u'h') {
      conv.size = Conversion::kShort;
      conv.narrow = true;
      ++p;
    } else if (*p == u'l' && p[1] == u'l') {
      conv.size = Conversion::kLongLong;
      p += 2;
    } else if (*p == u'l' || *p == u'w') {
      conv.size = Conversion::kLong;
      conv.wide = true;
      ++p;
    } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
      conv.size = Conversion::kLongLong;
      p += 3;
    } else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') {
      conv.size = Conversion::kLong;
      p += 3;
    }
    switch (*p) {
      case u'd':
      case u'i': {
        int64_t value;
        if (conv.size == Conversion::kLongLong) {
          value = va_arg(ap, long long);
        } else if (conv.size == Conversion::kShort) {
          // A short is passed as an int through the variable arguments; the cast cuts it back, so
          // "%hd" with 65535 prints -1.
          value = static_cast<short>(va_arg(ap, int));
        } else {
          value = va_arg(ap, int);  // 'l' is 32 bits, as on the original platform
        }
        const bool negative = value < 0;
        // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose magnitude
        // has no signed counterpart.
        const uint64_t magnitude =
            negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        PutInteger(out, conv, magnitude, negative, 10, false);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        uint64_t value;
        if (conv.size == Conversion::kLongLong) {
          value = va_arg(ap, unsigned long long);
        } else if (conv.size == Conversion::kShort) {
          value = static_cast<unsigned short>(va_arg(ap, unsigned int));
        } else {
          value = va_arg(ap, unsigned int);
        }
        const unsigned base = *p == u'u' ? 10 : (*p == u'o' ? 8 : 16);
        PutInteger(out, conv, value, false, base, *p == u'X');
        break;
      }
      case u'p': {
        const auto value = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
        Conversion hex = conv;
        // Full pointer width, 16 digits where pointers have 8 bytes. Being a precision, it also
        // fills a null pointer with zeros.
        hex.precision = static_cast<int>(sizeof(void*) * 2);
        PutInteger(out, hex, value, false, 16, true);
        break;
      }
      case u'c':
      case u'C': {
        const int value = va_arg(ap, int);
        // 'h' makes either letter narrow; a plain 'C' is narrow too unless 'l' or 'w' precedes it.
        // The same choice is made for 's' and 'S' below.
        const bool narrow = conv.narrow || (*p == u'C' && !conv.wide);
        char16_t c = narrow ? static_cast<char16_t>(static_cast<unsigned char>(value))
                            : static_cast<char16_t>(value);
        PutPadded(out, conv, &c, 1);
        break;
      }
      case u's':
      case u'S': {
        const bool narrow = conv.narrow || (*p == u'S' && !conv.wide);
        if (narrow) {
          PutNarrowText(out, conv, va_arg(ap, const char*));
        } else {
          PutWideText(out, conv, va_arg(ap, const char16_t*));
        }
        break;
      }
      default:
        // Not a conversion of this subset: shown as written.
        for (const char16_t* q = start; q <= p && *q != 0; ++q) out.Put(*q);
        // When the format ends inside a conversion, `p` is on the terminator; stepping back lets
        // the loop's ++p land on it again and stop, instead of running past the end.
        if (*p == 0) --p;
        break;
    }
  }
  va_end(ap);
  return out.Finish();
}

}  // namespace tavik::platform

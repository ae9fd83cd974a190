// SPDX-License-Identifier: Apache-2.0
// Conversion between the ANSI code page (CP_ACP) and UTF-16 through
// MultiByteToWideChar and WideCharToMultiByte, whose conventions the
// platform interface shares (-1 counts the terminator, 0 when it does not fit).
#include "platform/text.h"
#include "platform/utf.h"
#include "platform/win32_internal.h"

namespace tavik::platform {

int MultiByteToWide(const char* src, int src_len, char16_t* dst, int dst_capacity) {
  if (src == nullptr || src_len == 0 || src_len < -1 || dst_capacity < 0) return 0;
  if (dst_capacity > 0 && dst == nullptr) return 0;
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16 on Windows");
  return ::MultiByteToWideChar(CP_ACP, 0, src, src_len, reinterpret_cast<wchar_t*>(dst),
                               dst_capacity);
}

int WideToMultiByte(const char16_t* src, int src_len, char* dst, int dst_capacity) {
  if (src == nullptr || src_len == 0 || src_len < -1 || dst_capacity < 0) return 0;
  if (dst_capacity > 0 && dst == nullptr) return 0;
  return ::WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(src), src_len, dst,
                               dst_capacity, nullptr, nullptr);
}

namespace win32 {

bool Utf8ToWideZ(const char* text, wchar_t* out, size_t capacity) {
  if (capacity == 0) return false;
  out[0] = 0;
  if (text == nullptr) return false;
  const int cap = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
  if (utf::Utf8ToWide(text, -1, reinterpret_cast<char16_t*>(out), cap) == 0) {
    out[0] = 0;
    return false;
  }
  return true;
}

}  // namespace win32
}  // namespace tavik::platform

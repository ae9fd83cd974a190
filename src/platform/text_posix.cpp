// SPDX-License-Identifier: Apache-2.0
// The POSIX backend's default multibyte code page is UTF-8.
#include "platform/text.h"
#include "platform/utf.h"

namespace tavik::platform {

int MultiByteToWide(const char* src, int src_len, char16_t* dst, int dst_capacity) {
  return utf::Utf8ToWide(src, src_len, dst, dst_capacity);
}

int WideToMultiByte(const char16_t* src, int src_len, char* dst, int dst_capacity) {
  return utf::WideToUtf8(src, src_len, dst, dst_capacity);
}

}  // namespace tavik::platform

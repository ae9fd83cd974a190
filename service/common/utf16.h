/* SPDX-License-Identifier: Apache-2.0 */
// The driver's UTF-16 texts as D-Bus strings (UTF-8) and back.
#pragma once

#include <string>

#include "tavik.h"

namespace tavik::dbus {

// NUL-terminated UTF-16 to UTF-8; a lone surrogate or a noncharacter
// becomes U+FFFD, so that the result is always valid D-Bus text. Null
// gives "".
std::string ToUtf8(const tavik_char16* text);
// UTF-8 to UTF-16; an ill-formed sequence becomes U+FFFD.
std::u16string ToUtf16(const std::string& text);

}  // namespace tavik::dbus

// Helpers shared by the Win32 backend's files (not part of the platform
// interface). Includes <windows.h> without the macros that would rename the
// platform interface's own functions (MessageBox, RegisterWindowMessage,
// PostThreadMessage).
#pragma once

#include <windows.h>

#undef MessageBox
#undef RegisterWindowMessage
#undef PostThreadMessage

#include <cstddef>
#include <cstdint>

#include "platform/serial.h"

namespace tavik::platform {

// UTF-8 <-> UTF-16 with the conventions of MultiByteToWide/WideToMultiByte:
// text_utf8.cpp compiled under these names, for the C API's UTF-8 texts.
int Utf8ToWide(const char* src, int src_len, char16_t* dst, int dst_capacity);
int WideToUtf8Units(const char16_t* src, int src_len, char* dst, int dst_capacity);

namespace win32 {

// Converts NUL-terminated UTF-8 text to NUL-terminated UTF-16 in `out`;
// false (with `out` empty) when it does not fit.
bool Utf8ToWideZ(const char* text, wchar_t* out, size_t capacity);

// Whether the device has input waiting, or an error or hang-up condition
// (which a read would report).
bool SerialReadable(SerialHandle device);

// Posts to every client window of this process (tavik_window_create);
// false when none took the message.
bool PostToClientWindows(uint32_t message, uint32_t wParam, uint32_t lParam);

// Nanoseconds of the monotonic performance counter.
int64_t MonotonicNowNs();

}  // namespace win32
}  // namespace tavik::platform

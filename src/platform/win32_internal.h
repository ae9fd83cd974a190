/* SPDX-License-Identifier: Apache-2.0 */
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

namespace win32 {

// Converts NUL-terminated UTF-8 text to NUL-terminated UTF-16 in `out`;
// false (with `out` empty) when it does not fit.
bool Utf8ToWideZ(const char* text, wchar_t* out, size_t capacity);

// Whether the device has input waiting, or an error or hang-up condition
// (which a read would report).
bool SerialReadable(SerialHandle device);

// Arms the device watch, on the thread that watches: an overlapped wait for
// the port's "character received" event (or, on a port that cannot report
// it, an overlapped read of the first byte, kept for the next SerialRead).
// Returns the event that is signalled once it completed (SerialWatchReady
// then tells whether input is there), or nullptr when nothing can be waited
// on (then the port is looked at instead).
HANDLE SerialWatchArm(SerialHandle device);
// Whether the device has input for a read (a byte the watch took counts).
bool SerialWatchReady(SerialHandle device);

// Posts to every client window of this process (tavik_window_create);
// false when none took the message.
bool PostToClientWindows(uint32_t message, uint32_t wParam, uint32_t lParam);

// Nanoseconds of the monotonic performance counter.
int64_t MonotonicNowNs();

}  // namespace win32
}  // namespace tavik::platform

/* SPDX-License-Identifier: Apache-2.0 */
// Registered window messages and posting to client windows, shared by every
// user of the platform library in the process.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace tavik::platform {

// The handle that addresses every client window at once.
inline constexpr uint32_t kBroadcastWindow = 0xFFFF;

// Gives the message id for a name (0xC000..0xFFFF): the same name gives the
// same id within the process. Returns 0 when refused (empty or too long a
// name, or the id range exhausted).
TAVIK_PLATFORM_EXPORT uint32_t RegisterWindowMessage(const char16_t* name);

// Posts a message to one window, or to every window for kBroadcastWindow.
// Never waits and never allocates; a full queue or an unknown window loses
// the message. Returns false when nothing was delivered.
TAVIK_PLATFORM_EXPORT bool PostWindowMessage(uint32_t window, uint32_t message, uint32_t wParam,
                                             uint32_t lParam);

}  // namespace tavik::platform

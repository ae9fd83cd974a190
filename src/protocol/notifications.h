/* SPDX-License-Identifier: Apache-2.0 */
// Client notifications: the registered message ids, one variable per name,
// and PostNotification, which posts to the client window kept in SystemState.
#pragma once

#include <cstdint>

namespace tavik {

#define TAVIK_NOTIFICATION(name, string) extern uint32_t name;
#include "protocol/notification_names.inc"
#undef TAVIK_NOTIFICATION

inline constexpr int kNotificationCount = 61;

// Posts `message` with its parameters to the client window, read anew from
// SystemState for every post; never waits, and a lost post is not reported.
void PostNotification(uint32_t message, uint32_t wParam, uint32_t lParam);

// For diagnostics and tools: the full registered string of the i-th name in
// registration order (UTF-8), and its id; nullptr / 0 outside 0..60.
const char* NotificationName(int i);
uint32_t NotificationId(int i);

}  // namespace tavik

// SPDX-License-Identifier: Apache-2.0
// Registration of the notification names at load, and posting.
#include "protocol/notifications.h"

#include "platform/window_messages.h"
#include "state/system_state.h"

namespace tavik {

// One variable per name; written once at load, read only afterwards.
#define TAVIK_NOTIFICATION(name, string) uint32_t name = 0;
#include "protocol/notification_names.inc"
#undef TAVIK_NOTIFICATION

namespace {

struct NameEntry {
  const char16_t* wide;
  const char* utf8;
  uint32_t* id;
};

#define TAVIK_NOTIFICATION(name, string) {u"" string, string, &name},
const NameEntry kNames[] = {
#include "protocol/notification_names.inc"
};
#undef TAVIK_NOTIFICATION
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kNotificationCount);

// Registers every name, in table order, when the library is loaded.
struct Registration {
  Registration() {
    for (const NameEntry& e : kNames) *e.id = platform::RegisterWindowMessage(e.wide);
  }
};
const Registration g_registration;

}  // namespace

void PostNotification(uint32_t message, uint32_t wParam, uint32_t lParam) {
  platform::PostWindowMessage(SystemState::Instance().GetClientWindow(), message, wParam, lParam);
}

const char* NotificationName(int i) {
  return i >= 0 && i < kNotificationCount ? kNames[i].utf8 : nullptr;
}

uint32_t NotificationId(int i) { return i >= 0 && i < kNotificationCount ? *kNames[i].id : 0; }

}  // namespace tavik

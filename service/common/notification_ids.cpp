// SPDX-License-Identifier: Apache-2.0
// The notification table from tavik_notifications.h, with registered ids.
#include "notification_ids.h"

#include "tavik_notifications.h"
#include "tavik_platform.h"

namespace tavik::dbus {

namespace {

// Keeps one static table of notification names whose ids stay 0 until RegisterNotificationNames
// fills them, so that call has to come before any lookup by id; both lookups scan the table and
// return pointers into it.
#define TAVIK_DBUS_ROW(short_name) {#short_name, TAVIK_NOTIFICATION_NAME(short_name), 0},
NotificationName g_names[] = {TAVIK_NOTIFICATION_LIST(TAVIK_DBUS_ROW)};
#undef TAVIK_DBUS_ROW
static_assert(sizeof g_names / sizeof g_names[0] == TAVIK_NOTIFICATION_COUNT);

}  // namespace

bool RegisterNotificationNames() {
  bool ok = true;
  for (auto& n : g_names) {
    // A refused name does not stop the loop; the rest still get their ids.
    n.id = tavik_register_message(n.full_name);
    ok = ok && n.id != 0;
  }
  return ok;
}

const NotificationName* NotificationById(uint32_t id) {
  for (const auto& n : g_names)
    if (n.id == id && id != 0) return &n;
  return nullptr;
}

const NotificationName* NotificationByShortName(const std::string& short_name) {
  for (const auto& n : g_names)
    if (short_name == n.short_name) return &n;
  return nullptr;
}

}  // namespace tavik::dbus

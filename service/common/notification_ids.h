/* SPDX-License-Identifier: Apache-2.0 */
// The driver's 61 notifications by registered id and by short name, for the
// service (which turns posted messages into signals) and its clients (which
// turn signals back into messages).
#pragma once

#include <cstdint>
#include <string>

namespace tavik::dbus {

struct NotificationName {
  const char* short_name;  // "UWM_AUD_VOL", the name the signal carries
  const char* full_name;   // the registered name, with its family suffix
  uint32_t id;             // its registered message id
};

// Registers every name (tavik_register_message); false if one is refused.
bool RegisterNotificationNames();
// By registered id or by short name (exact spelling); null when unknown.
const NotificationName* NotificationById(uint32_t id);
const NotificationName* NotificationByShortName(const std::string& short_name);

}  // namespace tavik::dbus

/* SPDX-License-Identifier: Apache-2.0 */
// The driver's 61 notifications as a client registers them: names, ids and
// a short account of the state each one announces.
#pragma once

#include <cstdint>
#include <string>

namespace tavikctl {

struct Notification {
  const char* name;       // short name, "UWM_AUD_VOL"
  const char* full_name;  // the registered name, short name and family suffix
  // Describes the announced state, read through the getters.
  std::string (*describe)(uint32_t wparam);
  uint32_t id = 0;  // registered id, filled by RegisterNotifications
};

// Registers every full name; false if one is refused.
bool RegisterNotifications();
// The entry of a registered id, or null.
const Notification* FindById(uint32_t id);
// The entry of a short name (case-insensitive; "UMW_"/"UWM_" as spelled), or null.
const Notification* FindByName(const std::string& name);
// The registered id of a short name; 0 when unknown.
uint32_t IdOf(const char* short_name);
// The whole table, `*count` entries.
const Notification* AllNotifications(size_t* count);

}  // namespace tavikctl

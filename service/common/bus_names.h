/* SPDX-License-Identifier: Apache-2.0 */
// The names under which tavikd serves the head unit: the bus name, the
// object of each family and their interfaces (see interface/*.xml).
#pragma once

namespace tavik::dbus {

inline constexpr const char* kBusName = "org.tavik.HeadUnit1";

// The families, in the order of the objects below.
enum class Family { kSystem, kRadio, kAudio, kVideo, kLink };
inline constexpr int kFamilyCount = 5;

// "/org/tavik/HeadUnit1/Audio".
const char* ObjectPath(Family f);
// "org.tavik.HeadUnit1.Audio".
const char* InterfaceName(Family f);

// The family whose object carries a notification's signal, by its short
// name ("UWM_AUD_VOL" on Audio). The telephone names go to System.
Family FamilyOfNotification(const char* short_name);

}  // namespace tavik::dbus

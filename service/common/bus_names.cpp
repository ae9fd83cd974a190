// SPDX-License-Identifier: Apache-2.0
// Object paths, interface names and which object signals which notification.
#include "bus_names.h"

#include <cstring>

namespace tavik::dbus {

const char* ObjectPath(Family f) {
  static const char* const kPaths[] = {"/org/tavik/HeadUnit1/System", "/org/tavik/HeadUnit1/Radio",
                                       "/org/tavik/HeadUnit1/Audio", "/org/tavik/HeadUnit1/Video",
                                       "/org/tavik/HeadUnit1/Link"};
  return kPaths[static_cast<int>(f)];
}

const char* InterfaceName(Family f) {
  static const char* const kNames[] = {"org.tavik.HeadUnit1.System", "org.tavik.HeadUnit1.Radio",
                                       "org.tavik.HeadUnit1.Audio", "org.tavik.HeadUnit1.Video",
                                       "org.tavik.HeadUnit1.Link"};
  return kNames[static_cast<int>(f)];
}

Family FamilyOfNotification(const char* short_name) {
  auto starts = [short_name](const char* prefix) {
    return strncmp(short_name, prefix, strlen(prefix)) == 0;
  };
  if (starts("UWM_RADIO_")) return Family::kRadio;
  // Four names are spelt "UMW_": the bass ones are audio, the volume key is a key.
  if (starts("UWM_AUD_") || starts("UMW_AUD_")) return Family::kAudio;
  if (starts("UWM_VID_")) return Family::kVideo;
  return Family::kSystem;  // keys, power, clocks, page, USB, EEPROM, telephone
}

}  // namespace tavik::dbus

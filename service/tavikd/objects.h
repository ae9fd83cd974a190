/* SPDX-License-Identifier: Apache-2.0 */
// The five objects of tavikd, one per family of the driver's exports.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <memory>

#include "family_object.h"

namespace tavikd {

// `window` is the daemon's client window (the Hwnd property).
std::unique_ptr<FamilyObject> MakeSystemObject(sdbus::IConnection& bus, AfterCall after,
                                               uint32_t window);
std::unique_ptr<FamilyObject> MakeRadioObject(sdbus::IConnection& bus, AfterCall after);
std::unique_ptr<FamilyObject> MakeAudioObject(sdbus::IConnection& bus, AfterCall after);
std::unique_ptr<FamilyObject> MakeVideoObject(sdbus::IConnection& bus, AfterCall after);
// `signals_emitted` counts the Notification signals the daemon sent.
std::unique_ptr<FamilyObject> MakeLinkObject(sdbus::IConnection& bus,
                                             const uint64_t* signals_emitted);

}  // namespace tavikd

// One watched property: its name and its getter's value in comparable form.
#define TAVIKD_WATCH(Name)                       \
  Watched {                                      \
#Name, [this] { return Comparable(Name()); } \
  }

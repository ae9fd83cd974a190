/* SPDX-License-Identifier: Apache-2.0 */
// The inbound side of the protocol: DispatchFrame turns one complete,
// checked MCU frame into store updates and client notifications.
#pragma once

#include <cstdint>

#include "state/radio_state.h"
#include "state/system_state.h"
#include "state/video_settings.h"

namespace tavik {

// The stores the decoders write.
struct Stores {
  SystemState& system;
  RadioState& radio;
  VideoSettings& video;

  // The stores of the process.
  static Stores Process() {
    return {SystemState::Instance(), RadioState::Instance(), VideoSettings::Instance()};
  }
};

// `frame` is L, message id, the message bytes and the checksum (as the
// receiver collected it). Ids without a decoder are ignored.
void DispatchFrame(const uint8_t* frame, const Stores& stores);

// A frame sink for the receiver: dispatches into the process's stores.
void DispatchToProcessStores(const uint8_t* frame, void* context);

}  // namespace tavik

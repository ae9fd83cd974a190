/* SPDX-License-Identifier: Apache-2.0 */
// The builders of outbound messages: each lays out one message (length
// byte, kind byte, fields) and queues it to the sender registered in
// SystemState; with no sender registered the message is dropped.
#pragma once

#include <cstdint>

namespace tavik {

// Message kinds and groups.
inline constexpr uint8_t kKindCommand = 0x82;
inline constexpr uint8_t kKindTouch = 0x83;
inline constexpr uint8_t kKindEeprom = 0x84;
inline constexpr uint8_t kKindSetting = 0x85;
inline constexpr uint8_t kGroupRadio = 0x00;
inline constexpr uint8_t kGroupSettings = 0x80;
inline constexpr uint8_t kGroupSystem = 0xF0;

// What became of a message.
enum class Sent : uint8_t {
  kQueued,     // in the sender's queue
  kNoLink,     // no sender registered (the link is not started): dropped
  kQueueFull,  // the sender's queue had no room for it: refused whole
};

Sent SendCommand(uint32_t group, uint32_t command);
Sent SendTouch(uint32_t first, uint32_t second);
Sent RequestEepromPage(uint32_t page);
Sent WriteEepromPage(uint32_t page, const uint8_t* data32);
Sent SendSetting(uint32_t group, uint32_t command, uint32_t sub, uint32_t value);
Sent SendSetting32(uint32_t group, uint32_t command, uint32_t value);

}  // namespace tavik

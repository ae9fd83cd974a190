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

// Each returns true when the message was queued, false when it was dropped
// (no sender registered, or the sender's queue had no room). Callers decide
// their own results; the value is for diagnostics and tests.
bool SendCommand(uint32_t group, uint32_t command);
bool SendTouch(uint32_t first, uint32_t second);
bool RequestEepromPage(uint32_t page);
bool WriteEepromPage(uint32_t page, const uint8_t* data32);
bool SendSetting(uint32_t group, uint32_t command, uint32_t sub, uint32_t value);
bool SendSetting32(uint32_t group, uint32_t command, uint32_t value);

}  // namespace tavik

// SPDX-License-Identifier: Apache-2.0
// Outbound message builders.
#include "protocol/outbound.h"

#include <cstring>

#include "bus/bus_sender.h"
#include "state/system_state.h"

namespace tavik {

namespace {

// Hands a laid-out entry (length byte first) to the registered sender.
Sent Queue(const uint8_t* entry) {
  // Looked up for each message, so a newly registered sender is used at once. The store's lock is
  // released before QueueMessage runs, so the sender must outlive the call.
  rmtBusSender* sender = SystemState::Instance().GetSender();
  if (sender == nullptr) return Sent::kNoLink;
  return sender->QueueMessage(entry) ? Sent::kQueued : Sent::kQueueFull;
}

uint8_t Low8(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }

}  // namespace

Sent SendCommand(uint32_t group, uint32_t command) {
  // The length byte counts what follows it, not itself. Low8 drops higher bits: 0x1F0 goes out as
  // 0xF0.
  const uint8_t entry[] = {3, kKindCommand, Low8(group), Low8(command)};
  return Queue(entry);
}

Sent SendTouch(uint32_t first, uint32_t second) {
  const uint8_t entry[] = {3, kKindTouch, Low8(first), Low8(second)};
  return Queue(entry);
}

Sent RequestEepromPage(uint32_t page) {
  // The third byte tells the two EEPROM messages apart: 0x01 requests a page, 0x00 writes one.
  const uint8_t entry[] = {3, kKindEeprom, 0x01, Low8(page)};
  return Queue(entry);
}

Sent WriteEepromPage(uint32_t page, const uint8_t* data32) {
  uint8_t entry[1 + 35];
  // 35 is kind, marker and page plus 32 data bytes; data32 must supply all 32.
  entry[0] = 35;
  entry[1] = kKindEeprom;
  entry[2] = 0x00;
  entry[3] = Low8(page);
  std::memcpy(entry + 4, data32, 32);
  return Queue(entry);
}

Sent SendSetting(uint32_t group, uint32_t command, uint32_t sub, uint32_t value) {
  const uint8_t entry[] = {5, kKindSetting, Low8(group), Low8(command), Low8(sub), Low8(value)};
  return Queue(entry);
}

Sent SendSetting32(uint32_t group, uint32_t command, uint32_t value) {
  // The value goes low byte first: 0x12345678 is sent as 78 56 34 12.
  const uint8_t entry[] = {7,           kKindSetting,     Low8(group),       Low8(command),
                           Low8(value), Low8(value >> 8), Low8(value >> 16), Low8(value >> 24)};
  return Queue(entry);
}

}  // namespace tavik

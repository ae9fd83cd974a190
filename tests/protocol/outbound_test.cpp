// SPDX-License-Identifier: Apache-2.0
// The six builders: the queue entry each lays out, and nothing queued while
// no sender is registered.
#include "protocol/outbound.h"

#include <gtest/gtest.h>

#include <functional>

#include "bus/bus_sender.h"
#include "bus_test_access.h"
#include "mcu_peer.h"
#include "state/system_state.h"

namespace tavik {
namespace {

using test::Bytes;
using test::Hex;

// The entries in a (not running) sender's ring, terminators included.
Bytes Drain(rmtBusSender& sender) { return BusTestAccess::DrainRing(sender); }

// The builders find their sender through SystemState, so registering this one routes their entries
// into its ring, where they stay until Drain takes them.
TEST(Builders, EachLaysOutItsEntry) {
  rmtBusSender sender;
  SystemState::Instance().SetSender(&sender);
  uint8_t page[32];
  for (int i = 0; i < 32; ++i) page[i] = static_cast<uint8_t>(i);
  // The first byte counts what follows it up to, but not including, the 0xFF terminator: 0x84,
  // 0x00, 0x05 and 32 page bytes make 35, or 0x23. With the count byte and the terminator the
  // entry is 37 bytes.
  Bytes eeprom_write = {0x23, 0x84, 0x00, 0x05};
  eeprom_write.insert(eeprom_write.end(), page, page + 32);
  eeprom_write.push_back(0xFF);

  // Several arguments are too wide for their byte on purpose: 0x1F0 goes out as 0xF0, 0x101 as
  // 0x01, and -14 as 256 - 14 = 242, or 0xF2.
  struct Row {
    const char* label;
    std::function<Sent()> build;
    Bytes entry;
  } rows[] = {
      {"command", [] { return SendCommand(0xF0, 0x21); }, {0x03, 0x82, 0xF0, 0x21, 0xFF}},
      {"touch keeps its argument order",
       [] { return SendTouch(0x1F0, 0x02); },
       {0x03, 0x83, 0xF0, 0x02, 0xFF}},
      {"EEPROM read request", [] { return RequestEepromPage(7); }, {0x03, 0x84, 0x01, 0x07, 0xFF}},
      {"EEPROM write: 37 bytes", [&] { return WriteEepromPage(5, page); }, eeprom_write},
      {"setting, low 8 bits of each field",
       [] { return SendSetting(0x80, 1, 15, 0x101); },
       {0x05, 0x85, 0x80, 0x01, 0x0F, 0x01, 0xFF}},
      {"signed value as its two's complement",
       [] { return SendSetting(0x80, 1, 1, -14); },
       {0x05, 0x85, 0x80, 0x01, 0x01, 0xF2, 0xFF}},
      {"32-bit setting, low byte first",
       [] { return SendSetting32(0x80, 6, 0x01020304); },
       {0x07, 0x85, 0x80, 0x06, 0x04, 0x03, 0x02, 0x01, 0xFF}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Sent::kQueued, row.build());
    EXPECT_EQ(Hex(row.entry), Hex(Drain(sender)));
  }
  // The sender is a local, so it is unregistered before it goes out of scope; the next test also
  // requires that none is registered.
  SystemState::Instance().SetSender(nullptr);
}

TEST(Builders, WithoutASenderTheMessageIsDropped) {
  ASSERT_EQ(nullptr, SystemState::Instance().GetSender());
  EXPECT_EQ(Sent::kNoLink, SendCommand(0xF0, 0x20));
  EXPECT_EQ(Sent::kNoLink, SendSetting(0x80, 1, 0, 20));
  rmtBusSender sender;  // registered afterwards: nothing was kept for it
  SystemState::Instance().SetSender(&sender);
  EXPECT_EQ(0, sender.PendingBytes());
  SystemState::Instance().SetSender(nullptr);
}

}  // namespace
}  // namespace tavik

// SPDX-License-Identifier: Apache-2.0
// Setters whose message does not fit the sender's queue: the refused call
// returns 0, the queued ones 1, nothing pending is overwritten and the
// queued frames go out intact and in order. The sender does not run here:
// the test ticks it and reads each tick's bytes on a recording line.
#include <gtest/gtest.h>

#include <vector>

#include "bus/bus_sender.h"
#include "bus_test_access.h"
#include "load_state.h"
#include "mcu_peer.h"
#include "state/radio_state.h"
#include "state/system_state.h"
#include "tavik.h"

TAVIK_LOAD_STATE_BEFORE_EACH_TEST();

namespace tavik {
namespace {

using test::Bytes;
using test::Hex;

class FullQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sender.InitInstance());
    BusTestAccess::SetLine(sender, &line);
    SystemState::Instance().SetSender(&sender);
  }
  void TearDown() override { SystemState::Instance().SetSender(nullptr); }

  // Fills the ring with filler entries until exactly `room` bytes stay free
  // (an entry takes its length byte, its message bytes and a terminator).
  void LeaveRoom(int room) {
    fillers = 0;
    filler_messages.clear();
    int free = rmtBusSender::kQueueSize - 1 - sender.PendingBytes();
    while (free > room) {
      const int take = free - room >= 99 ? 99 : free - room;
      ASSERT_GE(take, 2);
      Bytes entry(take - 1, 0x11);
      entry[0] = static_cast<uint8_t>(take - 2);
      ASSERT_TRUE(sender.QueueMessage(entry.data()));
      filler_messages.emplace_back(entry.begin() + 1, entry.end());
      ++fillers;
      free -= take;
    }
    ASSERT_EQ(room, rmtBusSender::kQueueSize - 1 - sender.PendingBytes());
  }

  // The frames the sender writes, each acknowledged at once, until a tick
  // span long enough for several frames writes nothing more.
  std::vector<Bytes> FramesOnTheLine() {
    std::vector<Bytes> frames;
    for (int quiet = 0; quiet < 10;) {
      BusTestAccess::Tick(sender);
      const Bytes written = line.Take();
      if (written.empty()) {
        ++quiet;
        continue;
      }
      quiet = 0;
      frames.push_back(written);
      sender.OnAckReceived();
    }
    return frames;
  }

  test::RecordingLine line;
  rmtBusSender sender;
  size_t fillers = 0;
  std::vector<Bytes> filler_messages;
};

// 73 volume entries of 7 bytes fill the 511 free bytes of the ring.
TEST_F(FullQueue, VolumeBurstReportsWhatDidNotFit) {
  std::vector<int32_t> results;
  for (uint32_t v = 1; v <= 100; ++v) results.push_back(Aud_SetVolume(v));
  for (uint32_t v = 1; v <= 100; ++v) EXPECT_EQ(v <= 73 ? 1 : 0, results[v - 1]) << "volume " << v;

  const std::vector<Bytes> frames = FramesOnTheLine();
  ASSERT_EQ(73u, frames.size());
  for (uint8_t v = 1; v <= 73; ++v)
    EXPECT_EQ(Hex(test::Frame({0x85, 0x80, 0x01, 0x00, v})), Hex(frames[v - 1])) << "volume " << +v;
  EXPECT_EQ(0, sender.PendingBytes());
}

// Rds_StartPTYSearch sends the type (7 bytes in the ring), then the start
// command (5 bytes): 0 when either did not fit, and what fitted goes out.
TEST_F(FullQueue, TwoMessageSetterFailsWhenEitherIsRefused) {
  const Bytes type_message = {0x85, 0x00, 0x00, 0x05, 0x00};
  const Bytes start_message = {0x82, 0x00, 0x2A};
  const struct {
    const char* label;
    int room;
    std::vector<Bytes> sent;
  } rows[] = {
      {"room for the type only", 7, {type_message}},
      {"room for the start command only", 6, {start_message}},
      {"room for neither", 4, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    LeaveRoom(row.room);
    EXPECT_EQ(0, Rds_StartPTYSearch(5));
    EXPECT_EQ(5, RadioState::Instance().GetByte(PtySearchType));  // recorded all the same
    // The fillers, then what fitted, each intact.
    const std::vector<Bytes> frames = FramesOnTheLine();
    ASSERT_EQ(fillers + row.sent.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const Bytes& expected = i < fillers ? filler_messages[i] : row.sent[i - fillers];
      EXPECT_EQ(Hex(test::Frame(expected)), Hex(frames[i])) << "frame " << i;
    }
    EXPECT_EQ(0, sender.PendingBytes());
  }
  LeaveRoom(12);
  EXPECT_EQ(1, Rds_StartPTYSearch(5));  // both fit
}

// A touch the full queue refused was not sent: the same point, asked again
// once there is room, goes out instead of counting as within the dead zone
// of a point the MCU never got.
TEST_F(FullQueue, RefusedTouchIsSentWhenAskedAgain) {
  LeaveRoom(4);  // a touch entry takes 5 bytes
  EXPECT_EQ(0, Api_SetTouch(3408, 1301));
  ASSERT_EQ(fillers, FramesOnTheLine().size());
  EXPECT_EQ(1, Api_SetTouch(3408, 1301));
  const std::vector<Bytes> frames = FramesOnTheLine();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(Hex(test::Frame({0x83, 0x00, 0x00})), Hex(frames[0]));
}

}  // namespace
}  // namespace tavik

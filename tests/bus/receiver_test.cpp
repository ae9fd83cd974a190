// SPDX-License-Identifier: Apache-2.0
// The receiver's reassembly: frames split and joined across reads, checksum
// failures, acknowledgement bytes inside and outside frames, over-long
// lengths and abandoned partial frames.
#include <gtest/gtest.h>

#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "bus_test_access.h"
#include "mcu_peer.h"

namespace tavik {
namespace {

using test::Bytes;
using test::Hex;

const Bytes kValidFrame = {0x22, 0x05, 0x85, 0x80, 0x01, 0x0F, 0x01, 0xE5};

// A receiver fed bytes directly as its tick would after a read, with a
// sender (not running) that takes its acknowledgement requests and a frame
// sink that keeps what it is handed.
class Reassembly : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver.SetSenderLink(&sender);
    receiver.SetFrameSink(
        [](const uint8_t* frame, void* ctx) {
          auto* self = static_cast<Reassembly*>(ctx);
          self->frames.emplace_back(frame + 1, frame + 1 + frame[0]);  // id .. last payload byte
        },
        this);
  }
  int32_t State() const { return BusTestAccess::State(receiver); }
  int32_t Owed5C() const { return BusTestAccess::Owed5C(sender); }
  int32_t Owed51() const { return BusTestAccess::Owed51(sender); }
  uint8_t LineFree() const { return BusTestAccess::LineFree(sender); }
  void Feed(const Bytes& bytes) { receiver.AcceptBytes(bytes.data(), bytes.size()); }
  void IdleTick() { receiver.AcceptBytes(nullptr, 0); }

  rmtBusSender sender;
  rmtBusReceiver receiver;
  std::vector<Bytes> frames;  // message bytes of each frame handed over
};

TEST_F(Reassembly, OneReadGivesOneFrameAndOneAcknowledgement) {
  Feed(kValidFrame);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("85 80 01 0F 01", Hex(frames[0]));
  EXPECT_EQ(5, BusTestAccess::Frame(receiver)[0]);
  EXPECT_EQ(1, Owed5C());
  EXPECT_EQ(0, Owed51());
  EXPECT_EQ(rmtBusReceiver::kHunting, State());
}

TEST_F(Reassembly, FrameSplitOverThreeReadsCompletesWithTheLastPiece) {
  Feed({kValidFrame.begin(), kValidFrame.begin() + 1});
  Feed({kValidFrame.begin() + 1, kValidFrame.begin() + 5});
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(0, Owed5C());
  Feed({kValidFrame.begin() + 5, kValidFrame.end()});
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("85 80 01 0F 01", Hex(frames[0]));
  EXPECT_EQ(1, Owed5C());
}

TEST_F(Reassembly, TwoFramesInOneReadAreHandedOverInOrder) {
  Bytes both = test::Frame({0x02, 0xF0, 0x03, 0x00, 0x14});
  Bytes second = test::Frame({0x09, 0x00, 0x01, 0x04});
  both.insert(both.end(), second.begin(), second.end());
  Feed(both);
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ("02 F0 03 00 14", Hex(frames[0]));
  EXPECT_EQ("09 00 01 04", Hex(frames[1]));
  EXPECT_EQ(2, Owed5C());  // counted twice, written once per tick
}

TEST_F(Reassembly, BadChecksumIsDroppedSilentlyAndTheNextFrameArrives) {
  Bytes bad = kValidFrame;
  bad.back() ^= 0x01;
  bad.insert(bad.end(), kValidFrame.begin(), kValidFrame.end());
  Feed(bad);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(1, Owed5C());
}

TEST_F(Reassembly, AcknowledgementBytesCountOnlyOutsideFrames) {
  BusTestAccess::SetLineFree(sender, 0);
  // 0x5C and 0x22 inside a frame are data.
  Feed(test::Frame({0x02, 0x00, 0x5C, 0x22}));
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("02 00 5C 22", Hex(frames[0]));
  EXPECT_EQ(0, LineFree());
  Feed({0x5C});
  EXPECT_EQ(1, LineFree());
}

TEST_F(Reassembly, NoiseBeforeAStartByteIsDiscarded) {
  Bytes noisy = {0x00, 0x13, 0xFF, 0x51, 0x85};
  noisy.insert(noisy.end(), kValidFrame.begin(), kValidFrame.end());
  Feed(noisy);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("85 80 01 0F 01", Hex(frames[0]));
}

TEST_F(Reassembly, EmptyFrameIsValidAndAcknowledged) {
  Feed({0x22, 0x00, 0x00});
  ASSERT_EQ(1u, frames.size());
  EXPECT_TRUE(frames[0].empty());
  EXPECT_EQ(1, Owed5C());
}

TEST_F(Reassembly, MessageIdThreeOwesTheKeyAcknowledgement) {
  Feed(test::Frame({0x03, 0xF0, 0x01}));
  EXPECT_EQ(0, Owed5C());
  EXPECT_EQ(1, Owed51());
}

TEST_F(Reassembly, LengthAboveTheFrameBufferReturnsToHunting) {
  Bytes input = {0x22, 119};  // 119 message bytes would not fit the frame buffer
  input.insert(input.end(), 40, 0x00);
  input.insert(input.end(), kValidFrame.begin(), kValidFrame.end());
  Feed(input);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("85 80 01 0F 01", Hex(frames[0]));

  Bytes largest(118, 0x07);
  Feed(test::Frame(largest));  // 118 is the largest length that fits
  EXPECT_EQ(2u, frames.size());
}

TEST_F(Reassembly, PartialFrameIsAbandonedAfterTwelveQuietTicks) {
  Feed({0x22, 0x05, 0x85});  // the rest never comes
  for (int i = 0; i < 11; ++i) IdleTick();
  EXPECT_EQ(rmtBusReceiver::kCollecting, State());
  IdleTick();
  EXPECT_EQ(rmtBusReceiver::kHunting, State());
  Feed(kValidFrame);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("85 80 01 0F 01", Hex(frames[0]));
}

TEST_F(Reassembly, SlowFrameWithInputEveryFewTicksIsKept) {
  for (uint8_t b : kValidFrame) {
    Feed({b});
    for (int i = 0; i < 11; ++i) IdleTick();
  }
  EXPECT_EQ(1u, frames.size());
}

TEST_F(Reassembly, LongInputIsTakenInPortionsWithoutLoss) {
  Bytes input;
  for (int i = 0; i < 40; ++i) {
    Bytes f = test::Frame({0x02, 0xF0, 0x03, 0x00, static_cast<uint8_t>(i)});
    input.insert(input.end(), f.begin(), f.end());
  }
  Feed(input);  // 320 bytes in one call: more than the ring holds
  ASSERT_EQ(40u, frames.size());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(i, frames[i].back()) << "frame " << i;
}

// A ByteSource that gives what a test put in, at most what each read asks.
class ScriptedSource : public ByteSource {
 public:
  int Read(uint8_t* buffer, uint32_t capacity, uint32_t* bytes_read) override {
    ++reads;
    largest_request = capacity > largest_request ? capacity : largest_request;
    uint32_t n = 0;
    while (n < capacity && !pending.empty()) {
      buffer[n++] = pending.front();
      pending.erase(pending.begin());
    }
    *bytes_read = n;
    return 1;
  }
  platform::SerialHandle WatchHandle() const override { return platform::kInvalidSerialHandle; }

  Bytes pending;
  int reads = 0;
  uint32_t largest_request = 0;
};

// The tick reads through the receiver's source, 50 bytes at most, and a
// frame split across ticks is handed over by the tick that completes it.
TEST_F(Reassembly, EachTickReadsItsSourceOnce) {
  ScriptedSource source;
  ASSERT_TRUE(receiver.InitInstance());
  BusTestAccess::SetLine(receiver, &source);
  Bytes input(45, 0x00);  // noise, then a frame that straddles the 50-byte read
  input.insert(input.end(), kValidFrame.begin(), kValidFrame.end());
  source.pending = input;
  BusTestAccess::Tick(receiver);
  EXPECT_EQ(1, source.reads);
  EXPECT_EQ(50u, source.largest_request);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(rmtBusReceiver::kCollecting, State());
  BusTestAccess::Tick(receiver);
  EXPECT_EQ(2, source.reads);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("85 80 01 0F 01", Hex(frames[0]));
  EXPECT_EQ(1, Owed5C());
  BusTestAccess::Tick(receiver);  // nothing left: the tick reads and finds nothing
  EXPECT_EQ(3, source.reads);
  EXPECT_EQ(1u, frames.size());
}

}  // namespace
}  // namespace tavik

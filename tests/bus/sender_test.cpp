// SPDX-License-Identifier: Apache-2.0
// The sender tick by tick: frames, acknowledgements, retransmission timing,
// damaged queue content and queue limits, each tick's bytes checked exactly
// on a recording line; and one frame through the real serial port.
#include <gtest/gtest.h>

#include "bus/bus_manager.h"
#include "bus/bus_sender.h"
#include "bus/serial_port.h"
#include "bus_test_access.h"
#include "mcu_peer.h"

namespace tavik {
namespace {

using test::Bytes;
using test::Hex;
using test::milliseconds;

const Bytes kMuteOnEntry = {0x05, 0x85, 0x80, 0x01, 0x0F, 0x01};
const Bytes kMuteOnFrame = {0x22, 0x05, 0x85, 0x80, 0x01, 0x0F, 0x01, 0xE5};
const Bytes kNoticeEntry = {0x03, 0x82, 0xF0, 0x21};
const Bytes kNoticeFrame = {0x22, 0x03, 0x82, 0xF0, 0x21, 0x6A};

// A sender without its thread, driven by calling its tick directly, writing
// to a line that records every byte.
class SenderTicks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sender.InitInstance());
    ASSERT_NE(0u, BusTestAccess::TimerId(sender));
    BusTestAccess::SetLine(sender, &line);
  }

  void Tick() {
    BusTestAccess::Tick(sender);
    ++tick;
  }
  bool Queue(const Bytes& entry) { return sender.QueueMessage(entry.data()); }
  uint8_t LineFree() const { return BusTestAccess::LineFree(sender); }
  // What the ticks since the last check wrote: exactly these bytes.
  void ExpectWritten(const Bytes& bytes) {
    EXPECT_EQ(Hex(bytes), Hex(line.Take())) << "at tick " << tick;
  }
  void ExpectNothing() { EXPECT_EQ("", Hex(line.Take())) << "at tick " << tick; }

  test::RecordingLine line;
  rmtBusSender sender;
  int tick = 0;
};

TEST_F(SenderTicks, EmptyQueueOnFreeLineWritesNothing) {
  for (int i = 0; i < 5; ++i) {
    Tick();
    ExpectNothing();
  }
  EXPECT_EQ(1, LineFree());
}

TEST_F(SenderTicks, MuteOnGoesOutAsItsFrame) {
  ASSERT_TRUE(Queue(kMuteOnEntry));
  EXPECT_EQ(7, sender.PendingBytes());  // length byte, 5 message bytes, terminator
  Tick();
  ExpectWritten(kMuteOnFrame);
  EXPECT_EQ(0, LineFree());
  EXPECT_EQ(0, sender.PendingBytes());
}

// Without any acknowledgement a frame goes out 6 times, 17 ticks apart; it
// is abandoned at T + 102 and the next entry follows at T + 103.
TEST_F(SenderTicks, NoAcknowledgementRetransmitsFiveTimesThenMovesOn) {
  ASSERT_TRUE(Queue(kMuteOnEntry));
  ASSERT_TRUE(Queue(kNoticeEntry));
  Tick();  // T
  const int t = tick;
  ExpectWritten(kMuteOnFrame);
  while (tick < t + 103) {
    Tick();
    const int after = tick - t;
    if (after % 17 == 0 && after <= 85) {
      ExpectWritten(kMuteOnFrame);
    } else if (after == 103) {
      ExpectWritten(kNoticeFrame);
    } else {
      ExpectNothing();
    }
  }
  EXPECT_EQ(0, LineFree());  // the second entry now waits for its acknowledgement
  EXPECT_EQ(0, BusTestAccess::RetryCount(sender));
}

TEST_F(SenderTicks, EarlyAcknowledgementLetsTheNextEntryGoFourTicksLater) {
  ASSERT_TRUE(Queue(kMuteOnEntry));
  ASSERT_TRUE(Queue(kNoticeEntry));
  Tick();
  const int t = tick;
  ExpectWritten(kMuteOnFrame);
  Tick();
  sender.OnAckReceived();  // one tick after the transmission
  for (; tick < t + 3;) {
    Tick();
    ExpectNothing();
  }
  Tick();
  EXPECT_EQ(t + 4, tick);
  ExpectWritten(kNoticeFrame);
}

TEST_F(SenderTicks, AcknowledgementAfterTheHoldoffFreesTheNextTick) {
  ASSERT_TRUE(Queue(kMuteOnEntry));
  ASSERT_TRUE(Queue(kNoticeEntry));
  Tick();
  ExpectWritten(kMuteOnFrame);
  for (int i = 0; i < 9; ++i) {
    Tick();
    ExpectNothing();
  }
  sender.OnAckReceived();
  Tick();
  ExpectWritten(kNoticeFrame);
}

TEST_F(SenderTicks, AcknowledgementOnAFreeLineChangesNothing) {
  sender.OnAckReceived();
  EXPECT_EQ(1, LineFree());
  Tick();
  ExpectNothing();
  ASSERT_TRUE(Queue(kMuteOnEntry));
  Tick();
  ExpectWritten(kMuteOnFrame);
}

// Frames carry no sequence number: a 0x5C that comes too late for an
// abandoned frame counts for the frame outstanding when it arrives.
TEST_F(SenderTicks, LateAcknowledgementCountsForTheFrameThenOutstanding) {
  const Bytes third = {0x03, 0x82, 0xF0, 0x26};
  ASSERT_TRUE(Queue(kMuteOnEntry));
  ASSERT_TRUE(Queue(kNoticeEntry));
  ASSERT_TRUE(Queue(third));
  Tick();
  const int t = tick;
  while (tick < t + 103) Tick();
  // Six transmissions of the first frame, then the second frame.
  Bytes expected;
  for (int i = 0; i < 6; ++i)
    expected.insert(expected.end(), kMuteOnFrame.begin(), kMuteOnFrame.end());
  expected.insert(expected.end(), kNoticeFrame.begin(), kNoticeFrame.end());
  ExpectWritten(expected);
  sender.OnAckReceived();  // meant for the abandoned frame
  Tick();                  // T + 104: hold-off of the second frame still runs
  Tick();
  Tick();
  ExpectNothing();
  Tick();  // T + 107, four ticks after the second frame
  ExpectWritten({0x22, 0x03, 0x82, 0xF0, 0x26, 0x65});
}

TEST_F(SenderTicks, OwedAcknowledgementsAreCoalescedAndComeFirst) {
  sender.OweAck(1);
  sender.OweAck(3);
  sender.OweAck(3);
  ASSERT_TRUE(Queue(kNoticeEntry));
  Tick();
  ExpectWritten(
      {0x5C, 0x51, 0x22, 0x03, 0x82, 0xF0, 0x21, 0x6A});  // acknowledgements, then the frame
  Tick();
  ExpectNothing();  // owed once, written once
}

TEST_F(SenderTicks, EntryWithoutItsTerminatorIsSkippedThroughTheNextTerminator) {
  // A damaged stretch: an entry whose terminator is missing, swallowing the
  // entry behind it up to that one's terminator.
  const Bytes damaged = {0x05, 0x85, 0x80, 0x01, 0x0F, 0x01, 0x03, 0x82, 0xF0, 0x21, 0xFF};
  for (uint8_t b : damaged) BusTestAccess::PutRaw(sender, b);
  ASSERT_TRUE(Queue({0x03, 0x82, 0xF0, 0x26}));
  Tick();
  ExpectNothing();
  EXPECT_EQ(1, LineFree());
  Tick();
  ExpectWritten({0x22, 0x03, 0x82, 0xF0, 0x26, 0x65});
}

TEST_F(SenderTicks, QueueRefusesWhatDoesNotFitAndKeepsPendingEntries) {
  Bytes too_long(1 + 98, 0x11);
  too_long[0] = 98;
  EXPECT_FALSE(Queue(too_long));

  Bytes largest(1 + 97, 0);
  largest[0] = 97;
  for (int i = 0; i < 5; ++i) {
    largest[1] = static_cast<uint8_t>(0x85 + i);
    ASSERT_TRUE(Queue(largest)) << "entry " << i;
  }
  EXPECT_EQ(495, sender.PendingBytes());
  Bytes filler(1 + 14, 0x33);
  filler[0] = 14;
  EXPECT_FALSE(Queue(largest));  // 99 more bytes do not fit in 511
  EXPECT_TRUE(Queue(filler));    // 16 bytes fill the ring to 511
  EXPECT_EQ(511, sender.PendingBytes());
  EXPECT_FALSE(Queue({0x00}));  // not even an empty entry

  // Everything accepted goes out intact, in order.
  for (int i = 0; i < 6; ++i) {
    Tick();
    const size_t frame_len = (i < 5 ? 97 : 14) + 3;
    const Bytes got = line.Take();
    ASSERT_EQ(frame_len, got.size()) << "frame " << i;
    uint8_t sum = 0;
    for (size_t k = 1; k < got.size(); ++k) sum = static_cast<uint8_t>(sum + got[k]);
    EXPECT_EQ(0, sum) << "frame " << i;
    if (i < 5) {
      EXPECT_EQ(0x85 + i, got[2]);
    }
    sender.OnAckReceived();
    for (int k = 0; k < 3; ++k) {
      Tick();
      ExpectNothing();
    }
  }
  EXPECT_EQ(0, sender.PendingBytes());
}

// A line that keeps each write apart, to count the writes a tick makes.
class WritesLine : public ByteSink {
 public:
  uint32_t Write(const uint8_t* bytes, uint32_t count) override {
    m_writes.emplace_back(Hex(Bytes(bytes, bytes + count)));
    return count;
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(m_writes);
    return out;
  }

 private:
  std::vector<std::string> m_writes;
};

// Each tick writes what it has in one write: its owed acknowledgements
// first, then its frame (new or retransmitted).
TEST(SenderWrites, ATickWritesItsAcknowledgementsAndItsFrameInOneWrite) {
  struct Case {
    const char* name;
    bool owe_5c, owe_51, frame;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"both acknowledgements and a frame", true, true, true, {"5C 51 " + Hex(kNoticeFrame)}},
      {"one acknowledgement and a frame", false, true, true, {"51 " + Hex(kNoticeFrame)}},
      {"a frame alone", false, false, true, {Hex(kNoticeFrame)}},
      {"acknowledgements alone", true, true, false, {"5C 51"}},
      {"nothing", false, false, false, {}},
  };
  for (const Case& c : cases) {
    WritesLine line;
    rmtBusSender sender;
    ASSERT_TRUE(sender.InitInstance());
    BusTestAccess::SetLine(sender, &line);
    if (c.owe_5c) sender.OweAck(2);
    if (c.owe_51) sender.OweAck(3);
    if (c.frame) {
      ASSERT_TRUE(sender.QueueMessage(kNoticeEntry.data()));
    }
    BusTestAccess::Tick(sender);
    EXPECT_EQ(c.writes, line.Take()) << c.name;
  }
}

TEST(SenderWrites, ARetransmissionGoesInTheSameWriteAsTheTicksAcknowledgement) {
  WritesLine line;
  rmtBusSender sender;
  ASSERT_TRUE(sender.InitInstance());
  BusTestAccess::SetLine(sender, &line);
  ASSERT_TRUE(sender.QueueMessage(kNoticeEntry.data()));
  BusTestAccess::Tick(sender);  // T: the first transmission
  EXPECT_EQ(std::vector<std::string>{Hex(kNoticeFrame)}, line.Take());
  for (int t = 1; t < 16; ++t) BusTestAccess::Tick(sender);
  EXPECT_TRUE(line.Take().empty());
  sender.OweAck(2);
  BusTestAccess::Tick(sender);  // T + 16: an acknowledgement only
  EXPECT_EQ(std::vector<std::string>{"5C"}, line.Take());
  sender.OweAck(2);
  BusTestAccess::Tick(sender);  // T + 17: the retransmission, after the acknowledgement
  EXPECT_EQ(std::vector<std::string>{"5C " + Hex(kNoticeFrame)}, line.Take());
}

// The real path: the manager's serial port, opened on a pseudo-terminal, is
// the line the sender takes from its owner.
TEST(SenderOnTheSerialPort, FrameAndAcknowledgementReachTheDevice) {
  test::PtyLine pty;
  rmtBusManager manager;
  BusTestAccess::SetPort(manager, new rmtSerialPort());
  ASSERT_EQ(1, manager.SerialPort()->Open(u"COM1:", 19200, 8, 0, 0));
  rmtBusSender sender;
  sender.SetOwner(&manager);
  ASSERT_TRUE(sender.InitInstance());
  sender.OweAck(3);
  ASSERT_TRUE(sender.QueueMessage(kNoticeEntry.data()));
  BusTestAccess::Tick(sender);
  Bytes expected = {0x51};
  expected.insert(expected.end(), kNoticeFrame.begin(), kNoticeFrame.end());
  EXPECT_EQ(Hex(expected), Hex(pty.ReadUpTo(expected.size(), milliseconds(1000))));
}

}  // namespace
}  // namespace tavik

// SPDX-License-Identifier: Apache-2.0
// The simulator's frame codec, parser and message descriptions.
#include "wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe.h"

namespace tavik::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes into a buffer of the largest frame size and keeps just the bytes EncodeFrame says it
// wrote, so a refused message, for which it returns 0, comes back as an empty vector.
Bytes Encode(const Bytes& m) {
  uint8_t out[kMaxFrame];
  size_t n = EncodeFrame(m.data(), m.size(), out);
  return Bytes(out, out + n);
}

// Each row pairs a message with its full frame: 0x22, the length, the message, then a checksum
// that brings the sum of length, message and checksum to zero modulo 256. For "mute on",
// 05+85+80+01+0F+01 is 0x11B, so the last byte is 0x100 - 0x1B = 0xE5. The 0x22 is not part of the
// sum.
TEST(SimWire, EncodesKnownFrames) {
  struct Row {
    const char* name;
    Bytes message, frame;
  } rows[] = {
      {"mute on", {0x85, 0x80, 0x01, 0x0F, 0x01}, {0x22, 0x05, 0x85, 0x80, 0x01, 0x0F, 0x01, 0xE5}},
      {"host started again", {0x82, 0xF0, 0x21}, {0x22, 0x03, 0x82, 0xF0, 0x21, 0x6A}},
      {"clock",
       {0x85, 0x80, 0x06, 0x04, 0x03, 0x02, 0x01},
       {0x22, 0x07, 0x85, 0x80, 0x06, 0x04, 0x03, 0x02, 0x01, 0xE4}},
      {"frequency 10000",
       {0x85, 0x00, 0x06, 0x27, 0x10},
       {0x22, 0x05, 0x85, 0x00, 0x06, 0x27, 0x10, 0x39}},
      {"volume 20",
       {0x85, 0x80, 0x01, 0x00, 0x14},
       {0x22, 0x05, 0x85, 0x80, 0x01, 0x00, 0x14, 0xE1}},
      {"item update volume 20",
       {0x02, 0xF0, 0x03, 0x00, 0x14},
       {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0xF2}},
      {"empty", {}, {0x22, 0x00, 0x00}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Encode(r.message), r.frame);
    EXPECT_TRUE(FrameValid(r.frame.data(), r.frame.size()));
    Bytes broken = r.frame;
    // One flipped bit in the checksum must be enough to reject the frame, even the empty one,
    // where 00 becomes 01.
    broken.back() ^= 0x01;
    EXPECT_FALSE(FrameValid(broken.data(), broken.size()));
  }
  // One byte above the limit is refused with a length of 0 rather than cut to fit.
  Bytes too_long(kMaxMcuMessage + 1, 0);
  uint8_t out[kMaxFrame + 8];
  EXPECT_EQ(EncodeFrame(too_long.data(), too_long.size(), out), 0u);
}

// Feeds bytes and lists the parser's events with what they carry.
std::vector<std::string> Parse(FrameParser& p, const Bytes& bytes) {
  std::vector<std::string> events;
  for (uint8_t b : bytes) {
    char text[64];
    // One byte yields at most one event, and the accessors are read right after the Feed call that
    // reported it, before the next byte goes in.
    switch (p.Feed(b)) {
      case FrameParser::Event::kNone:
        break;
      case FrameParser::Event::kFrame:
        // An empty frame has no first byte to read, so it is listed as "first=00"; L=0 tells it
        // apart from a message that really starts with 00.
        snprintf(text, sizeof text, "frame L=%zu first=%02X", p.MessageLen(),
                 p.MessageLen() ? p.MessageBytes()[0] : 0);
        events.push_back(text);
        break;
      case FrameParser::Event::kBadChecksum:
        events.push_back("bad checksum");
        break;
      case FrameParser::Event::kOversize:
        events.push_back("oversize");
        break;
      case FrameParser::Event::kLooseByte:
        snprintf(text, sizeof text, "loose %02X", p.LooseByte());
        events.push_back(text);
        break;
    }
  }
  return events;
}

TEST(SimWire, ParserSeparatesFramesAcksAndNoise) {
  struct Row {
    const char* name;
    Bytes bytes;
    std::vector<std::string> events;
  } rows[] = {
      {"one frame", {0x22, 0x05, 0x85, 0x80, 0x01, 0x0F, 0x01, 0xE5}, {"frame L=5 first=85"}},
      {"5C inside a frame is data",
       {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x5C, 0xAA},
       {"frame L=5 first=02"}},
      {"ack and noise around a frame",
       {0x5C, 0x13, 0x22, 0x03, 0x82, 0xF0, 0x21, 0x6A, 0x51},
       {"loose 5C", "loose 13", "frame L=3 first=82", "loose 51"}},
      {"bad checksum, then a good frame",
       {0x22, 0x03, 0x82, 0xF0, 0x21, 0x6B, 0x22, 0x00, 0x00},
       {"bad checksum", "frame L=0 first=00"}},
      {"length above the limit", {0x22, 0x62, 0x5C}, {"oversize", "loose 5C"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh parser for each row, with the limit for host messages. The length 0x62 (98) exceeds
    // it and is reported at the length byte itself, so the 5C after it already counts as a loose
    // byte.
    FrameParser p(kMaxHostMessage);
    EXPECT_EQ(Parse(p, r.bytes), r.events);
    // Every row ends between frames, also after a bad checksum or an oversize length.
    EXPECT_FALSE(p.InFrame());
  }
}

TEST(SimWire, ParserResetAbandonsAPartialFrame) {
  FrameParser p;
  // The length promises five message bytes and one has come, so there is no event yet.
  EXPECT_TRUE(Parse(p, {0x22, 0x05, 0x85}).empty());
  EXPECT_TRUE(p.InFrame());
  // Without the reset, the next 22 00 00 would be taken as message bytes two to four of the
  // unfinished frame, and no event would follow.
  p.Reset();
  EXPECT_EQ(Parse(p, {0x22, 0x00, 0x00}), std::vector<std::string>{"frame L=0 first=00"});
}

TEST(SimWire, DescribesMessagesInWords) {
  struct Row {
    // Selects the describer: true for messages from the host, false for those from the MCU.
    bool host;
    Bytes message;
    const char* words;
  } rows[] = {
      {true, {0x85, 0x80, 0x01, 0x00, 0x14}, "setting: volume 20"},
      {true, {0x85, 0x80, 0x01, 0x01, 0xF2}, "setting: bass -14"},
      {true, {0x85, 0x80, 0x02, 0xFE, 0x03}, "setting: balance -2 fader 3"},
      {true, {0x85, 0x00, 0x06, 0x27, 0x10}, "setting: frequency 10000"},
      {true, {0x85, 0x80, 0x06, 0x04, 0x03, 0x02, 0x01}, "setting: clock 16909060"},
      {true, {0x82, 0x00, 0x16}, "command: recall preset 18"},
      {true, {0x82, 0x00, 0x17}, "command: store preset 1"},
      {true, {0x82, 0xF0, 0x20}, "command: reset"},
      {true, {0x84, 0x01, 0x02}, "eeprom: read page 2"},
      {true, {0x85, 0x80, 0x08, 0x1E, 0x05}, "setting: query radio parameter 5"},
      {true, {0x99, 0x01}, "host message (not understood) 99 01"},
      {false, {0x02, 0xF0, 0x03, 0x00, 0x14}, "item update: volume 20"},
      {false, {0x02, 0xF0, 0x03, 0x04, 0xFE}, "item update: bass -2"},
      {false, {0x02, 0x00, 0x00, 0x03, 0x27, 0x10}, "item update: frequency 10000 preset 3"},
      {false,
       {0x02, 0x00, 0x06, 'T', 'A', 'V', 'I', 'K', ' ', 'F', 'M'},
       "item update: PS \"TAVIK FM\""},
      {false,
       {0x02, 0xF0, 0x07, 12, 30, 0x00, 0xDB, 0xDA},
       "item update: RDS clock 12:30 MJD 56282"},
      {false, {0x03, 0xF0, 0x03}, "key event: mode (3)"},
      {false, {0x04, 0xF0, 0x05}, "power event: power up"},
      // The host takes power events of the system group only.
      {false, {0x04, 0x00, 0x00}, "power event: power down (group 00, ignored by the host)"},
      {false, {0x04, 0x01, 0x05}, "power event: power up (group 01, ignored by the host)"},
      {false, {0x01, 0xF0}, "end of initialisation"},
      {false, {0x01}, "end of initialisation"},  // taken without a group byte too
      {false, {0x06}, "initialisation step"},
      {false, {0x03}, "short message 03"},
      {false, {0x09, 0xF0, 0x01, 0x01}, "USB state 1"},
  };
  // The rows fix the number formats: frequency has its high byte first (27 10 is 10000), the clock
  // its low byte first (04 03 02 01 is 0x01020304, or 16909060), and tone values are signed bytes
  // (F2 is -14).
  for (const auto& r : rows) {
    SCOPED_TRACE(r.words);
    char out[512];
    const char* got = r.host
                          ? DescribeHostMessage(r.message.data(), r.message.size(), out, sizeof out)
                          : DescribeMcuMessage(r.message.data(), r.message.size(), out, sizeof out);
    // Compares the text through the returned pointer, not the addresses.
    EXPECT_STREQ(got, r.words);
  }
}

TEST(SimWire, DescriptionIsCutToTheBuffer) {
  const Bytes presets = [] {
    Bytes m{0x02, 0x00, 0x04};
    // Eighteen two-byte values after the three-byte head, whose description is far longer than the
    // buffer below.
    for (int i = 0; i < 18; ++i) m.insert(m.end(), {0x27, 0x10});
    return m;
  }();
  char out[16];
  DescribeMcuMessage(presets.data(), presets.size(), out, sizeof out);
  // Sixteen bytes hold 15 characters and the terminating zero, so the text stops after "pr".
  EXPECT_EQ(std::string(out), std::string("item update: pr"));
}

}  // namespace
}  // namespace tavik::sim

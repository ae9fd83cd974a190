/* SPDX-License-Identifier: Apache-2.0 */
// The table of inbound frames and what each must do: the slots it writes and
// the notifications it posts, in order. Shared by the in-process test and
// the test through the real threads and a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mcu_peer.h"
#include "notification_names.h"
#include "state/radio_state.h"
#include "state/system_state.h"
#include "state/video_settings.h"

namespace tavik::test {

// Describes, as data, a sequence of inbound messages together with the notifications and store
// contents each must lead to. The helpers build the message bytes, and DecodeRows puts them into
// rows whose checks read the process-wide RadioState, SystemState and VideoSettings. A test wraps
// each message with test::Frame and feeds it to the receiver. The rows form one script and must
// run in table order on the same stores: many expect values that earlier rows left behind, so
// inserting, moving or dropping a row can change what later ones see.
struct Posted {
  std::string name;  // full registered name
  // Rows that name only a message get 0 here; volume, USB state and EEPROM page are the ones that
  // give a value of their own.
  uint32_t wparam = 0;
};

// One step of the script. The message is bare, without the bytes that framing adds, so a row can
// hold a message that is too short while its frame is still well formed.
struct DecodeRow {
  const char* label;
  Bytes message;  // id, group, payload
  // An empty list is an expectation too: the message must post nothing.
  std::vector<Posted> posts;
  // Rows without a check pass nullptr, which makes an empty std::function. Test it before calling,
  // since calling an empty one throws std::bad_function_call.
  std::function<void()> check;  // the stores after the frame; may be empty
};

// Puts id 02 and group 00 in front; the first payload byte is the item number. RadioItem({2, 2})
// gives 02 00 02 02, which sets the band to 2.
inline Bytes RadioItem(std::initializer_list<uint8_t> payload) {
  Bytes m = {0x02, 0x00};
  m.insert(m.end(), payload);
  return m;
}

// Same id as a radio item, so the group byte F0 alone makes it a system item. Item numbers
// therefore mean different things in the two groups: item 2 is the band there and the EQ here.
inline Bytes SystemItem(std::initializer_list<uint8_t> payload) {
  Bytes m = {0x02, 0xF0};
  m.insert(m.end(), payload);
  return m;
}

// Radio snapshot: frequency 8750 as 2E 22 (low byte first), presets
// 9000 + 10 i, preset 5, search status 0, band 1, PS "SNAPSHOT", PTY 10,
// PTY search 11, flickers 2 and 3, stereo 1, switch bits A5, status bits 06.
inline Bytes RadioSnapshot() {
  // Id 00 and group 00, then the frequency. 0x222E is 8750, and its low byte 2E goes first, the
  // reverse of the order used in item updates.
  Bytes m = {0x00, 0x00, 0x2E, 0x22};
  // The last preset is 9000 + 170 = 9170 = 0x23D2, sent as D2 23.
  for (int i = 0; i < 18; ++i) {
    const int f = 9000 + 10 * i;
    m.push_back(static_cast<uint8_t>(f & 0xFF));
    m.push_back(static_cast<uint8_t>(f >> 8));
  }
  m.insert(m.end(), {5, 0, 1});
  // The name field is eight bytes wide without a length or terminator. A text of another length
  // would shift the PTY and every field after it.
  for (char c : std::string("SNAPSHOT")) m.push_back(static_cast<uint8_t>(c));
  m.insert(m.end(), {10, 11, 2, 3, 1, 0xA5, 0x06});
  return m;  // 2 + 56 bytes
}

// System snapshot: version "MCU-VERSION-000018", volume 40, balance -2,
// fader 3, bass -4, middle 5, treble 6, EQ 2, loudness on, subwoofer 9, mix 33,
// contrast 41, brightness 42, colour 43, softmute bit 3 set, camera on,
// clock 0x01020304.
inline Bytes SystemSnapshot() {
  // Exactly 18 characters, again with no terminator; the fields that follow depend on that width.
  Bytes m = {0x00, 0xF0};
  for (char c : std::string("MCU-VERSION-000018")) m.push_back(static_cast<uint8_t>(c));
  // Negative settings are sent as two's complement bytes: -2 is FE and -4 is FC. No check reads
  // the 0x77 bytes, but they hold the later fields at their offsets. The clock at the end goes
  // high byte first, unlike the frequencies in the radio snapshot.
  m.insert(m.end(), {40, 0xFE, 3,  0x77, 0x77, 0xFC, 5, 6,    2,    1,    9,   33,
                     41, 42,   43, 0x77, 0x77, 0x08, 1, 0x01, 0x02, 0x03, 0x04});
  return m;  // 2 + 41 bytes
}

// Works on its own copy, so the caller's message stays whole and can be used for the complete row
// as well. The argument must not be empty, because pop_back on an empty vector is undefined.
inline Bytes WithoutLastByte(Bytes b) {
  b.pop_back();
  return b;
}

// Wraps a literal in the type the text checks compare with, so that the whole text counts,
// trailing spaces included.
inline WideText W(const char16_t* s) { return WideText(s); }

// The checks run after this function has returned. They may capture by reference only because
// radio, sys and video refer to the stores' instances, which outlive the call. A check that used
// another local, such as presets or eeprom, would read a destroyed object, so the checks repeat
// the expected numbers instead.
inline std::vector<DecodeRow> DecodeRows() {
  RadioState& radio = RadioState::Instance();
  SystemState& sys = SystemState::Instance();
  VideoSettings& video = VideoSettings::Instance();
  // Item 4 carries all 18 presets in one message, 36 bytes after the item number.
  Bytes presets = {0x02, 0x00, 4};
  for (int i = 0; i < 18; ++i) {
    // High byte first here, unlike the snapshot: 8800 = 0x2260 goes out as 22 60, and the last
    // one, 8817 = 0x2271, as 22 71.
    presets.push_back(static_cast<uint8_t>((8800 + i) >> 8));
    presets.push_back(static_cast<uint8_t>((8800 + i) & 0xFF));
  }
  // In an EEPROM message the second byte is the page number, where other messages have their
  // group. The 32 data bytes run from A0 to BF, so each position has its own value and a shifted
  // copy would show.
  Bytes eeprom = {0x08, 0x02};
  for (int i = 0; i < 32; ++i) eeprom.push_back(static_cast<uint8_t>(0xA0 + i));
  Bytes eeprom7 = {0x08, 0x07};
  eeprom7.insert(eeprom7.end(), 32, 0x77);
  // The page number is decimal 13 while the filler is hexadecimal 13. The row that uses this
  // expects the page to be dropped without a notification.
  Bytes eeprom13 = {0x08, 13};
  eeprom13.insert(eeprom13.end(), 32, 0x13);
  Bytes audio_table = {0x07, 0x00};
  // Entries 0, 3, 6 up to 51: distinct values, so that a wrong index is noticed.
  for (int i = 0; i < 18; ++i) audio_table.push_back(static_cast<uint8_t>(i * 3));
  Bytes af_long = RadioItem({42});
  // The data bytes are 1 to 25, so the value at an index tells how many bytes were stored up to
  // there: index 19 must hold 20.
  for (int i = 0; i < 25; ++i) af_long.push_back(static_cast<uint8_t>(i + 1));
  // Copies eight characters without looking for a terminator, so the text must have at least
  // eight. "RADIO 1 " has exactly eight thanks to its trailing space.
  const auto ps = [](const char* text) {
    Bytes m = RadioItem({6});
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(text[i]));
    return m;
  };

  // For item 1 the notification depends on the status before: 1, 3 or 7 going to 0 each post their
  // own end message, while 4 to 0 and 0 to 0 post none. Single presets start at item 17, so item
  // 20 is preset 4. The RDS clock sends hour, minute and a three-byte day number, high byte first:
  // 00 DB DA is 56282, which is 15695 days after 40587 (1970-01-01), and 15695 * 86400 + 45000
  // seconds for 12:30 gives 1356093000.
  return {
      // Radio item updates.
      {"item 0: preset and frequency",
       RadioItem({0, 3, 0x27, 0x10}),
       {{Radio("UWM_RADIO_NEW_FREQ")}},
       [&] {
         EXPECT_EQ(3, radio.GetByte(PresetNumber));
         // 27 10 is 0x2710 = 10000; the byte before it, 3, is the preset number.
         EXPECT_EQ(10000u, radio.GetValue(Frequency));
       }},
      {"item 0 reads high byte first",
       RadioItem({0, 0, 0x2E, 0x22}),
       {{Radio("UWM_RADIO_NEW_FREQ")}},
       [&] { EXPECT_EQ(11810u, radio.GetValue(Frequency)); }},
      {"radio snapshot reads low byte first and posts nothing",
       RadioSnapshot(),
       {},
       [&] {
         // The row before sent the same two bytes, 2E 22, and got 11810 = 0x2E22. Here they must
         // give 8750 = 0x222E, so a decoder using one byte order for both messages fails one of
         // the rows.
         EXPECT_EQ(8750u, radio.GetValue(Frequency));
         EXPECT_EQ(9000u, radio.GetValue(Preset1));
         EXPECT_EQ(9170u, radio.GetValue(Preset18));
         EXPECT_EQ(5, radio.GetByte(PresetNumber));
         EXPECT_EQ(1, radio.GetByte(Band));
         EXPECT_EQ(W(u"SNAPSHOT"), radio.GetText(PsName));
         EXPECT_EQ(10, radio.GetByte(Pty));
         EXPECT_EQ(11, radio.GetByte(PtySearchType));
         EXPECT_EQ(2, radio.GetByte(TaFlicker));
         EXPECT_EQ(3, radio.GetByte(AfFlicker));
         EXPECT_EQ(1, radio.GetByte(StereoIndicator));
         // switch bits A5 = 1010 0101: local, no-PTY, AF, REG
         const uint8_t expected[] = {1, 0, 1, 0, 0, 1, 0, 1};
         // Listed from bit 0 upwards, to match the array above. A5 has bits 0, 2, 5 and 7 set,
         // which are LocSwitch, NoPty, AfSwitch and RegSwitch.
         const RadioSlot slots[] = {LocSwitch, ManualMode, NoPty,     StereoSwitch,
                                    TaSwitch,  AfSwitch,   EonSwitch, RegSwitch};
         for (int bit = 0; bit < 8; ++bit)
           EXPECT_EQ(expected[bit], radio.GetFlag(slots[bit])) << bit;
         // 06 is binary 110: bit 0, TaActive, is clear, while bits 1 and 2 set TpStation and
         // EonPresent.
         EXPECT_EQ(0, radio.GetFlag(TaActive));  // status bits 06
         EXPECT_EQ(1, radio.GetFlag(TpStation));
         EXPECT_EQ(1, radio.GetFlag(EonPresent));
         // not touched by the snapshot
         EXPECT_TRUE(radio.GetText(RadioText).empty());
         // No row up to here writes this slot, so 20 is the value the store starts with. Item 40
         // later stores 50, so running the table again on the same stores would fail here.
         EXPECT_EQ(20, radio.GetByte(StationLevel));
       }},
      {"snapshot cut short is ignored",
       WithoutLastByte(RadioSnapshot()),
       {},
       [&] { EXPECT_EQ(8750u, radio.GetValue(Frequency)); }},
      {"item 1: search 1",
       RadioItem({1, 1}),
       {},
       [&] { EXPECT_EQ(1, radio.GetByte(SearchStatus)); }},
      {"item 1: search 1 again", RadioItem({1, 1}), {}, nullptr},
      {"item 1: back to 0 ends the automatic search",
       RadioItem({1, 0}),
       {{Radio("UWM_RADIO_AUTOSEARCH_END")}},
       [&] { EXPECT_EQ(0, radio.GetByte(SearchStatus)); }},
      {"item 1: 0 after 0 posts nothing", RadioItem({1, 0}), {}, nullptr},
      {"item 1: search 2", RadioItem({1, 2}), {}, nullptr},
      {"item 1: 2 to 3 posts nothing", RadioItem({1, 3}), {}, nullptr},
      {"item 1: 3 to 0 ends AMS", RadioItem({1, 0}), {{Radio("UWM_RADIO_AMS_END")}}, nullptr},
      {"item 1: PTY search", RadioItem({1, 7}), {}, nullptr},
      {"item 1: 7 to 0 ends the PTY search",
       RadioItem({1, 0}),
       {{Radio("UWM_RADIO_PTY_SEARCH_END")}},
       nullptr},
      {"item 1: status 4", RadioItem({1, 4}), {}, nullptr},
      {"item 1: 4 to 0 posts nothing", RadioItem({1, 0}), {}, nullptr},
      {"item 2: band",
       RadioItem({2, 2}),
       {{Radio("UWM_RADIO_BAND")}},
       [&] { EXPECT_EQ(2, radio.GetByte(Band)); }},
      {"item 3: stereo indicator",
       RadioItem({3, 1}),
       {{Radio("UWM_RADIO_STEREO_UPDATE")}},
       [&] { EXPECT_EQ(1, radio.GetByte(StereoIndicator)); }},
      {"item 4: all presets, one notification",
       presets,
       {{Radio("UWM_RADIO_PREFREQ_UPDATE")}},
       [&] {
         // PresetSlot counts from 1 while the message was filled from 0, hence i + 1. These values
         // also replace the 9000 series from the snapshot.
         for (uint32_t i = 0; i < 18; ++i)
           EXPECT_EQ(8800 + i, radio.GetValue(PresetSlot(i + 1))) << i;
       }},
      {"item 4 cut short is ignored",
       WithoutLastByte(presets),
       {},
       [&] { EXPECT_EQ(8817u, radio.GetValue(Preset18)); }},
      {"item 20: preset 4",
       RadioItem({20, 0x22, 0x9C}),
       {{Radio("UWM_RADIO_PREFREQ_UPDATE")}},
       [&] { EXPECT_EQ(8860u, radio.GetValue(static_cast<RadioSlot>(17))); }},
      {"item 17: preset 1",
       RadioItem({17, 0x27, 0x10}),
       {{Radio("UWM_RADIO_PREFREQ_UPDATE")}},
       [&] { EXPECT_EQ(10000u, radio.GetValue(Preset1)); }},
      {"item 34: preset 18",
       RadioItem({34, 0x27, 0x11}),
       {{Radio("UWM_RADIO_PREFREQ_UPDATE")}},
       [&] { EXPECT_EQ(10001u, radio.GetValue(Preset18)); }},
      {"item 5: local switch",
       RadioItem({5, 9}),
       {{Radio("UWM_RADIO_LODX_MOD")}},
       [&] { EXPECT_EQ(1, radio.GetFlag(LocSwitch)); }},
      {"item 6: PS name keeps its trailing space",
       ps("RADIO 1 "),
       {{Radio("UWM_RADIO_NEW_PS")}},
       [&] { EXPECT_EQ(W(u"RADIO 1 "), radio.GetText(PsName)); }},
      {"item 7: PTY",
       RadioItem({7, 12}),
       {{Radio("UWM_RADIO_NEW_PTY")}},
       [&] { EXPECT_EQ(12, radio.GetByte(Pty)); }},
      {"item 8: radio text",
       RadioItem({8, 'H', 'i', ' ', 0xE9}),
       {{Radio("UWM_RADIO_RT_UPDATE")}},
       [&] { EXPECT_EQ(W(u"Hi \u00e9"), radio.GetText(RadioText)); }},
      {"item 8 with L = 3: empty text",
       RadioItem({8}),
       {{Radio("UWM_RADIO_RT_UPDATE")}},
       [&] { EXPECT_TRUE(radio.GetText(RadioText).empty()); }},
      {"item 9: manual", RadioItem({9, 1}), {}, [&] { EXPECT_EQ(1, radio.GetFlag(ManualMode)); }},
      {"item 10: no PTY", RadioItem({10, 0}), {}, [&] { EXPECT_EQ(0, radio.GetFlag(NoPty)); }},
      {"item 11: stereo switch",
       RadioItem({11, 1}),
       {},
       [&] { EXPECT_EQ(1, radio.GetFlag(StereoSwitch)); }},
      {"item 12: TA switch",
       RadioItem({12, 1}),
       {{Radio("UWM_RADIO_TA_UPDATE")}},
       [&] { EXPECT_EQ(1, radio.GetFlag(TaSwitch)); }},
      {"item 13: AF switch",
       RadioItem({13, 1}),
       {{Radio("UWM_RADIO_AF_UPDATE")}},
       [&] { EXPECT_EQ(1, radio.GetFlag(AfSwitch)); }},
      {"item 14: EON switch",
       RadioItem({14, 1}),
       {{Radio("UWM_RADIO_EON_UPDATE")}},
       [&] { EXPECT_EQ(1, radio.GetFlag(EonSwitch)); }},
      {"item 15: REG switch",
       RadioItem({15, 0}),
       {},
       [&] { EXPECT_EQ(0, radio.GetFlag(RegSwitch)); }},
      {"item 16: TA active",
       RadioItem({16, 1}),
       {{Radio("UWM_RADIO_TA_UPDATE")}},
       [&] { EXPECT_EQ(1, radio.GetFlag(TaActive)); }},
      {"item 35: PTY search type",
       RadioItem({35, 4}),
       {},
       [&] { EXPECT_EQ(4, radio.GetByte(PtySearchType)); }},
      {"item 36: TP",
       RadioItem({36, 0}),
       {{Radio("UWM_RADIO_TP_UPDATE")}},
       [&] { EXPECT_EQ(0, radio.GetFlag(TpStation)); }},
      {"item 37: EON present, no notification",
       RadioItem({37, 0}),
       {},
       [&] { EXPECT_EQ(0, radio.GetFlag(EonPresent)); }},
      {"item 38: TA flicker",
       RadioItem({38, 7}),
       {},
       [&] { EXPECT_EQ(7, radio.GetByte(TaFlicker)); }},
      {"item 39: AF flicker",
       RadioItem({39, 8}),
       {},
       [&] { EXPECT_EQ(8, radio.GetByte(AfFlicker)); }},
      {"item 41: radio value",
       RadioItem({41, 9}),
       {{Radio("UWM_RADIO_IC_MSG")}},
       [&] { EXPECT_EQ(9, radio.GetRadioValue(0)); }},
      {"item 40: signal quality only",
       RadioItem({40, 50, 51, 52, 53}),
       {{Radio("UWM_RADIO_LOC_SEN")}},
       [&] {
         // Four different values in a row, so that two swapped slots would be noticed.
         EXPECT_EQ(50, radio.GetByte(StationLevel));
         EXPECT_EQ(51, radio.GetByte(StationIfc));
         EXPECT_EQ(52, radio.GetByte(StationUsn));
         EXPECT_EQ(53, radio.GetByte(StationWam));
         // The 9 comes from the item 41 row just before: item 40 must leave the radio value alone.
         EXPECT_EQ(9, radio.GetRadioValue(0));
       }},
      {"item 40 cut short is ignored",
       RadioItem({40, 1, 2, 3}),
       {},
       [&] { EXPECT_EQ(50, radio.GetByte(StationLevel)); }},
      // Clients read the AF list through its address without a lock; the
      // test takes the store's lock so that the thread checker sees the order
      // the notification already guarantees.
      {"item 42 with L = 8: five AF bytes",
       RadioItem({42, 1, 2, 3, 4, 5}),
       {{Radio("UWM_RADIO_AF_FREQ")}},
       [&] {
         platform::CriticalSectionGuard guard(RadioState::Lock());
         // Index 20, right behind the 20 list entries, holds the number of valid bytes. Five bytes
         // arrived, so it is 5, and index 4 holds the last of them, also 5.
         EXPECT_EQ(5, radio.AfListAddress()[20]);
         EXPECT_EQ(5, radio.AfListAddress()[4]);
       }},
      {"item 42 with 25 bytes keeps 20",
       af_long,
       {{Radio("UWM_RADIO_AF_FREQ")}},
       [&] {
         platform::CriticalSectionGuard guard(RadioState::Lock());
         // The count is capped at 20. A copy that went on would put the 21st byte, which is 21,
         // over the count at this very index.
         EXPECT_EQ(20, radio.AfListAddress()[20]);
         // The 20th byte sent is the last one kept, and its value is 20.
         EXPECT_EQ(20, radio.AfListAddress()[19]);
       }},
      {"item 43 is no item", RadioItem({43, 1}), {}, nullptr},
      {"one-byte item without its byte is ignored",
       RadioItem({2}),
       {},
       [&] { EXPECT_EQ(2, radio.GetByte(Band)); }},
      {"message 0 with group 55 is ignored", {0x00, 0x55, 1, 2}, {}, nullptr},
      {"message 2 with group 01 is ignored",
       {0x02, 0x01, 2, 0},
       {},
       [&] { EXPECT_EQ(2, radio.GetByte(Band)); }},

      // System item updates.
      {"audio item 0: mute",
       SystemItem({0, 3}),
       {{Sys("UWM_AUD_MUTE")}},
       [&] { EXPECT_EQ(1, sys.GetFlag(Mute)); }},
      {"audio item 1: loudness",
       SystemItem({1, 0}),
       {{Sys("UWM_AUD_LOUD")}},
       [&] { EXPECT_EQ(0, sys.GetFlag(Loudness)); }},
      {"audio item 2: EQ",
       SystemItem({2, 4}),
       {{Sys("UWM_AUD_EQ")}},
       [&] { EXPECT_EQ(4u, sys.GetValue(EqPreset)); }},
      {"value code 0: volume 25 in wParam",
       SystemItem({3, 0, 25}),
       {{Sys("UWM_AUD_VOL"), 25}},
       [&] { EXPECT_EQ(25u, sys.GetValue(Volume)); }},
      {"value code 0: volume 23", SystemItem({3, 0, 23}), {{Sys("UWM_AUD_VOL"), 23}}, nullptr},
      {"value code 1: mix volume, wParam 0",
       SystemItem({3, 1, 60}),
       {{Sys("UWM_AUD_MIXVOL"), 0}},
       [&] { EXPECT_EQ(60u, sys.GetValue(MixVolume)); }},
      {"value code 2: balance",
       SystemItem({3, 2, 0xFD}),
       {{Sys("UWM_AUD_BALANCE")}},
       [&] { EXPECT_EQ(0xFD, sys.GetByte(Balance)); }},
      {"value code 3: fader",
       SystemItem({3, 3, 2}),
       {{Sys("UWM_AUD_FADER")}},
       [&] { EXPECT_EQ(2, sys.GetByte(Fader)); }},
      {"value code 4: bass FE",
       SystemItem({3, 4, 0xFE}),
       {{Sys("UMW_AUD_BASS")}},
       [&] { EXPECT_EQ(0xFE, sys.GetByte(Bass)); }},
      {"value code 5: middle",
       SystemItem({3, 5, 3}),
       {{Sys("UWM_AUD_MID")}},
       [&] { EXPECT_EQ(3, sys.GetByte(Middle)); }},
      {"value code 6: treble",
       SystemItem({3, 6, 0xF2}),
       {{Sys("UWM_AUD_TREBLE")}},
       [&] { EXPECT_EQ(0xF2, sys.GetByte(Treble)); }},
      {"value code 7: subwoofer",
       SystemItem({3, 7, 200}),
       {{Sys("UWM_AUD_SUBWOOF")}},
       [&] { EXPECT_EQ(200u, sys.GetValue(Subwoofer)); }},
      {"value code 8: mix active 7 becomes 1",
       SystemItem({3, 8, 7}),
       {{Sys("UWM_AUD_MIXACT")}},
       [&] { EXPECT_EQ(1, sys.GetFlag(MixActive)); }},
      {"value code 9: loudness centre",
       SystemItem({3, 9, 1}),
       {{Sys("UWM_AUD_LOUDC")}},
       [&] { EXPECT_EQ(1u, sys.GetValue(LoudnessCentre)); }},
      {"value code 10: bass centre",
       SystemItem({3, 10, 2}),
       {{Sys("UMW_AUD_BASSC")}},
       [&] { EXPECT_EQ(2u, sys.GetValue(BassCentre)); }},
      {"value code 11: middle centre",
       SystemItem({3, 11, 3}),
       {{Sys("UWM_AUD_MIDC")}},
       [&] { EXPECT_EQ(3u, sys.GetValue(MiddleCentre)); }},
      {"value code 12: treble centre",
       SystemItem({3, 12, 1}),
       {{Sys("UWM_AUD_TREBLEC")}},
       [&] { EXPECT_EQ(1u, sys.GetValue(TrebleCentre)); }},
      {"value code 13: bass Q",
       SystemItem({3, 13, 2}),
       {{Sys("UMW_AUD_BASSQ")}},
       [&] { EXPECT_EQ(2u, sys.GetValue(BassQ)); }},
      {"value code 14: middle Q",
       SystemItem({3, 14, 3}),
       {{Sys("UWM_AUD_MIDQ")}},
       [&] { EXPECT_EQ(3u, sys.GetValue(MiddleQ)); }},
      {"value code 15: nothing", SystemItem({3, 15, 9}), {}, nullptr},
      {"value code without its value is ignored",
       SystemItem({3, 0}),
       {},
       [&] { EXPECT_EQ(23u, sys.GetValue(Volume)); }},
      {"audio item 4: MCU clock",
       SystemItem({4, 0x12, 0x34, 0x56, 0x78}),
       {{Sys("UWM_MCU_TIME_UPDATA")}},
       [&] { EXPECT_EQ(0x12345678u, sys.GetValue(McuTime)); }},
      {"audio item 5: contrast",
       SystemItem({5, 0, 45}),
       {{Sys("UWM_VID_CONTRAST")}},
       [&] { EXPECT_EQ(45u, video.GetValue(Contrast)); }},
      {"audio item 5: brightness",
       SystemItem({5, 1, 46}),
       {{Sys("UWM_VID_BRIGHT")}},
       [&] { EXPECT_EQ(46u, video.GetValue(Brightness)); }},
      {"audio item 5: colour",
       SystemItem({5, 2, 47}),
       {{Sys("UWM_VID_COLOR")}},
       [&] { EXPECT_EQ(47u, video.GetValue(Colour)); }},
      {"audio item 5: light mode 2",
       SystemItem({5, 3, 2}),
       {{Sys("UWM_VID_LIGHTMODE")}},
       [&] { EXPECT_EQ(2u, video.GetValue(LightMode)); }},
      {"audio item 5 code 4: nothing",
       SystemItem({5, 4, 9}),
       {},
       [&] { EXPECT_EQ(0u, video.GetValue(BacklightMode)); }},
      {"audio item 6: page",
       SystemItem({6, 5}),
       {{Sys("UWM_PAGE_UPDATA")}},
       [&] { EXPECT_EQ(5, sys.GetByte(ActivateMode)); }},
      {"audio item 7: RDS clock 2012-12-21 12:30",
       SystemItem({7, 12, 30, 0x00, 0xDB, 0xDA}),
       {{Sys("UWM_RDS_TIME_UPDATA")}},
       [&] { EXPECT_EQ(1356093000u, sys.GetValue(RdsTime)); }},
      {"audio item 7: 1970-01-01 00:00 is 0",
       SystemItem({7, 0, 0, 0x00, 0x9E, 0x8B}),
       {{Sys("UWM_RDS_TIME_UPDATA")}},
       [&] { EXPECT_EQ(0u, sys.GetValue(RdsTime)); }},
      {"audio item 7 cut short is ignored",
       SystemItem({7, 1, 2, 3, 4}),
       {},
       [&] { EXPECT_EQ(0u, sys.GetValue(RdsTime)); }},
      {"audio item 8 is no item", SystemItem({8, 1}), {}, nullptr},
      {"system snapshot",
       SystemSnapshot(),
       {},
       [&] {
         EXPECT_EQ(W(u"MCU-VERSION-000018"), sys.GetText(McuVersion));
         EXPECT_EQ(40u, sys.GetValue(Volume));
         // GetByte gives the raw byte, so a balance of -2 reads as FE and not as a negative
         // number.
         EXPECT_EQ(0xFE, sys.GetByte(Balance));
         EXPECT_EQ(3, sys.GetByte(Fader));
         EXPECT_EQ(0xFC, sys.GetByte(Bass));
         EXPECT_EQ(5, sys.GetByte(Middle));
         EXPECT_EQ(6, sys.GetByte(Treble));
         EXPECT_EQ(2u, sys.GetValue(EqPreset));
         EXPECT_EQ(1, sys.GetFlag(Loudness));
         EXPECT_EQ(9u, sys.GetValue(Subwoofer));
         EXPECT_EQ(33u, sys.GetValue(MixVolume));
         // Contrast, brightness and colour arrive in the system message but are kept in
         // VideoSettings.
         EXPECT_EQ(41u, video.GetValue(Contrast));
         EXPECT_EQ(42u, video.GetValue(Brightness));
         EXPECT_EQ(43u, video.GetValue(Colour));
         // The byte sent is 08, so only bit 3 is set, and the flag reads as 1 rather than 8.
         EXPECT_EQ(1, sys.GetFlag(SoftmuteHighcut));
         EXPECT_EQ(1, sys.GetFlag(CameraState));
         EXPECT_EQ(0x01020304u, sys.GetValue(McuTime));
         // not touched by the snapshot
         EXPECT_EQ(1, sys.GetFlag(Mute));
         // This and the values below were set by rows further up: mix active by value code 8, the
         // loudness centre by code 9, the page by audio item 6 and the light mode by audio item 5.
         // Changing one of those rows means changing this check too.
         EXPECT_EQ(1, sys.GetFlag(MixActive));
         EXPECT_EQ(1u, sys.GetValue(LoudnessCentre));
         EXPECT_EQ(5, sys.GetByte(ActivateMode));
         EXPECT_EQ(2u, video.GetValue(LightMode));
       }},

      // Keys, power, USB, EEPROM, audio-setting table.
      {"key 0", {0x03, 0xF0, 0}, {{Sys("UWM_KEY_MUTE")}}, nullptr},
      {"key 1", {0x03, 0xF0, 1}, {{Sys("UMW_KEY_VOL")}}, nullptr},
      {"key 2 posts the same message as key 1", {0x03, 0xF0, 2}, {{Sys("UMW_KEY_VOL")}}, nullptr},
      {"key 3", {0x03, 0xF0, 3}, {{Sys("UWM_KEY_MODE")}}, nullptr},
      {"key 4", {0x03, 0xF0, 4}, {{Sys("UWM_KEY_PUSHENC")}}, nullptr},
      {"key 5: nothing", {0x03, 0xF0, 5}, {}, nullptr},
      {"key 6", {0x03, 0xF0, 6}, {{Sys("UWM_KEY_PLAY")}}, nullptr},
      {"key 7", {0x03, 0xF0, 7}, {{Sys("UWM_KEY_STOP")}}, nullptr},
      {"key 8", {0x03, 0xF0, 8}, {{Sys("UWM_KEY_PRE")}}, nullptr},
      {"key 9", {0x03, 0xF0, 9}, {{Sys("UWM_KEY_NEXT")}}, nullptr},
      {"key 10: nothing", {0x03, 0xF0, 10}, {}, nullptr},
      {"key event of group 00 is ignored", {0x03, 0x00, 0}, {}, nullptr},
      {"power event of group 00 is ignored",
       {0x04, 0x00, 0},
       {},
       [&] { EXPECT_NE(6u, sys.GetValue(SystemPhase)); }},
      {"power down",
       {0x04, 0xF0, 0},
       {{Sys("UWM_SYS_POWER_DOWN")}},
       [&] { EXPECT_EQ(6u, sys.GetValue(SystemPhase)); }},
      {"power code 1: nothing",
       {0x04, 0xF0, 1},
       {},
       [&] { EXPECT_EQ(6u, sys.GetValue(SystemPhase)); }},
      {"power up",
       {0x04, 0xF0, 5},
       {{Sys("UWM_SYS_POWER_UP")}},
       [&] { EXPECT_EQ(0u, sys.GetValue(SystemPhase)); }},
      {"init step at phase 0 changes nothing",
       {0x06, 0x00},
       {},
       [&] { EXPECT_EQ(0u, sys.GetValue(SystemPhase)); }},
      {"init end at phase 0 only posts",
       {0x01, 0x00},
       {{Sys("UWM_SYS_INIT_END")}},
       [&] { EXPECT_EQ(0u, sys.GetValue(SystemPhase)); }},
      {"USB state 4", {0x09, 0x00, 1, 4}, {{Sys("UWM_SYS_USB"), 4}}, nullptr},
      {"USB first byte 0: nothing", {0x09, 0x00, 0, 4}, {}, nullptr},
      {"USB first byte 2: nothing", {0x09, 0x00, 2, 4}, {}, nullptr},
      {"EEPROM page 2",
       eeprom,
       {{Sys("UWM_SYS_EEPROM"), 2}},
       [&] {
         // EepromPage hands out a pointer into the store, so the lock is held for as long as the
         // bytes are read through it, as another thread may be decoding.
         platform::CriticalSectionGuard guard(SystemState::Lock());
         const uint8_t* base = sys.EepromPage(0);
         // Pages lie one after another, 32 bytes each, so page 2 starts at offset 2 * 32 = 64 from
         // page 0. Reading from the base checks that layout as well as the contents.
         for (int i = 0; i < 32; ++i) EXPECT_EQ(0xA0 + i, base[64 + i]) << i;
       }},
      {"EEPROM page 7",
       eeprom7,
       {{Sys("UWM_SYS_EEPROM"), 7}},
       [&] {
         platform::CriticalSectionGuard guard(SystemState::Lock());
         // The page's last byte shows that the copy ran to the end of the 32.
         EXPECT_EQ(0x77, sys.EepromPage(7)[31]);
       }},
      {"EEPROM page 13 is dropped", eeprom13, {}, nullptr},
      {"EEPROM page cut short is ignored",
       WithoutLastByte(eeprom),
       {},
       [&] {
         platform::CriticalSectionGuard guard(SystemState::Lock());
         EXPECT_EQ(0xA0 + 31, sys.EepromPage(2)[31]);
       }},
      {"audio-setting table",
       audio_table,
       {},
       [&] {
         // All 18 entries are compared, from 0 for the first to 51 for the last, because this
         // message posts nothing and only the store shows its effect.
         for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(i * 3, sys.GetAudioSetting(i)) << i;
       }},
      {"message 5 is ignored", {0x05, 0xF0, 1}, {}, nullptr},
      {"message 10 is ignored", {0x0A, 0xF0, 1}, {}, nullptr},
  };
}

}  // namespace tavik::test

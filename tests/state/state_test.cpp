// SPDX-License-Identifier: Apache-2.0
// The three slot stores: initial values, kinds and indexes outside the
// table, the read-only version text, the companion tables.
#include <gtest/gtest.h>

#include "load_state.h"
#include "state/radio_state.h"
#include "state/system_state.h"
#include "state/video_settings.h"

// Exercises the three process-wide slot stores through their accessors, writing under one kind or
// index and reading back under another. Stores answer a wrong kind or an unknown index with zero
// or empty text rather than an error, so the tests probe by value. They also write to shared
// singletons yet expect initial values, so each test relies on starting from freshly loaded state.
TAVIK_LOAD_STATE_BEFORE_EACH_TEST();

namespace tavik {
namespace {

TEST(SystemStateSlots, InitialValues) {
  SystemState& s = SystemState::Instance();
  EXPECT_EQ(0xFFFFu, s.GetClientWindow());
  EXPECT_EQ(nullptr, s.GetSender());
  EXPECT_EQ(15u, s.GetValue(Volume));
  EXPECT_EQ(15u, s.GetValue(MixVolume));
  EXPECT_EQ(0u, s.GetValue(SystemPhase));
  EXPECT_TRUE(s.GetText(McuVersion).empty());
  EXPECT_EQ(WideText(u"ORBEK_TAVIK_DLL_030"), s.GetText(DllVersion));
}

TEST(SystemStateSlots, EachIndexBelongsToOneKind) {
  SystemState& s = SystemState::Instance();
  EXPECT_EQ(0, s.GetByte(Volume));  // 12 is a number slot
  EXPECT_EQ(15u, s.GetValue(Volume));
  s.SetByte(99, Volume);  // ignored: wrong kind
  EXPECT_EQ(15u, s.GetValue(Volume));

  // A signed setting is kept as its low byte: -5 becomes 0xFFFFFFFB, of which 0xFB, or 251, is
  // stored. Reading it back as a flag still gives 0, because the slot's kind decides and not its
  // content.
  s.SetByte(static_cast<uint32_t>(-5), Bass);
  EXPECT_EQ(251, s.GetByte(Bass));
  EXPECT_EQ(0, s.GetFlag(Bass));

  s.SetFlag(7, CameraState);  // a flag keeps whatever byte it is given
  EXPECT_EQ(7, s.GetFlag(CameraState));

  // These indexes answer to no kind. The writes come first so that a zero afterwards proves they
  // were dropped, not merely that nothing had been set.
  for (uint32_t index : {0u, 1u, 2u, 20u, 32u, 35u, 1000u}) {
    SCOPED_TRACE(index);
    const auto slot = static_cast<SystemSlot>(index);
    s.SetValue(1, slot);
    s.SetByte(1, slot);
    s.SetFlag(1, slot);
    EXPECT_EQ(0u, s.GetValue(slot));
    EXPECT_EQ(0, s.GetByte(slot));
    EXPECT_EQ(0, s.GetFlag(slot));
    EXPECT_TRUE(s.GetText(slot).empty());
  }
}

TEST(SystemStateSlots, VersionTextIsReadOnlyAndMcuVersionIsWritable) {
  SystemState& s = SystemState::Instance();
  s.SetText(WideText(u"changed"), DllVersion);
  EXPECT_EQ(WideText(u"ORBEK_TAVIK_DLL_030"), s.GetText(DllVersion));
  s.SetText(WideText(u"MCU-1.2.3"), McuVersion);
  EXPECT_EQ(WideText(u"MCU-1.2.3"), s.GetText(McuVersion));
  s.SetText(WideText(u"x"), Volume);  // not a text slot
  EXPECT_EQ(15u, s.GetValue(Volume));
}

TEST(SystemStateTables, EepromPagesHaveFixedAddressesAndAudioEntriesStayInRange) {
  SystemState& s = SystemState::Instance();
  const uint8_t* page0 = s.EepromPage(0);
  // Pages lie back to back, 32 bytes each, so page 3 starts 96 bytes after page 0. Valid pages are
  // 0 to 12.
  EXPECT_EQ(page0 + 3 * 32, s.EepromPage(3));
  EXPECT_EQ(nullptr, s.EepromPage(13));
  uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  s.StoreEepromPage(12, bytes);
  EXPECT_EQ(32, s.EepromPage(12)[31]);
  s.StoreEepromPage(13, bytes);  // no such page: ignored
  EXPECT_EQ(page0, s.EepromPage(0));

  s.SetAudioSetting(17, 200);
  EXPECT_EQ(200, s.GetAudioSetting(17));
  s.SetAudioSetting(18, 9);
  EXPECT_EQ(0, s.GetAudioSetting(18));
  uint8_t table[18] = {};
  table[0] = 4;
  // Storing the table replaces all 18 entries, so the 200 written to entry 17 above goes back to
  // 0.
  s.StoreAudioSettings(table);
  EXPECT_EQ(4, s.GetAudioSetting(0));
  EXPECT_EQ(0, s.GetAudioSetting(17));
}

TEST(RadioStateSlots, InitialValuesAndKinds) {
  RadioState& r = RadioState::Instance();
  EXPECT_EQ(8750u, r.GetValue(Frequency));
  for (uint32_t n = 1; n <= 18; ++n) EXPECT_EQ(8750u, r.GetValue(PresetSlot(n))) << n;
  EXPECT_EQ(0, r.GetByte(Band));
  for (RadioSlot i : {StationLevel, StationIfc, StationUsn, StationWam})
    EXPECT_EQ(20, r.GetByte(i));
  EXPECT_EQ(0u, r.GetValue(PresetNumber));  // 32 is a byte slot
  // The presets fill consecutive indexes: Preset1 is 14 and Preset18 is 14 + 17 = 31, right below
  // the byte slot 32. Moving either end would break the numeric reads below.
  r.SetValue(9000, Preset1);
  r.SetValue(9100, Preset18);
  EXPECT_EQ(9000u, r.GetValue(static_cast<RadioSlot>(14)));
  EXPECT_EQ(9100u, r.GetValue(static_cast<RadioSlot>(31)));
  r.SetText(WideText(u"Radio text"), RadioText);
  r.SetText(WideText(u"PS NAME "), PsName);
  EXPECT_EQ(WideText(u"Radio text"), r.GetText(static_cast<RadioSlot>(42)));
  EXPECT_EQ(WideText(u"PS NAME "), r.GetText(static_cast<RadioSlot>(41)));
  EXPECT_TRUE(r.GetText(static_cast<RadioSlot>(40)).empty());
}

TEST(RadioStateTables, RadioValueTableAndAfList) {
  RadioState& r = RadioState::Instance();
  // One reported value fills entries 0 to 22 together; single writes are recorded just for 23 to
  // 33.
  r.StoreReportedRadioValue(9);
  for (uint32_t i = 0; i <= 22; ++i) EXPECT_EQ(9, r.GetRadioValue(i)) << i;
  r.SetRadioValue(25, 7);
  r.SetRadioValue(5, 1);   // below 23: not recorded
  r.SetRadioValue(34, 1);  // above 33: not recorded
  EXPECT_EQ(7, r.GetRadioValue(25));
  EXPECT_EQ(9, r.GetRadioValue(5));
  EXPECT_EQ(0, r.GetRadioValue(34));

  const uint8_t* af = r.AfListAddress();
  EXPECT_EQ(af, r.AfListAddress());
  uint8_t many[25];
  for (int i = 0; i < 25; ++i) many[i] = static_cast<uint8_t>(100 + i);
  // The list holds 20 entries with their count in byte 20. Of 25 given, the first 20 are kept, so
  // the last is 100 + 19 = 119.
  r.StoreAfList(many, 25);
  EXPECT_EQ(20, af[20]);
  EXPECT_EQ(119, af[19]);
  r.StoreAfList(many, 5);
  EXPECT_EQ(5, af[20]);
}

TEST(VideoSettingsSlots, InitialValuesAndRange) {
  VideoSettings& v = VideoSettings::Instance();
  EXPECT_EQ(30u, v.GetValue(Contrast));
  EXPECT_EQ(30u, v.GetValue(Brightness));
  EXPECT_EQ(30u, v.GetValue(Colour));
  EXPECT_EQ(0u, v.GetValue(LightMode));
  EXPECT_EQ(0u, v.GetValue(BacklightMode));
  v.SetValue(7, LightMode);
  EXPECT_EQ(7u, v.GetValue(static_cast<VideoSlot>(3)));
  EXPECT_EQ(0u, v.GetValue(static_cast<VideoSlot>(5)));
  // A write past the table is dropped, so the read still gives 0.
  v.SetValue(1, static_cast<VideoSlot>(11));
  EXPECT_EQ(0u, v.GetValue(static_cast<VideoSlot>(11)));
}

}  // namespace
}  // namespace tavik

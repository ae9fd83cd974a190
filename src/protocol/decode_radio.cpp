// SPDX-License-Identifier: Apache-2.0
// Decoding of the MCU's radio reports: the radio item update (items 0 to 42)
// with the search-end rule, and the radio state snapshot.
#include "protocol/inbound.h"
#include "protocol/notifications.h"
#include "state/radio_state.h"

namespace tavik {

namespace {

// The snapshot decoder reads no index above 55, so one check against this size covers every read
// it makes.
constexpr int kRadioSnapshotSize = 56;
constexpr int kPsNameLength = 8;

// The end notification for a search that has just returned to status 0.
void ApplySearchEndRule(uint8_t status) {
  // Only a status of 0 posts, and the state seen just before it picks the message. Statuses 1, 3,
  // 0 therefore post UWM_RADIO_AMS_END alone, and a second 0 posts nothing because the stored
  // state is then already 0.
  if (status == 0) {
    switch (g_last_search_state) {
      case 1:
      case 2:
        PostNotification(UWM_RADIO_AUTOSEARCH_END, 0, 0);
        break;
      case 3:
        PostNotification(UWM_RADIO_AMS_END, 0, 0);
        break;
      case 7:
        PostNotification(UWM_RADIO_PTY_SEARCH_END, 0, 0);
        break;
      default:
        break;
    }
  }
  // Stored for non-zero statuses too, and only after the switch, which needs the previous value.
  g_last_search_state = status;
}

// Items whose whole effect is one flag or byte slot from P[1], and the
// notification they post (0 for none).
struct SimpleItem {
  uint8_t item;
  RadioSlot slot;
  bool is_flag;
  // Points at the id variable, so its value is read when posting, not when the table is built.
  const uint32_t* notification;
};

// Looked up before the preset range and the switch in DecodeRadioItem, so an item listed here
// never reaches a case there.
const SimpleItem kSimpleItems[] = {
    {2, Band, false, &UWM_RADIO_BAND},
    {3, StereoIndicator, false, &UWM_RADIO_STEREO_UPDATE},
    {5, LocSwitch, true, &UWM_RADIO_LODX_MOD},
    {7, Pty, false, &UWM_RADIO_NEW_PTY},
    {9, ManualMode, true, nullptr},
    {10, NoPty, true, nullptr},
    {11, StereoSwitch, true, nullptr},
    {12, TaSwitch, true, &UWM_RADIO_TA_UPDATE},
    {13, AfSwitch, true, &UWM_RADIO_AF_UPDATE},
    {14, EonSwitch, true, &UWM_RADIO_EON_UPDATE},
    {15, RegSwitch, true, nullptr},
    {16, TaActive, true, &UWM_RADIO_TA_UPDATE},
    {35, PtySearchType, false, nullptr},
    {36, TpStation, true, &UWM_RADIO_TP_UPDATE},
    {37, EonPresent, true, nullptr},
    {38, TaFlicker, false, nullptr},
    {39, AfFlicker, false, nullptr},
};

const SimpleItem* FindSimpleItem(uint8_t item) {
  for (const SimpleItem& s : kSimpleItems)
    if (s.item == item) return &s;
  return nullptr;
}

}  // namespace

// Tries the simple table, then the preset range, then the switch. A frame too short for its item
// is dropped before anything is stored or posted.
void DecodeRadioItem(const uint8_t* frame, const Stores& stores) {
  const Payload p(frame);
  if (!p.Has(1)) return;
  RadioState& radio = stores.radio;
  const uint8_t item = p[0];

  if (const SimpleItem* s = FindSimpleItem(item)) {
    if (!p.Has(2)) return;
    if (s->is_flag)
      radio.SetFlag(p.Flag(1), s->slot);
    else
      radio.SetByte(p[1], s->slot);
    // Posted after the store, so that a receiver reading the state on this message finds the new
    // value.
    if (s->notification != nullptr) PostNotification(*s->notification, 0, 0);
    return;
  }

  if (item >= 17 && item <= 34) {  // one preset: item 17 is preset 1
    if (!p.Has(3)) return;
    // Item 17 gives slot number 1 and item 34 gives 18; the bytes 0x03 0xE8 store 1000.
    radio.SetValue(p.WordHighFirst(1), PresetSlot(item - 16u));
    PostNotification(UWM_RADIO_PREFREQ_UPDATE, 0, 0);
    return;
  }

  switch (item) {
    case 0:
      if (!p.Has(4)) return;
      radio.SetByte(p[1], PresetNumber);
      radio.SetValue(p.WordHighFirst(2), Frequency);
      PostNotification(UWM_RADIO_NEW_FREQ, 0, 0);
      return;
    case 1:
      if (!p.Has(2)) return;
      radio.SetByte(p[1], SearchStatus);
      // Only this item runs the search-end rule; the snapshot sets SearchStatus without posting or
      // touching g_last_search_state.
      ApplySearchEndRule(p[1]);
      return;
    case 4:
      // One word per preset follows the item byte: preset 1 at offset 1, preset 2 at offset 3. A
      // frame that lacks some of them changes no preset.
      if (!p.Has(1 + 2 * RadioState::kPresetCount)) return;
      for (uint32_t i = 0; i < RadioState::kPresetCount; ++i)
        radio.SetValue(p.WordHighFirst(1 + 2 * i), PresetSlot(i + 1));
      PostNotification(UWM_RADIO_PREFREQ_UPDATE, 0, 0);
      return;
    case 6:
      if (!p.Has(1 + kPsNameLength)) return;
      radio.SetText(BytesToText(p.At(1), kPsNameLength), PsName);
      PostNotification(UWM_RADIO_NEW_PS, 0, 0);
      return;
    case 8:  // the text runs to the end of the frame
      // The one-byte check at the top keeps Size() - 1 from going below zero; a frame with just
      // the item byte gives length 0.
      radio.SetText(BytesToText(p.At(1), p.Size() - 1), RadioText);
      PostNotification(UWM_RADIO_RT_UPDATE, 0, 0);
      return;
    case 40:
      if (!p.Has(5)) return;
      radio.SetByte(p[1], StationLevel);
      radio.SetByte(p[2], StationIfc);
      radio.SetByte(p[3], StationUsn);
      radio.SetByte(p[4], StationWam);
      PostNotification(UWM_RADIO_LOC_SEN, 0, 0);
      return;
    case 41:
      if (!p.Has(2)) return;
      radio.StoreReportedRadioValue(p[1]);
      PostNotification(UWM_RADIO_IC_MSG, 0, 0);
      return;
    case 42:  // as many AF bytes as the frame carries; the store keeps 20 at most
      radio.StoreAfList(p.At(1), p.Size() - 1);
      PostNotification(UWM_RADIO_AF_FREQ, 0, 0);
      return;
    default:
      return;  // 43 to 255 are not items
  }
}

// Refreshes the radio state in one pass and posts no notifications. Its words are low byte first,
// unlike those of the item updates, so the two layouts can't share offsets or word readers.
void DecodeRadioSnapshot(const uint8_t* frame, const Stores& stores) {
  const Payload p(frame);
  if (!p.Has(kRadioSnapshotSize)) return;
  RadioState& radio = stores.radio;
  radio.SetByte(p[39], SearchStatus);
  radio.SetValue(p.WordLowFirst(0), Frequency);
  radio.SetByte(p[40], Band);
  radio.SetByte(p[38], PresetNumber);
  radio.SetByte(p[53], StereoIndicator);
  for (uint32_t i = 0; i < RadioState::kPresetCount; ++i)
    radio.SetValue(p.WordLowFirst(2 + 2 * i), PresetSlot(i + 1));
  const uint8_t switches = p[54];
  radio.SetFlag(switches & 0x01, LocSwitch);
  radio.SetByte(p[49], Pty);
  radio.SetByte(p[50], PtySearchType);
  // Listed in wire order: bit n of the switches byte goes to entry n - 1, since bit 0 was
  // LocSwitch. A byte of 0x18 sets StereoSwitch (bit 3) and TaSwitch (bit 4) and clears the
  // others.
  const RadioSlot switch_slots[] = {ManualMode, NoPty,     StereoSwitch, TaSwitch,
                                    AfSwitch,   EonSwitch, RegSwitch};
  for (int bit = 1; bit <= 7; ++bit) radio.SetFlag((switches >> bit) & 1, switch_slots[bit - 1]);
  // Three flags in the low bits; 0x05 means TaActive and EonPresent without TpStation. The higher
  // bits are ignored.
  const uint8_t status = p[55];
  radio.SetFlag(status & 0x01, TaActive);
  radio.SetFlag((status >> 1) & 1, TpStation);
  radio.SetFlag((status >> 2) & 1, EonPresent);
  radio.SetByte(p[51], TaFlicker);
  radio.SetByte(p[52], AfFlicker);
  radio.SetText(BytesToText(p.At(41), kPsNameLength), PsName);
}

}  // namespace tavik

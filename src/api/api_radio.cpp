// SPDX-License-Identifier: Apache-2.0
// The radio and RDS exports: band, frequency, searches, presets, stereo,
// sensitivity, PTY/TA/AF, the RDS texts, the parameter table and the signal
// readings.
#include <cstdint>

#include "api/api_helpers.h"
#include "platform/window_messages.h"
#include "protocol/notifications.h"
#include "protocol/outbound.h"
#include "state/radio_state.h"
#include "state/wide_text.h"
#include "tavik.h"

namespace tavik {
namespace {

RadioState& Radio() { return RadioState::Instance(); }

// The preset number of an 8-bit argument, or 0 when it is not 1..18.
uint32_t PresetArgument(uint32_t n) {
  const uint32_t p = Low8(n);
  return p >= 1 && p <= RadioState::kPresetCount ? p : 0;
}

// True when the frequency lies within the band's range; bands other than
// 0..2 have no range and accept any frequency.
bool FrequencyFitsBand(uint32_t band, uint32_t f) {
  switch (band) {
    case 0:
      return f >= 6500 && f <= 7400;
    case 1:
      return f >= 8750 && f <= 10800;
    case 2:
      return f >= 522 && f <= 1620;
    default:
      return true;
  }
}

// Settings of the radio group (kind 0x85, group 0x00).
enum RadioSetting : uint32_t {
  kSettingPty = 0,          // sub: programme type code
  kSettingAf = 1,           // sub: on/off
  kSettingTa = 2,           // sub: on/off
  kSettingBand = 5,         // sub: band
  kSettingFrequency = 6,    // sub, value: frequency high and low byte
  kSettingSearchLevel = 7,  // sub: sensitivity
  kSettingStereo = 8,       // sub: stereo mode
};

// Commands of the radio group (kind 0x82, group 0x00).
enum RadioCommand : uint32_t {
  kCommandSearchDown = 0,
  kCommandSearchUp = 1,
  kCommandAms = 3,
  kCommandScan = 4,
  kCommandRecallPreset0 = 4,  // + preset 1..18
  kCommandStorePreset0 = 22,  // + preset 1..18
  kCommandPtySearch = 42,
  kCommandStepDown = 50,
  kCommandStepUp = 51,
};

// The radio parameter table: settings command 8, sub the index; a request
// for an index is the same command with sub 30 and the index as value.
constexpr uint32_t kSettingRadioValue = 8;
constexpr uint32_t kSubCallRadioValue = 30;

// The radio parameters from this index on are kept by the library itself.
constexpr uint32_t kFirstLocalRadioValue = 23;

char16_t g_ps_text[WideText::kCapacity + 1];
char16_t g_radio_text[WideText::kCapacity + 1];

}  // namespace
}  // namespace tavik

using tavik::kGroupRadio;
using tavik::kGroupSettings;

extern "C" {

TAVIK_API int32_t Radio_SetBand(uint32_t band) {
  const uint32_t b = tavik::Low8(band);
  if (b > 2) return 0;
  const tavik::Sent sent = tavik::SendSetting(kGroupRadio, tavik::kSettingBand, b, 0);
  tavik::Radio().SetByte(b, tavik::Band);
  return tavik::Status(sent);
}

TAVIK_API uint32_t Radio_GetCurrentBand(void) { return tavik::Radio().GetByte(tavik::Band); }

TAVIK_API int32_t Radio_SetFreq(uint32_t frequency) {
  if (!tavik::FrequencyFitsBand(Radio_GetCurrentBand(), frequency)) return 0;
  return tavik::Status(
      tavik::SendSetting(kGroupRadio, tavik::kSettingFrequency, frequency >> 8, frequency));
}

TAVIK_API uint32_t Radio_GetCurrentFreq(void) { return tavik::Radio().GetValue(tavik::Frequency); }

TAVIK_API int32_t Radio_AutoSearch(uint32_t direction) {
  return tavik::Status(tavik::SendCommand(kGroupRadio, tavik::Low8(direction) == 0
                                                           ? tavik::kCommandSearchDown
                                                           : tavik::kCommandSearchUp));
}

TAVIK_API int32_t Radio_ManSearch(uint32_t direction) {
  return tavik::Status(tavik::SendCommand(
      kGroupRadio, tavik::Low8(direction) == 0 ? tavik::kCommandStepDown : tavik::kCommandStepUp));
}

TAVIK_API int32_t Radio_AMS(void) {
  return tavik::Status(tavik::SendCommand(kGroupRadio, tavik::kCommandAms));
}

TAVIK_API int32_t Radio_SCAN(void) {
  return tavik::Status(tavik::SendCommand(kGroupRadio, tavik::kCommandScan));
}

TAVIK_API int32_t Radio_SetSearchLevel(int32_t level) {
  if (level > 1) return 0;
  return tavik::Status(
      tavik::SendSetting(kGroupRadio, tavik::kSettingSearchLevel, static_cast<uint32_t>(level), 0));
}

TAVIK_API uint32_t Radio_GetSearchLevel(void) { return tavik::Radio().GetFlag(tavik::LocSwitch); }

TAVIK_API int32_t Radio_SetStereoStatus(uint32_t stereo) {
  return tavik::Status(tavik::SendSetting(kGroupRadio, tavik::kSettingStereo, stereo, 0));
}

TAVIK_API uint32_t Radio_GetStereoStatus(void) {
  return tavik::Radio().GetFlag(tavik::StereoSwitch);
}

TAVIK_API uint32_t Radio_GetStereoMsg(void) {
  return tavik::Radio().GetByte(tavik::StereoIndicator);
}

TAVIK_API int32_t radio_RecallPreset(uint32_t n) {
  const uint32_t p = tavik::PresetArgument(n);
  if (p == 0) return 0;
  const tavik::Sent sent = tavik::SendCommand(kGroupRadio, tavik::kCommandRecallPreset0 + p);
  tavik::Radio().SetByte(p, tavik::PresetNumber);
  return tavik::Status(sent);
}

TAVIK_API int32_t Radio_StorePreset(uint32_t n) {
  const uint32_t p = tavik::PresetArgument(n);
  if (p == 0) return 0;
  return tavik::Status(tavik::SendCommand(kGroupRadio, tavik::kCommandStorePreset0 + p));
}

TAVIK_API uint32_t Radio_GetPresetNum(void) { return tavik::Radio().GetByte(tavik::PresetNumber); }

TAVIK_API uint32_t Radio_GetPresetFreq(uint32_t n) {
  const uint32_t p = tavik::PresetArgument(n);
  if (p == 0) return 0;
  return tavik::Radio().GetValue(tavik::PresetSlot(p));
}

TAVIK_API const tavik_char16* Rds_GetPSdata(void) {
  return tavik::CopyTextSlot(tavik::Radio(), tavik::g_ps_text, tavik::PsName);
}

TAVIK_API const tavik_char16* Rds_GetRTStatus(void) {
  return tavik::CopyTextSlot(tavik::Radio(), tavik::g_radio_text, tavik::RadioText);
}

TAVIK_API int32_t Rds_SetPTYSwitch(uint32_t code) {
  const tavik::Sent sent = tavik::SendSetting(kGroupRadio, tavik::kSettingPty, code, 0);
  tavik::Radio().SetByte(tavik::Low8(code), tavik::Pty);
  return tavik::Status(sent);
}

TAVIK_API int32_t Rds_StartPTYSearch(uint32_t code) {
  const tavik::Sent type = tavik::SendSetting(kGroupRadio, tavik::kSettingPty, code, 0);
  tavik::Radio().SetByte(tavik::Low8(code), tavik::PtySearchType);
  const tavik::Sent start = tavik::SendCommand(kGroupRadio, tavik::kCommandPtySearch);
  return tavik::Status(type, start);
}

TAVIK_API uint32_t Rds_GetPTYMsg(void) { return tavik::Radio().GetByte(tavik::Pty); }

TAVIK_API uint32_t Rds_GetPTYState(void) { return tavik::Radio().GetFlag(tavik::NoPty); }

TAVIK_API int32_t Rds_SetTASwitch(uint32_t on) {
  const tavik::Sent sent = tavik::SendSetting(kGroupRadio, tavik::kSettingTa, on, 0);
  tavik::Radio().SetFlag(tavik::Low8(on) != 0 ? 1 : 0, tavik::TaSwitch);
  return tavik::Status(sent);
}

TAVIK_API uint32_t Rds_GetTAStatus(void) { return tavik::Radio().GetFlag(tavik::TaSwitch); }

TAVIK_API uint32_t Rds_GetTAmsg(void) { return tavik::Radio().GetFlag(tavik::TaActive); }

TAVIK_API uint32_t Rds_GetTPStatus(void) { return tavik::Radio().GetFlag(tavik::TpStation); }

TAVIK_API int32_t Rds_SetAFMsg(uint32_t on) {
  const tavik::Sent sent = tavik::SendSetting(kGroupRadio, tavik::kSettingAf, on, 0);
  tavik::Radio().SetFlag(tavik::Low8(on) != 0 ? 1 : 0, tavik::AfSwitch);
  return tavik::Status(sent);
}

TAVIK_API uint32_t Rds_GetAFStatus(void) { return tavik::Radio().GetFlag(tavik::AfSwitch); }

TAVIK_API uint32_t Rds_GetEONStatus(void) { return tavik::Radio().GetFlag(tavik::EonPresent); }

TAVIK_API const uint8_t* API_RadioAFFreq(void) { return tavik::Radio().AfListAddress(); }

TAVIK_API int32_t API_SetRadioValue(uint32_t index, uint32_t value) {
  const uint32_t i = tavik::Low8(index);
  const tavik::Sent sent = tavik::SendSetting(kGroupSettings, tavik::kSettingRadioValue, i, value);
  // RadioState records 23..33 and ignores the indexes above its table.
  if (i >= tavik::kFirstLocalRadioValue) tavik::Radio().SetRadioValue(i, tavik::Low8(value));
  return tavik::Status(sent);
}

TAVIK_API uint32_t API_GetRadioValue(uint32_t index) {
  return tavik::Radio().GetRadioValue(tavik::Low8(index));
}

TAVIK_API int32_t API_CallRadioValue(uint32_t index) {
  const uint32_t i = tavik::Low8(index);
  if (i < tavik::kFirstLocalRadioValue) {
    return tavik::Status(tavik::SendSetting(kGroupSettings, tavik::kSettingRadioValue,
                                            tavik::kSubCallRadioValue, i));
  } else {
    // The library holds these values itself: the answer is there at once, and
    // it goes to every window, not only the client window.
    tavik::platform::PostWindowMessage(tavik::platform::kBroadcastWindow, tavik::UWM_RADIO_IC_MSG,
                                       0, 0);
  }
  return 1;
}

TAVIK_API uint32_t API_RadioStationLevel(void) {
  return tavik::Radio().GetByte(tavik::StationLevel);
}

TAVIK_API uint32_t API_RadioStationIfc(void) { return tavik::Radio().GetByte(tavik::StationIfc); }

TAVIK_API uint32_t API_RadioStationUsn(void) { return tavik::Radio().GetByte(tavik::StationUsn); }

TAVIK_API uint32_t API_RadioStationWam(void) { return tavik::Radio().GetByte(tavik::StationWam); }

}  // extern "C"

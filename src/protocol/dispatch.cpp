// SPDX-License-Identifier: Apache-2.0
// DispatchFrame and the system-side messages that need no table: end and
// step of initialisation, power events, USB state, key events, the
// audio-setting table and EEPROM pages.
#include "bus/bus_sender.h"
#include "platform/diagnostics.h"
#include "protocol/inbound.h"
#include "protocol/notifications.h"
#include "state/system_state.h"

namespace tavik {

// Turns one received frame into store updates and notifications: DispatchFrame picks a decoder by
// message id, and DispatchToProcessStores is the same entry bound to the process's stores.
// Decoders that read message bytes check the frame's length first, so a short frame is dropped
// before it changes a store. Where a decoder both stores and posts, it stores first, so a client
// reacting to the notification finds the new value. The system phase links separate calls: an init
// step must have moved it on before the end of initialisation can complete it.
uint8_t g_last_search_state = 0;

WideText BytesToText(const uint8_t* bytes, uint32_t count) {
  WideText text;
  // The bytes are unsigned, so 0xE9 becomes 0x00E9 and is not sign-extended to 0xFFE9.
  for (uint32_t i = 0; i < count; ++i) text.push_back(static_cast<char16_t>(bytes[i]));
  return text;
}

void DispatchToProcessStores(const uint8_t* frame, void* /*context*/) {
  DispatchFrame(frame, Stores::Process());
}

void DispatchFrame(const uint8_t* frame, const Stores& stores) {
  const int length = frame[0];
  if (length < 1) return;  // no message id: the "id" would be the checksum
  const uint8_t id = frame[1];
  const bool has_group = length >= 2;  // otherwise position 2 holds the checksum
  // Reading this at length 1 stays inside the frame but yields the checksum, so each use below
  // depends on has_group.
  const uint8_t group = frame[2];
  switch (id) {
    case kMsgStateSnapshot:
      if (!has_group) return;
      if (group == kInboundGroupRadio) DecodeRadioSnapshot(frame, stores);
      if (group == kInboundGroupSystem) DecodeSystemSnapshot(frame, stores);
      return;
    case kMsgInitEnd:
      DecodeEndOfInit(frame, stores);
      return;
    case kMsgItemUpdate:
      if (!has_group) return;
      if (group == kInboundGroupRadio) DecodeRadioItem(frame, stores);
      if (group == kInboundGroupSystem) DecodeSystemItem(frame, stores);
      return;
    case kMsgKeyEvent:
      DecodeKeyEvent(frame, stores);
      return;
    case kMsgPowerEvent:
      if (has_group && group == kInboundGroupSystem) DecodePowerEvent(frame, stores);
      return;
    case kMsgInitStep: {
      SystemState& system = stores.system;
      // Only the waiting phase moves on; a repeated init step cannot pull an initialised system
      // back.
      if (system.GetValue(SystemPhase) == kPhaseAwaitingInit)
        system.SetValue(kPhaseInitialising, SystemPhase);
      return;
    }
    case kMsgAudioSettingTable:
      DecodeAudioSettingTable(frame, stores);
      return;
    case kMsgEepromPage:
      // Position 2 carries the page number here, not a group.
      if (has_group) DecodeEepromPage(frame, stores);
      return;
    case kMsgUsbState:
      DecodeUsbState(frame, stores);
      return;
    default:
      return;  // 5 and 10 to 255 have no decoder
  }
}

void DecodeEndOfInit(const uint8_t* /*frame*/, const Stores& stores) {
  SystemState& system = stores.system;
  if (system.GetValue(SystemPhase) == kPhaseInitialising) {
    // The box holds this thread until it is closed; this frame's
    // acknowledgement must not wait for that.
    if (rmtBusSender* sender = system.GetSender()) sender->OnReceiverWaits();
    platform::MessageBox(u"command is INIT END--2");
    system.SetValue(kPhaseInitialised, SystemPhase);
  }
  PostNotification(UWM_SYS_INIT_END, 0, 0);
}

void DecodePowerEvent(const uint8_t* frame, const Stores& stores) {
  const Payload p(frame);
  if (!p.Has(1)) return;
  if (p[0] == 0) {
    stores.system.SetValue(kPhasePoweredDown, SystemPhase);
    PostNotification(UWM_SYS_POWER_DOWN, 0, 0);
  } else if (p[0] == 5) {
    stores.system.SetValue(kPhaseStart, SystemPhase);
    PostNotification(UWM_SYS_POWER_UP, 0, 0);
  }
}

void DecodeUsbState(const uint8_t* frame, const Stores& /*stores*/) {
  const Payload p(frame);
  // The tests run left to right, so each byte is known to be present before it is read.
  if (!p.Has(1) || p[0] != 1 || !p.Has(2)) return;
  PostNotification(UWM_SYS_USB, p[1], 0);
}

void DecodeKeyEvent(const uint8_t* frame, const Stores& /*stores*/) {
  const Payload p(frame);
  // DispatchFrame does not check the group for key events, so it is done here; the length test
  // comes first because a checksum could equal the group value.
  if (frame[0] < 2 || frame[2] != kInboundGroupSystem || !p.Has(1)) return;
  uint32_t message = 0;
  switch (p[0]) {
    case 0:
      message = UWM_KEY_MUTE;
      break;
    case 1:
    case 2:
      message = UMW_KEY_VOL;
      break;  // both volume keys give the same message
    case 3:
      message = UWM_KEY_MODE;
      break;
    case 4:
      message = UWM_KEY_PUSHENC;
      break;
    case 6:
      message = UWM_KEY_PLAY;
      break;
    case 7:
      message = UWM_KEY_STOP;
      break;
    case 8:
      message = UWM_KEY_PRE;
      break;
    case 9:
      message = UWM_KEY_NEXT;
      break;
    default:
      return;  // 5 and 10 to 255 post nothing
  }
  PostNotification(message, 0, 0);
}

void DecodeAudioSettingTable(const uint8_t* frame, const Stores& stores) {
  const Payload p(frame);
  // StoreAudioSettings copies the full count without knowing the frame's length, so a shorter
  // payload must stop here.
  if (!p.Has(SystemState::kAudioSettingCount)) return;
  stores.system.StoreAudioSettings(p.At(0));
}

void DecodeEepromPage(const uint8_t* frame, const Stores& stores) {
  const Payload p(frame);
  const uint8_t page = frame[2];
  // StoreEepromPage ignores a bad page by itself, but returning here also prevents the
  // notification.
  if (page >= SystemState::kEepromPageCount) return;  // no such page in the mirror
  if (!p.Has(SystemState::kEepromPageSize)) return;
  stores.system.StoreEepromPage(page, p.At(0));
  PostNotification(UWM_SYS_EEPROM, page, 0);
}

}  // namespace tavik

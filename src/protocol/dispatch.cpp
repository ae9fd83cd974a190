// DispatchFrame and the system-side messages that need no table: end and
// step of initialisation, power events, USB state, key events, the
// audio-setting table and EEPROM pages.
#include "bus/bus_receiver.h"
#include "platform/diagnostics.h"
#include "protocol/inbound.h"
#include "protocol/notifications.h"
#include "state/system_state.h"

namespace tavik {

uint8_t g_last_search_state = 0;

WideText BytesToText(const uint8_t* bytes, uint32_t count) {
  WideText text;
  for (uint32_t i = 0; i < count; ++i) text.push_back(static_cast<char16_t>(bytes[i]));
  return text;
}

int rmtBusReceiver::PayloadSize() const { return Payload(m_rx_frame).Size(); }

void rmtBusReceiver::DispatchFrame() {
  const int length = m_rx_frame[0];
  if (length < 1) return;  // no message id: the "id" would be the checksum
  const uint8_t id = m_rx_frame[1];
  const bool has_group = length >= 2;  // otherwise position 2 holds the checksum
  const uint8_t group = m_rx_frame[2];
  switch (id) {
    case kMsgStateSnapshot:
      if (!has_group) return;
      if (group == kInboundGroupRadio) DecodeRadioSnapshot();
      if (group == kInboundGroupSystem) DecodeSystemSnapshot();
      return;
    case kMsgInitEnd:
      DecodeEndOfInit();
      return;
    case kMsgItemUpdate:
      if (!has_group) return;
      if (group == kInboundGroupRadio) DecodeRadioItem();
      if (group == kInboundGroupSystem) DecodeSystemItem();
      return;
    case kMsgKeyEvent:
      DecodeKeyEvent();
      return;
    case kMsgPowerEvent:
      if (has_group && group == kInboundGroupSystem) DecodePowerEvent();
      return;
    case kMsgInitStep: {
      SystemState& system = SystemState::Instance();
      if (system.GetValue(SystemPhase) == kPhaseAwaitingInit)
        system.SetValue(kPhaseInitialising, SystemPhase);
      return;
    }
    case kMsgAudioSettingTable:
      DecodeAudioSettingTable();
      return;
    case kMsgEepromPage:
      if (has_group) DecodeEepromPage();
      return;
    case kMsgUsbState:
      DecodeUsbState();
      return;
    default:
      return;  // 5 and 10 to 255 have no decoder
  }
}

void rmtBusReceiver::DecodeEndOfInit() {
  SystemState& system = SystemState::Instance();
  if (system.GetValue(SystemPhase) == kPhaseInitialising) {
    platform::MessageBox(u"command is INIT END--2");
    system.SetValue(kPhaseInitialised, SystemPhase);
  }
  PostNotification(UWM_SYS_INIT_END, 0, 0);
}

void rmtBusReceiver::DecodePowerEvent() {
  const Payload p(m_rx_frame);
  if (!p.Has(1)) return;
  if (p[0] == 0) {
    SystemState::Instance().SetValue(kPhasePoweredDown, SystemPhase);
    PostNotification(UWM_SYS_POWER_DOWN, 0, 0);
  } else if (p[0] == 5) {
    SystemState::Instance().SetValue(kPhaseStart, SystemPhase);
    PostNotification(UWM_SYS_POWER_UP, 0, 0);
  }
}

void rmtBusReceiver::DecodeUsbState() {
  const Payload p(m_rx_frame);
  if (!p.Has(1) || p[0] != 1 || !p.Has(2)) return;
  PostNotification(UWM_SYS_USB, p[1], 0);
}

void rmtBusReceiver::DecodeKeyEvent() {
  const Payload p(m_rx_frame);
  if (m_rx_frame[0] < 2 || m_rx_frame[2] != kInboundGroupSystem || !p.Has(1)) return;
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

void rmtBusReceiver::DecodeAudioSettingTable() {
  const Payload p(m_rx_frame);
  if (!p.Has(SystemState::kAudioSettingCount)) return;
  SystemState::Instance().StoreAudioSettings(p.At(0));
}

void rmtBusReceiver::DecodeEepromPage() {
  const Payload p(m_rx_frame);
  const uint8_t page = m_rx_frame[2];
  if (page >= SystemState::kEepromPageCount) return;  // no such page in the mirror
  if (!p.Has(SystemState::kEepromPageSize)) return;
  SystemState::Instance().StoreEepromPage(page, p.At(0));
  PostNotification(UWM_SYS_EEPROM, page, 0);
}

}  // namespace tavik

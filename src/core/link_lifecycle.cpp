// SPDX-License-Identifier: Apache-2.0
// The start and stop of the link across the layers: the settings load and
// save, the restart notice, the sender's registration with SystemState and
// the receiver's frames going to the protocol's dispatcher. The bus itself
// (port, threads, their order) is rmtBusManager's in src/bus/.
#include "bus/bus_manager.h"
#include "persistence/settings.h"
#include "platform/link_diagnostics.h"
#include "platform/sync.h"
#include "protocol/dispatch.h"
#include "protocol/outbound.h"
#include "state/system_state.h"
#include "wire/trace_words.h"

namespace tavik {

namespace {

constexpr uint8_t kCommandHostRestarted = 0x21;

void RegisterSender(rmtBusSender* sender) { SystemState::Instance().SetSender(sender); }

// Withdraws the registration of a sender about to be deleted; no later
// caller may reach it, and while none is registered the builders drop
// their messages.
void WithdrawSender(rmtBusSender* sender) {
  if (SystemState::Instance().GetSender() == sender) SystemState::Instance().SetSender(nullptr);
}

BusHooks LinkHooks() {
  BusHooks hooks;
  hooks.sender_started = RegisterSender;
  hooks.sender_stopping = WithdrawSender;
  hooks.frame_sink = DispatchToProcessStores;
  return hooks;
}

}  // namespace

int rmtBusManager::Init() {
  LoadSettings();
  if (m_init_flag != 0) {
    // A repeated start re-arms the wait for the MCU's initialisation, which
    // the notice asks the MCU to report again: armed before the notice goes,
    // so that an early report is not missed. A notice the full queue refuses
    // brings no report, so the phase goes back to what it was (unless a
    // report has moved it meanwhile).
    SystemState& system = SystemState::Instance();
    uint32_t before;
    {
      platform::CriticalSectionGuard guard(SystemState::Lock());
      before = system.GetValue(SystemPhase);
      system.SetValue(kPhaseAwaitingInit, SystemPhase);
    }
    if (SendCommand(kGroupSystem, kCommandHostRestarted) == Sent::kQueueFull) {
      platform::CriticalSectionGuard guard(SystemState::Lock());
      if (system.GetValue(SystemPhase) == kPhaseAwaitingInit) system.SetValue(before, SystemPhase);
    }
    return 0;
  }
  m_init_flag = 1;
  // Wait for the MCU's initialisation report (step, then end); armed before
  // the receiver runs so that an early report is not missed.
  SystemState::Instance().SetValue(kPhaseAwaitingInit, SystemPhase);
  platform::ResetLink();                                // a start counts from zero
  platform::SetWireDescriber(&wire::TraceDescriber());  // the words of the wire trace
  if (!Start(LinkHooks())) {
    m_init_flag = 0;
    return 0;
  }
  return 1;
}

int rmtBusManager::Uninit() {
  SaveSettings();
  if (m_init_flag != 1) return 0;
  m_init_flag = 0;
  StopAll();
  return 1;
}

}  // namespace tavik

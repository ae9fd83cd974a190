// rmtBusManager: start and stop of the link in their fixed order.
#include "bus/bus_manager.h"

#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "bus/serial_port.h"
#include "persistence/settings.h"
#include "platform/link_diagnostics.h"
#include "protocol/outbound.h"
#include "state/system_state.h"
#include "wire/trace_words.h"

namespace tavik {

namespace {
constexpr int kBusThreadPriority = platform::kPriorityHighest;  // two levels above normal
constexpr uint8_t kCommandHostRestarted = 0x21;
constexpr uint32_t kPhaseAwaitingInit = 1;

// Constructed when the library is loaded, destroyed when it is unloaded.
rmtBusManager g_bus_manager;
}  // namespace

rmtBusManager& rmtBusManager::Instance() { return g_bus_manager; }

rmtBusManager::rmtBusManager() = default;

rmtBusManager::~rmtBusManager() { StopAll(); }

template <class Thread>
void rmtBusManager::StopThread(Thread*& thread) {
  if (thread == nullptr) return;
  thread->PostQuitMessage();
  thread->WaitForEnd();
  delete thread;
  thread = nullptr;
}

void rmtBusManager::StopAll() {
  StopThread(m_receiver);  // the receiver calls into the sender: it ends first
  if (m_sender != nullptr && SystemState::Instance().GetSender() == m_sender)
    SystemState::Instance().SetSender(nullptr);
  StopThread(m_sender);
  delete m_serial_port;
  m_serial_port = nullptr;
}

int rmtBusManager::Init() {
  LoadSettings();
  if (m_init_flag != 0) {
    // A repeated start re-arms the wait for the MCU's initialisation, which
    // the notice asks the MCU to report again.
    SystemState::Instance().SetValue(kPhaseAwaitingInit, SystemPhase);
    SendCommand(kGroupSystem, kCommandHostRestarted);
    return 0;
  }
  m_init_flag = 1;
  // Wait for the MCU's initialisation report (step, then end); armed before
  // the receiver runs so that an early report is not missed.
  SystemState::Instance().SetValue(kPhaseAwaitingInit, SystemPhase);
  platform::ResetLink();  // a start counts from zero
  platform::SetWireDescriber(&wire::TraceDescriber());
  m_serial_port = new rmtSerialPort();
  // Start-up goes on whether or not the device opened: a closed port reads
  // nothing and writes nothing.
  m_serial_port->Open(m_port_name.data(), m_baud_rate, m_byte_size, m_stop_bits, m_parity);

  m_sender = platform::BeginThread<rmtBusSender>(kBusThreadPriority, 0, true);
  if (m_sender != nullptr) {
    m_sender->m_owner = this;
    m_sender->m_bAutoDelete = false;
    m_sender->ResumeThread();
    SystemState::Instance().SetSender(m_sender);
    m_receiver = platform::BeginThread<rmtBusReceiver>(kBusThreadPriority, 0, true);
  }
  if (m_sender == nullptr || m_receiver == nullptr) {
    // A link without both threads cannot work: undo what was started.
    StopAll();
    m_init_flag = 0;
    return 0;
  }
  m_receiver->m_owner = this;
  m_receiver->m_bAutoDelete = false;
  m_receiver->ResumeThread();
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

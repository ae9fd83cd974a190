// SPDX-License-Identifier: Apache-2.0
// rmtBusManager: the port and the two threads, started and stopped in their
// fixed order.
#include "bus/bus_manager.h"

#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "bus/serial_port.h"
#include "platform/link_diagnostics.h"

namespace tavik {

namespace {
constexpr int kBusThreadPriority = platform::kPriorityHighest;  // two levels above normal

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

bool rmtBusManager::Start(const BusHooks& hooks) {
  m_hooks = hooks;
  m_serial_port = new rmtSerialPort();
  m_serial_port->Open(m_port_name, m_baud_rate, m_byte_size, m_stop_bits, m_parity);

  m_sender = platform::BeginThread<rmtBusSender>(kBusThreadPriority, 0, true);
  if (m_sender != nullptr) {
    m_sender->SetOwner(this);
    m_sender->m_bAutoDelete = false;
    m_sender->ResumeThread();
    if (m_hooks.sender_started != nullptr) m_hooks.sender_started(m_sender);
    m_receiver = platform::BeginThread<rmtBusReceiver>(kBusThreadPriority, 0, true);
  }
  if (m_sender == nullptr || m_receiver == nullptr) {
    // A link without both threads cannot work: undo what was started.
    StopAll();
    return false;
  }
  m_receiver->SetOwner(this);
  m_receiver->SetSenderLink(m_sender);
  m_receiver->SetFrameSink(m_hooks.frame_sink, m_hooks.frame_sink_context);
  m_receiver->m_bAutoDelete = false;
  m_receiver->ResumeThread();
  if (platform::LogEnabled()) {
    // Whether the ticks can be kept under load depends on this: say it once.
    char how[160], cpus[80];
    platform::DescribeThreadPriority(kBusThreadPriority, how, sizeof how);
    platform::DescribeWorkerThreadCpus(cpus, sizeof cpus);
    platform::LogLine("bus threads: %s%s", how, cpus);
  }
  return true;
}

void rmtBusManager::StopAll() {
  StopThread(m_receiver);  // the receiver calls into the sender: it ends first
  if (m_sender != nullptr && m_hooks.sender_stopping != nullptr) m_hooks.sender_stopping(m_sender);
  // A write blocked on a stalled line would keep the sender from ending.
  if (m_serial_port != nullptr) m_serial_port->CancelPendingIo();
  StopThread(m_sender);
  delete m_serial_port;
  m_serial_port = nullptr;
}

}  // namespace tavik

/* SPDX-License-Identifier: Apache-2.0 */
// rmtBusManager: the one process-wide owner of the serial port and the two
// bus threads, behind TAVIK_init and TAVIK_uninit. This file and
// bus_manager.cpp hold the bus's own part (open the port, start and stop
// the threads); Init and Uninit, which also load and save the settings,
// queue the restart notice and register the sender with the stores, are
// defined with the layers above in src/core/link_lifecycle.cpp.
#pragma once

#include <cstdint>

#include "bus/bus_receiver.h"

namespace tavik {

class rmtSerialPort;
class rmtBusSender;
struct BusTestAccess;

// What the layers above give the bus when it starts: who is told of the
// running sender (once it runs, and again before it is deleted), and where
// the receiver's frames go.
struct BusHooks {
  void (*sender_started)(rmtBusSender* sender) = nullptr;
  void (*sender_stopping)(rmtBusSender* sender) = nullptr;
  rmtBusReceiver::FrameSink frame_sink = nullptr;
  void* frame_sink_context = nullptr;
};

class rmtBusManager {
 public:
  rmtBusManager();
  virtual ~rmtBusManager();  // stops whatever still runs, without saving
  rmtBusManager(const rmtBusManager&) = delete;
  rmtBusManager& operator=(const rmtBusManager&) = delete;

  // The manager of the process (an object of static storage duration).
  static rmtBusManager& Instance();

  // 1 when this call started the link, 0 when it was already started.
  int Init();
  // 1 when this call stopped the link, 0 when it was not started.
  int Uninit();

  // Creates the port and opens it (whether or not the device opens, the
  // start goes on: a closed port reads and writes nothing), then starts the
  // sender, tells hooks.sender_started, and starts the receiver. False, with
  // everything undone, when a thread could not be created.
  bool Start(const BusHooks& hooks);
  // Stops the receiver, then (after hooks.sender_stopping) the sender, then
  // deletes the port; each only when present.
  void StopAll();

  // The port object while the link is started (open or not); the threads
  // take their line from it.
  rmtSerialPort* SerialPort() const { return m_serial_port; }

 private:
  friend struct BusTestAccess;

  // Posts quit, waits without limit for the end, deletes the object.
  template <class Thread>
  static void StopThread(Thread*& thread);

  rmtSerialPort* m_serial_port = nullptr;
  rmtBusReceiver* m_receiver = nullptr;
  rmtBusSender* m_sender = nullptr;
  char16_t m_port_name[8] = u"COM1:";
  uint32_t m_baud_rate = 19200;
  uint32_t m_byte_size = 8;
  uint32_t m_stop_bits = 0;  // one stop bit
  uint32_t m_parity = 0;     // no parity
  uint8_t m_init_flag = 0;
  BusHooks m_hooks;
};

}  // namespace tavik

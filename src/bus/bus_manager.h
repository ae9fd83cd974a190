// rmtBusManager: the one process-wide owner of the serial port and the two
// bus threads, behind TAVIK_init and TAVIK_uninit.
#pragma once

#include <cstdint>

#include "state/wide_text.h"

namespace tavik {

class rmtSerialPort;
class rmtBusReceiver;
class rmtBusSender;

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

  rmtSerialPort* m_serial_port = nullptr;
  rmtBusReceiver* m_receiver = nullptr;
  rmtBusSender* m_sender = nullptr;
  WideText m_port_name{u"COM1:"};
  uint32_t m_baud_rate = 19200;
  uint32_t m_byte_size = 8;
  uint32_t m_stop_bits = 0;  // one stop bit
  uint32_t m_parity = 0;     // no parity
  uint8_t m_init_flag = 0;

 private:
  // Posts quit, waits without limit for the end, deletes the object.
  template <class Thread>
  static void StopThread(Thread*& thread);
  void StopAll();
};

}  // namespace tavik

/* SPDX-License-Identifier: Apache-2.0 */
// The tests' one way into the bus threads' private state (the friend named
// in rmtBusSender and rmtBusReceiver), and a line that records what the
// sender writes, so that a test drives the threads' ticks itself and sees
// exactly the bytes each tick wrote.
#pragma once

#include <cstdint>
#include <vector>

#include "bus/bus_manager.h"
#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "bus/byte_line.h"
#include "bus/serial_port.h"

namespace tavik {

struct BusTestAccess {
  // The sender.
  static void SetLine(rmtBusSender& s, ByteSink* line) { s.m_line = line; }
  // One tick, as the sender's own timer delivers it.
  static void Tick(rmtBusSender& s) {
    s.PreTranslateMessage({platform::kMsgTimer, s.m_timer_id, 0});
  }
  static uint32_t TimerId(const rmtBusSender& s) { return s.m_timer_id; }
  static uint8_t LineFree(const rmtBusSender& s) { return s.m_line_free; }
  static void SetLineFree(rmtBusSender& s, uint8_t value) { s.m_line_free = value; }
  static uint8_t RetryCount(const rmtBusSender& s) { return s.m_retry_count; }
  static int32_t Owed5C(const rmtBusSender& s) { return s.m_ack5c_owed; }
  static int32_t Owed51(const rmtBusSender& s) { return s.m_ack51_owed; }
  static void ForgetOwedAcks(rmtBusSender& s) {
    s.m_ack5c_owed = 0;
    s.m_ack51_owed = 0;
  }
  // Appends a byte to the ring as it is, bypassing QueueMessage (damaged
  // content).
  static void PutRaw(rmtBusSender& s, uint8_t b) { s.PutByte(b); }
  // Takes every byte out of a sender's ring (one that does not run).
  static std::vector<uint8_t> DrainRing(rmtBusSender& s) {
    std::vector<uint8_t> out;
    while (!s.RingEmpty()) out.push_back(s.TakeByte());
    return out;
  }

  // The manager.
  static rmtBusSender* Sender(const rmtBusManager& m) { return m.m_sender; }
  static rmtBusReceiver* Receiver(const rmtBusManager& m) { return m.m_receiver; }
  // Gives the manager a port object of the test's (the manager deletes it).
  static void SetPort(rmtBusManager& m, rmtSerialPort* port) { m.m_serial_port = port; }
  // Stops whatever runs, without saving, and marks the link not started.
  static void StopWithoutSaving(rmtBusManager& m) {
    m.StopAll();
    m.m_init_flag = 0;
  }

  // The serial port.
  static platform::SerialHandle Handle(const rmtSerialPort& p) { return p.m_handle; }
  static const platform::SerialLineSettings& LineSettings(const rmtSerialPort& p) {
    return p.m_line_settings;
  }
  static const platform::SerialTimeouts& Timeouts(const rmtSerialPort& p) { return p.m_timeouts; }

  // The receiver.
  static void SetLine(rmtBusReceiver& r, ByteSource* line) { r.m_line = line; }
  // One tick, as the receiver's own timer delivers it.
  static void Tick(rmtBusReceiver& r) {
    r.PreTranslateMessage({platform::kMsgTimer, r.m_timer_id, 0});
  }
  static int32_t State(const rmtBusReceiver& r) { return r.m_rx_state; }
  static const uint8_t* Frame(const rmtBusReceiver& r) { return r.m_rx_frame; }
};

namespace test {

// A ByteSink that keeps what is written until a test takes it.
class RecordingLine : public ByteSink {
 public:
  uint32_t Write(const uint8_t* bytes, uint32_t count) override {
    m_written.insert(m_written.end(), bytes, bytes + count);
    return count;
  }
  // Everything written since the last call.
  std::vector<uint8_t> Take() {
    std::vector<uint8_t> out;
    out.swap(m_written);
    return out;
  }

 private:
  std::vector<uint8_t> m_written;
};

}  // namespace test
}  // namespace tavik

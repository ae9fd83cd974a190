/* SPDX-License-Identifier: Apache-2.0 */
// Test support: the host's end of the simulator's line, opened on the slave
// path like a serial port, with its own small frame parser.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "mcu_peer.h"

namespace tavik::sim::test {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// 0x22, L, message, checksum; and "22 05 85 ..." for failure messages.
using ::tavik::test::Frame;
using ::tavik::test::Hex;

struct LineEvent {
  bool frame = false;  // a complete frame (message holds id, group, payload)
  bool bad = false;    // the frame failed its checksum
  Bytes message;
  Bytes raw;         // every byte of the frame, start byte included
  uint8_t byte = 0;  // a loose byte
  Clock::time_point when;
};

class HostLine {
 public:
  explicit HostLine(const std::string& slave_path);
  ~HostLine();
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  bool Ok() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  void Close();

  // When on, each valid MCU frame is acknowledged as soon as it is parsed
  // (0x51 for key events, 0x5C otherwise).
  void SetAutoAck(bool on) { m_auto_ack = on; }

  void Write(const Bytes& bytes);
  void SendFrame(const Bytes& message) { Write(Frame(message)); }

  // The next event in line order; false on time-out or when the line is gone.
  bool Next(LineEvent* event, milliseconds timeout);
  // The next valid frame whose message satisfies `match` (any when null),
  // dropping everything before it; false on time-out.
  bool WaitFrame(const std::function<bool(const Bytes&)>& match, Bytes* message,
                 milliseconds timeout);
  // Everything within `window`.
  std::vector<LineEvent> Collect(milliseconds window);
  // Every raw byte read so far, in order.
  const Bytes& AllBytes() const { return m_all; }
  // True when the far end has closed (read gave end of file or EIO).
  bool HungUp() const { return m_hung_up; }

 private:
  bool Pump(Clock::time_point deadline);
  void Parse(uint8_t b);

  int m_fd = -1;
  bool m_auto_ack = false;
  bool m_hung_up = false;
  std::deque<LineEvent> m_events;
  Bytes m_all;
  int m_state = 0;  // 0 hunting, 1 length, 2 body
  Bytes m_raw;
  size_t m_need = 0;
};

// Items of the MCU's messages, for matching.
inline bool IsItem(const Bytes& m, uint8_t group, uint8_t item) {
  return m.size() >= 3 && m[0] == 2 && m[1] == group && m[2] == item;
}

}  // namespace tavik::sim::test

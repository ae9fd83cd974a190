/* SPDX-License-Identifier: Apache-2.0 */
// Test support: a real pseudo-terminal standing for the MCU's end of the
// serial line, and a small MCU peer that reads host frames, acknowledges
// them and sends frames of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tavik::test {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// The wire frame of a message: 0x22, L, the message bytes, checksum.
Bytes Frame(const Bytes& message);
// "22 05 85 ..." for failure messages.
std::string Hex(const Bytes& bytes);

// The MCU's end of the serial line. On POSIX an openpty pair in raw mode;
// on Windows the far end of a null-modem pair of COM ports that
// tests/support/null_modem.py makes from two pseudo-terminals for the
// program it runs. The constructor maps `device_name` ("COM1:") to the
// driver's end (tavik_map_device), so TAVIK_init opens it.
class PtyLine {
 public:
  explicit PtyLine(const char* device_name = "COM1:");
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  // Every byte that arrives within `window` (returns early only at EOF/error).
  Bytes ReadFor(milliseconds window);
  // Reads until `count` bytes arrived or `timeout` passed.
  Bytes ReadUpTo(size_t count, milliseconds timeout);
  // Waits up to `timeout` for bytes and returns how many one read gave (at
  // most `capacity`): 0 on time-out, -1 at end of file or on an error.
  long ReadOnce(uint8_t* buffer, size_t capacity, milliseconds timeout);
  void Write(const Bytes& bytes);

#ifndef _WIN32
  const std::string& SlavePath() const { return m_slave_path; }
  // Closes the master: the library's end sees the line go away. (A
  // null-modem's far end cannot do that, so Windows has no such call.)
  void CloseMaster();
#endif

 private:
#ifdef _WIN32
  void* m_port = nullptr;  // the far end's HANDLE
#else
  int m_master = -1;
  int m_slave_keepalive = -1;  // keeps the slave side valid until the library opens it
  std::string m_slave_path;
#endif
};

// A host frame or a loose byte (an acknowledgement) seen on the line, with
// the time it completed.
struct HostEvent {
  bool is_frame = false;
  Bytes message;     // frame: message bytes (kind first), without start, length, checksum
  uint8_t byte = 0;  // loose byte
  std::chrono::steady_clock::time_point when;
};

// Parses what the host writes into frames and loose bytes.
class McuPeer {
 public:
  explicit McuPeer(PtyLine& line) : m_line(line) {}

  // When set (the default), every valid host frame is acknowledged with 0x5C
  // as soon as it is parsed.
  void SetAutoAck(bool on) { m_auto_ack = on; }

  // The next host frame's message bytes, skipping loose bytes (which stay
  // available to NextLooseByte). False on time-out.
  bool NextFrame(Bytes* message, milliseconds timeout);
  // The next loose byte (acknowledgement from the host), skipping frames
  // (which stay available to NextFrame). False on time-out.
  bool NextLooseByte(uint8_t* byte, milliseconds timeout);
  // The next event of either kind, in line order.
  bool NextEvent(HostEvent* event, milliseconds timeout);
  // Everything seen within `window`, in order.
  std::vector<HostEvent> EventsFor(milliseconds window);

  // Sends an MCU frame for `message` (id, group, payload).
  void SendFrame(const Bytes& message);
  // Sends raw bytes (acknowledgements, noise, partial frames).
  void SendRaw(const Bytes& bytes) { m_line.Write(bytes); }

  int BadChecksums() const { return m_bad_checksums; }

 private:
  void Pump(milliseconds timeout);  // reads once and parses
  void Parse(uint8_t b);

  PtyLine& m_line;
  bool m_auto_ack = true;
  std::deque<HostEvent> m_events;
  // frame parser
  int m_state = 0;  // 0 hunting, 1 length, 2 body
  Bytes m_body;
  int m_length = 0;
  int m_bad_checksums = 0;
};

// A client window of the platform's message system, destroyed on scope exit.
class ClientWindow {
 public:
  ClientWindow();
  ~ClientWindow();
  ClientWindow(const ClientWindow&) = delete;
  ClientWindow& operator=(const ClientWindow&) = delete;

  uint32_t Handle() const { return m_handle; }
  // Waits for a message with this id, dropping others; false on time-out.
  bool WaitFor(uint32_t message, uint32_t* wparam, uint32_t* lparam, milliseconds timeout);
  // Every message that arrives within `window`.
  struct Msg {
    uint32_t message, wparam, lparam;
  };
  std::vector<Msg> Drain(milliseconds window);

 private:
  uint32_t m_handle = 0;
};

// A fresh temporary directory as the device root (tavik_set_root), removed
// on scope exit.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  const std::string& Path() const { return m_path; }
  // <root>/My Documents/<name>
  std::string DocumentPath(const std::string& name) const;

 private:
  std::string m_path;
};

}  // namespace tavik::test

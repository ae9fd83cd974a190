/* SPDX-License-Identifier: Apache-2.0 */
// The simulator's end of a pseudo-terminal pair: opens it in raw mode, hands
// out the path of the other end, and tells whether that end is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavik::sim {

class PtyPort {
 public:
  PtyPort() = default;
  ~PtyPort() { Close(); }
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Opens the pair, sets raw 8-bit mode and closes the simulator's copy of
  // the slave, so the slave counts as open only while someone else holds it.
  bool Open(std::string* error);
  void Close();
  bool IsOpen() const { return m_master >= 0; }
  int Fd() const { return m_master; }
  const std::string& SlavePath() const { return m_slave_path; }

  // True while some process holds the slave end open. Linux reports
  // POLLHUP on the master while no slave descriptor is open.
  bool SlaveOpen() const;
  // Reads what is there without waiting: byte count, 0 when nothing, -1
  // when the line is gone.
  long Read(uint8_t* buf, size_t cap);
  // Writes without waiting; returns the bytes taken (fewer when the far
  // end has not read and the buffer is full).
  size_t Write(const uint8_t* bytes, size_t n);

 private:
  int m_master = -1;
  std::string m_slave_path;
};

}  // namespace tavik::sim

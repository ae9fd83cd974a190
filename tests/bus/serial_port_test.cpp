// SPDX-License-Identifier: Apache-2.0
// rmtSerialPort on a real pseudo-terminal: open, re-open, missing device,
// close, deletion, and the poll-style read.
#include "bus/serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bus_test_access.h"
#include "mcu_peer.h"
#include "platform/link_diagnostics.h"
#include "tavik_platform.h"

namespace tavik {
namespace {

using test::Bytes;
using test::milliseconds;

TEST(SerialPort, OpensWithTheLineSettingsAndRefusesASecondOpen) {
  test::PtyLine line;
  rmtSerialPort port;
  ASSERT_EQ(1, port.Open(u"COM1:", 19200, 8, 0, 0));
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(19200u, BusTestAccess::LineSettings(port).BaudRate);
  EXPECT_EQ(8, BusTestAccess::LineSettings(port).ByteSize);
  EXPECT_EQ(1u, BusTestAccess::Timeouts(port).ReadIntervalTimeout);
  EXPECT_EQ(1u, BusTestAccess::Timeouts(port).ReadTotalTimeoutConstant);
  EXPECT_EQ(0u, BusTestAccess::Timeouts(port).WriteTotalTimeoutConstant);
  platform::SerialHandle before = BusTestAccess::Handle(port);
  EXPECT_EQ(0, port.Open(u"COM1:", 9600, 7, 2, 2));  // already open: unchanged
  EXPECT_EQ(before, BusTestAccess::Handle(port));
  EXPECT_EQ(19200u, BusTestAccess::LineSettings(port).BaudRate);

  // Bytes pass both ways.
  const Bytes out = {0x22, 0x00, 0x00};
  EXPECT_EQ(3u, port.Write(out.data(), 3));
  EXPECT_EQ(test::Hex(out), test::Hex(line.ReadUpTo(3, milliseconds(1000))));
}

TEST(SerialPort, MissingDeviceGivesAClosedPort) {
  tavik_map_device("COM1:", "/dev/tavik-no-such-device");
  rmtSerialPort port;
  EXPECT_EQ(0, port.Open(u"COM1:", 19200, 8, 0, 0));
  EXPECT_FALSE(port.IsOpen());
  uint8_t buf[4] = {1, 2, 3, 4};
  uint32_t n = 77;
  EXPECT_EQ(0, port.Read(buf, sizeof buf, &n));
  EXPECT_EQ(77u, n);  // left untouched
  EXPECT_EQ(0u, port.Write(buf, sizeof buf));
  EXPECT_EQ(1, port.Close());  // closing a closed port does nothing
}

// A device that takes the open but refuses the line settings (a speed a
// POSIX driver does not have, a character of 9 bits) was never open: the port is
// closed, the device free again, and the diagnostics never said "open".
TEST(SerialPort, RefusedLineSettingsAreAFailedOpenNeverReportedOpen) {
  struct Lines {
    std::vector<std::string> all;
    static void Take(const char* line, void* self) {
      static_cast<Lines*>(self)->all.emplace_back(line);
    }
  };
  test::PtyLine line;
  struct Settings {
    uint32_t baud, byte_size;
  };
  const Settings refused[] = {
#ifndef _WIN32
      {12345, 8},  // a Windows driver takes any speed
#endif
      {19200, 9}};
  for (const auto& r : refused) {
    SCOPED_TRACE(testing::Message() << r.baud << " bit/s, " << r.byte_size << " bits");
    platform::SetPortState(platform::PortState::kNeverOpened, 0);
    Lines log;
    tavik_set_log_handler(&Lines::Take, &log);
    rmtSerialPort port;
    EXPECT_EQ(0, port.Open(u"COM1:", r.baud, r.byte_size, 0, 0));
    tavik_set_log_handler(nullptr, nullptr);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_NE(TAVIK_LINK_OPEN, tavik_link_state());
    for (const std::string& l : log.all) EXPECT_EQ(std::string::npos, l.find("port open")) << l;
    ASSERT_FALSE(log.all.empty());
    EXPECT_NE(std::string::npos, log.all.back().find("cannot open")) << log.all.back();
  }
  rmtSerialPort again;  // the refused opens let the device go
  EXPECT_EQ(1, again.Open(u"COM1:", 19200, 8, 0, 0));
  EXPECT_EQ(TAVIK_LINK_OPEN, tavik_link_state());
}

TEST(SerialPort, SecondOpenerOfTheSameDeviceIsRefused) {
  test::PtyLine line;
  rmtSerialPort first, second;
  ASSERT_EQ(1, first.Open(u"COM1:", 19200, 8, 0, 0));
  EXPECT_EQ(0, second.Open(u"COM1:", 19200, 8, 0, 0));
}

TEST(SerialPort, DeletingAnOpenPortClosesTheDevice) {
  test::PtyLine line;
  auto* port = new rmtSerialPort();
  ASSERT_EQ(1, port->Open(u"COM1:", 19200, 8, 0, 0));
  delete port;
  rmtSerialPort again;  // the device is free again
  EXPECT_EQ(1, again.Open(u"COM1:", 19200, 8, 0, 0));
}

TEST(SerialPort, ReadWithNothingPendingIsAShortPoll) {
  test::PtyLine line;
  rmtSerialPort port;
  ASSERT_EQ(1, port.Open(u"COM1:", 19200, 8, 0, 0));
  uint8_t buf[50];
  uint32_t n = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(0, port.Read(buf, sizeof buf, &n));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(0u, n);
  EXPECT_LT(took, milliseconds(50));  // about 1 ms; generous for a loaded machine

  line.Write({0x5C, 0x22});
  Bytes got;
  for (int i = 0; i < 100 && got.size() < 2; ++i) {
    ASSERT_NE(0, port.Read(buf, sizeof buf, &n));
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ("5C 22", test::Hex(got));
}

}  // namespace
}  // namespace tavik

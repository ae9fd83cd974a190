// SPDX-License-Identifier: Apache-2.0
// The Win32 serial device over a null-modem COM line under Wine (the program
// runs under tests/support/null_modem.py): line settings, time-outs, writes
// and reads, the watch that posts once an answer arrives, and a write that
// a stalled line holds, ended by SerialCancelIo.
#include <windows.h>
#undef PostThreadMessage

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "mcu_peer.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/thread.h"
#include "tavik_platform.h"

namespace tp = tavik::platform;
using std::chrono::milliseconds;

namespace {

tp::SerialHandle OpenBusLine(bool xon_xoff_output = false) {
  tp::SerialHandle port = tp::SerialOpen(u"COM1:");
  if (port == tp::kInvalidSerialHandle) return port;
  tp::SerialLineSettings s;
  s.BaudRate = 19200;
  s.ByteSize = 8;
  s.Parity = tp::kNoParity;
  s.StopBits = tp::kOneStopBit;
  s.fOutX = xon_xoff_output ? 1 : 0;
  tp::SerialTimeouts t;
  t.ReadIntervalTimeout = 1;
  t.ReadTotalTimeoutConstant = 1;
  if (!tp::SerialSetLineSettings(port, s) || !tp::SerialSetTimeouts(port, t)) {
    tp::SerialClose(port);
    return tp::kInvalidSerialHandle;
  }
  return port;
}

TEST(WindowsSerialLine, SettingsTimeoutsWriteAndRead) {
  tavik::test::PtyLine mcu;
  tp::SerialHandle port = OpenBusLine();
  ASSERT_NE(port, tp::kInvalidSerialHandle) << "error " << tp::GetLastError();
  // (The port is opened without sharing; Wine does not refuse a second
  // opener of a COM port that stands for a pseudo-terminal, so that is not
  // checked here.)
  tp::SerialLineSettings s;
  ASSERT_TRUE(tp::SerialGetLineSettings(port, &s));
  EXPECT_EQ(19200u, s.BaudRate);
  EXPECT_EQ(8u, s.ByteSize);
  EXPECT_EQ(tp::kNoParity, s.Parity);
  EXPECT_EQ(tp::kOneStopBit, s.StopBits);
  tp::SerialTimeouts t;
  ASSERT_TRUE(tp::SerialGetTimeouts(port, &t));
  EXPECT_EQ(1u, t.ReadIntervalTimeout);
  EXPECT_EQ(1u, t.ReadTotalTimeoutConstant);
  EXPECT_TRUE(tp::SerialSetEventMask(port, tp::kEventRxChar));
  EXPECT_TRUE(tp::SerialSetQueueSizes(port, 16384, 16384));
  EXPECT_TRUE(tp::SerialPurge(port, tp::kPurgeTxClear | tp::kPurgeRxClear));

  // A quiet line: the read returns at once with nothing.
  uint8_t buffer[50];
  uint32_t n = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tp::SerialRead(port, buffer, sizeof buffer, &n)) << "error " << tp::GetLastError();
  EXPECT_EQ(0u, n);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(500));

  const tavik::test::Bytes f = tavik::test::Frame({0x82, 0xF0, 0x01});
  uint32_t written = 0;
  ASSERT_TRUE(tp::SerialWrite(port, f.data(), static_cast<uint32_t>(f.size()), &written));
  EXPECT_EQ(f.size(), written);
  EXPECT_EQ(f, mcu.ReadUpTo(f.size(), milliseconds(2000)));
  mcu.Write({0x5C, 0x22});
  // The answer, over one read or more.
  std::vector<uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(2000);
  while (got.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(tp::SerialRead(port, buffer, sizeof buffer, &n));
    got.insert(got.end(), buffer, buffer + n);
  }
  EXPECT_EQ((std::vector<uint8_t>{0x5C, 0x22}), got);
  tp::SerialClose(port);
}

// A total time-out of multiplier times capacity beyond the clock's range
// (here about 557 years) has not run out: a read since a start in the past
// still waits for its buffer to fill instead of returning what is there.
TEST(WindowsSerialLine, TotalTimeoutBeyondTheClockHasNotRunOut) {
  tavik::test::PtyLine mcu;
  tp::SerialHandle port = OpenBusLine();
  ASSERT_NE(port, tp::kInvalidSerialHandle);
  tp::SerialTimeouts t;
  t.ReadTotalTimeoutMultiplier = 0xFFFFFFFE;  // no interval time-out, no constant
  ASSERT_TRUE(tp::SerialSetTimeouts(port, t));
  std::vector<uint8_t> buffer(4096);
  std::promise<void> reading;
  std::future<void> started = reading.get_future();
  std::promise<uint32_t> result;
  std::future<uint32_t> got = result.get_future();
  std::thread reader([&] {
    const int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count() -
                          1000000000;
    uint32_t n = 0;
    reading.set_value();
    tp::SerialReadSince(port, buffer.data(), static_cast<uint32_t>(buffer.size()), &n, since);
    result.set_value(n);
  });
  started.wait();
  mcu.Write(tavik::test::Bytes(buffer.size(), 0x5A));
  const uint32_t n = got.get();
  reader.join();
  EXPECT_EQ(buffer.size(), n);
  tp::SerialClose(port);
}

TEST(WindowsSerialLine, WatchPostsOnceTheAnswerArrives) {
  class Watcher : public tp::CWinThread {
   public:
    bool InitInstance() override {
      PostWhenReadable(m_port, 0x8001);
      const tavik::test::Bytes f = tavik::test::Frame({0x82, 0xF0, 0x02});
      uint32_t n = 0;
      tp::SerialWrite(m_port, f.data(), static_cast<uint32_t>(f.size()), &n);
      m_timer = SetTimer(10);
      return true;
    }
    bool PreTranslateMessage(const tp::ThreadMessage& msg) override {
      if (msg.message == 0x8001) ++m_watch_posts;
      if (msg.message == tp::kMsgTimer && ++m_ticks == 50) PostQuitMessage();  // half a second
      return false;
    }
    tp::SerialHandle m_port = tp::kInvalidSerialHandle;
    uint32_t m_timer = 0;
    int m_ticks = 0;
    int m_watch_posts = 0;
  };
  tavik::test::PtyLine mcu;
  tp::SerialHandle port = OpenBusLine();
  ASSERT_NE(port, tp::kInvalidSerialHandle);
  Watcher thread;
  thread.m_bAutoDelete = false;
  thread.m_port = port;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  // The MCU answers the frame the thread wrote.
  const tavik::test::Bytes f = tavik::test::Frame({0x82, 0xF0, 0x02});
  EXPECT_EQ(f, mcu.ReadUpTo(f.size(), milliseconds(2000)));
  mcu.Write({0x5C});
  thread.WaitForEnd();
  EXPECT_EQ(1, thread.m_watch_posts);  // once, although the byte stays unread
  uint8_t byte = 0;
  uint32_t n = 0;
  EXPECT_TRUE(tp::SerialRead(port, &byte, 1, &n));
  EXPECT_EQ(1u, n);
  EXPECT_EQ(0x5C, byte);
  tp::SerialClose(port);
}

TEST(WindowsSerialLine, CancelEndsAWriteThatAStalledLineHolds) {
  // The far end stops the line with XOFF: a long write cannot finish.
  tavik::test::PtyLine mcu;
  tp::SerialHandle port = OpenBusLine(true);
  ASSERT_NE(port, tp::kInvalidSerialHandle);
  mcu.Write({0x13});
  const std::vector<uint8_t> block(256 * 1024, 0x55);
  std::promise<bool> result;
  std::future<bool> written = result.get_future();
  std::thread writer([&] {
    uint32_t n = 0;
    result.set_value(tp::SerialWrite(port, block.data(), static_cast<uint32_t>(block.size()), &n));
  });
  // Held: nothing ends it while the line stays stopped.
  ASSERT_EQ(written.wait_for(milliseconds(500)), std::future_status::timeout);
  const auto start = std::chrono::steady_clock::now();
  tp::SerialCancelIo(port);
  const bool ended = written.wait_for(milliseconds(1000)) == std::future_status::ready;
  if (!ended) mcu.Write({0x11});  // XON lets the write finish, so the thread can be joined
  writer.join();
  ASSERT_TRUE(ended) << "the write still waited a second after SerialCancelIo";
  EXPECT_FALSE(written.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
  // Later writes fail at once.
  uint32_t n = 1;
  EXPECT_FALSE(tp::SerialWrite(port, block.data(), 1, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(tp::kErrorOperationAborted, tp::GetLastError());
  tp::SerialClose(port);
}

// TAVIK_COMn names the device of "COMn:": a value that fits opens it, one too
// long for the name buffer opens nothing, not the port \\.\COMn it stands in
// for. (The driver's end of the line is such a port.)
TEST(WindowsSerialLine, ComVariableTooLongOpensNothing) {
  const char* line = std::getenv("TAVIK_TEST_LINE");
  ASSERT_NE(line, nullptr);
  const char* digits = std::strstr(line, "COM");
  ASSERT_NE(digits, nullptr);
  const std::string number = digits + 3;
  const std::string device = "COM" + number + ":";
  const std::u16string name(device.begin(), device.end());
  const std::string variable = "TAVIK_COM" + number;
  ASSERT_EQ(1, tavik_map_device(device.c_str(), nullptr));
  struct Case {
    const char* label;
    std::string value;
    bool opens;
  } cases[] = {
      {"the line itself", line, true},
      {"too long", "\\\\.\\" + std::string(300, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(::SetEnvironmentVariableA(variable.c_str(), c.value.c_str()));
    tp::SetLastError(0);
    const tp::SerialHandle port = tp::SerialOpen(name.c_str());
    EXPECT_EQ(c.opens, port != tp::kInvalidSerialHandle);
    if (!c.opens) {
      EXPECT_EQ(tp::kErrorFilenameTooLong, tp::GetLastError());
    }
    tp::SerialClose(port);
  }
  ::SetEnvironmentVariableA(variable.c_str(), nullptr);
}

}  // namespace

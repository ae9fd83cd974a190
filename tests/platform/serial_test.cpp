// SPDX-License-Identifier: Apache-2.0
// Serial devices on real pseudo-terminals: "COM1:" is mapped to the slave side.
#include "platform/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blocked_thread.h"
#include "descriptors_exhausted.h"
#include "platform/files.h"
#include "platform/link_diagnostics.h"
#include "saved_environment.h"
#include "tavik_platform.h"

namespace tp = tavik::platform;

namespace {

using Clock = std::chrono::steady_clock;

// A pseudo-terminal pair; the test keeps its own descriptor on the slave to
// look at the line from outside the platform layer.
struct Pty {
  // A descriptor of -1 means not open, so the destructor closes just what was opened.
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[128];
    // A failed openpty leaves `path` empty, and the fixture's SetUp checks that to stop the test.
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // Closing the master hangs up the slave side, which is how the tests make the far end vanish.
  // Resetting to -1 keeps the destructor from closing the same number again, when it might already
  // belong to another file.
  void CloseMaster() {
    close(master);
    master = -1;
  }
};

// Gives a record that the port accepts as it stands. Tests change single fields of it, so a
// refusal can be put down to the changed field.
tp::SerialLineSettings BusLine(uint32_t baud = 19200) {
  tp::SerialLineSettings s;
  s.BaudRate = baud;
  s.ByteSize = 8;
  s.Parity = tp::kNoParity;
  s.StopBits = tp::kOneStopBit;
  s.fDtrControl = tp::kDtrControlDisable;
  s.fRtsControl = tp::kRtsControlDisable;
  return s;
}

// In order: interval 1, multiplier 0, constant 1, then both write values 0. A read that finds
// nothing therefore ends after about 1 ms.
constexpr tp::SerialTimeouts kBusTimeouts{1, 0, 1, 0, 0};

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pty.path.empty()) << "no pseudo-terminal";
    ASSERT_EQ(tavik_map_device("COM1:", pty.path.c_str()), 1);
  }
  void TearDown() override {
    if (port != tp::kInvalidSerialHandle) tp::SerialClose(port);
  }
  void OpenConfigured() {
    port = tp::SerialOpen(u"COM1:");
    ASSERT_NE(port, tp::kInvalidSerialHandle) << "error " << tp::GetLastError();
    ASSERT_TRUE(tp::SerialSetLineSettings(port, BusLine()));
    ASSERT_TRUE(tp::SerialSetTimeouts(port, kBusTimeouts));
  }
  // Reads until `count` bytes came or two seconds passed.
  std::vector<uint8_t> ReadBytes(size_t count) {
    std::vector<uint8_t> got;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (got.size() < count && Clock::now() < until) {
      uint8_t buffer[64];
      uint32_t n = 0;
      if (!tp::SerialRead(port, buffer, sizeof buffer, &n)) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  // Waits (up to 5 s) until the line holds `count` unread bytes: written to
  // the master, they reach the slave's queue a moment later, and a read
  // takes them from there.
  bool AwaitQueued(int count) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    int queued = -1;
    while (ioctl(pty.slave, FIONREAD, &queued) == 0 && queued != count) {
      if (Clock::now() >= until) return false;
      std::this_thread::yield();
    }
    return queued == count;
  }
  Pty pty;
  tp::SerialHandle port = tp::kInvalidSerialHandle;
};

// Measures CPU time of the calling thread, not elapsed time, so time spent sleeping in the kernel
// does not count. Both readings of a difference must be taken on the thread being measured.
double ThreadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

TEST_F(SerialTest, LineSettingsRoundTripAndReachTheLine) {
  port = tp::SerialOpen(u"COM1:");
  ASSERT_NE(port, tp::kInvalidSerialHandle);

  struct Case {
    const char* name;
    uint32_t baud;
    uint8_t stop_bits;
    speed_t speed;
  } cases[] = {{"19200 8N1", 19200, tp::kOneStopBit, B19200},
               {"115200 8N2", 115200, tp::kTwoStopBits, B115200},
               {"9600 8N1", 9600, tp::kOneStopBit, B9600}};
  // The cases share one open port, so each must also undo the one before: the last has to clear
  // the second stop bit that 115200 8N2 set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tp::SerialLineSettings want = BusLine(c.baud);
    want.StopBits = c.stop_bits;
    want.fOutxCtsFlow = 1;  // asked for, but this layer never applies flow control
    ASSERT_TRUE(tp::SerialSetLineSettings(port, want));

    tp::SerialLineSettings got;
    ASSERT_TRUE(tp::SerialGetLineSettings(port, &got));
    EXPECT_EQ(got.BaudRate, c.baud);
    EXPECT_EQ(got.ByteSize, 8);
    EXPECT_EQ(got.Parity, tp::kNoParity);
    EXPECT_EQ(got.StopBits, c.stop_bits);
    EXPECT_EQ(got.fOutxCtsFlow, 0);
    EXPECT_EQ(got.fOutX, 0);
    EXPECT_EQ(got.fInX, 0);
    EXPECT_EQ(got.fDtrControl, tp::kDtrControlDisable);
    EXPECT_EQ(got.fRtsControl, tp::kRtsControlDisable);

    // Seen from outside: raw, the speed, no flow control, polling reads.
    termios t;
    // Terminal settings belong to the device, not to a descriptor, so the test's own slave
    // descriptor sees what was set through the port.
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop_bits == tp::kTwoStopBits);
    // With VMIN and VTIME both 0 a kernel read returns at once with whatever is there, so the
    // driver adds no waiting of its own to the port's time-outs.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }

  tp::SerialTimeouts timeouts;
  ASSERT_TRUE(tp::SerialSetTimeouts(port, kBusTimeouts));
  ASSERT_TRUE(tp::SerialGetTimeouts(port, &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 1u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 1u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
}

TEST_F(SerialTest, SettingsOutsideTheRecordsCodesAreRefusedAndChangeNothing) {
  OpenConfigured();
  struct Case {
    const char* name;
    void (*change)(tp::SerialLineSettings&);
  } cases[] = {
      {"unsupported baud rate", [](tp::SerialLineSettings& s) { s.BaudRate = 12345; }},
      {"nine data bits", [](tp::SerialLineSettings& s) { s.ByteSize = 9; }},
      {"four data bits", [](tp::SerialLineSettings& s) { s.ByteSize = 4; }},
      {"parity code 5", [](tp::SerialLineSettings& s) { s.Parity = 5; }},
      {"1.5 stop bits with 8 data bits", [](tp::SerialLineSettings& s) { s.StopBits = 1; }},
      {"stop-bits code 3", [](tp::SerialLineSettings& s) { s.StopBits = 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 57600 is valid and differs from the 19200 set on opening. Were any part of the refused
    // record applied, the rate read back below could show it.
    tp::SerialLineSettings bad = BusLine(57600);
    c.change(bad);
    // Cleared first, so the code checked below must come from this call and not from an earlier
    // case.
    tp::SetLastError(0);
    EXPECT_FALSE(tp::SerialSetLineSettings(port, bad));
    EXPECT_EQ(tp::GetLastError(), tp::kErrorInvalidParameter);
    tp::SerialLineSettings now;
    ASSERT_TRUE(tp::SerialGetLineSettings(port, &now));
    EXPECT_EQ(now.BaudRate, 19200u);
  }
}

TEST_F(SerialTest, SettingsTheDeviceTakesOnlyInPartAreRefused) {
  // A pseudo-terminal keeps 8 data bits without parity whatever is asked;
  // tcsetattr still reports success, so only reading back shows it.
  OpenConfigured();
  // 38400 is a rate the terminal can take, so a partly applied record would show up as 38400
  // afterwards.
  tp::SerialLineSettings seven_even = BusLine(38400);
  seven_even.ByteSize = 7;
  seven_even.Parity = tp::kEvenParity;
  EXPECT_FALSE(tp::SerialSetLineSettings(port, seven_even));
  tp::SerialLineSettings now;
  ASSERT_TRUE(tp::SerialGetLineSettings(port, &now));
  EXPECT_EQ(now.BaudRate, 19200u);  // the earlier settings are back
  EXPECT_EQ(now.ByteSize, 8);
}

TEST_F(SerialTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
  port = tp::SerialOpen(u"COM1:");
  ASSERT_NE(port, tp::kInvalidSerialHandle);
  tp::SetLastError(0);
  EXPECT_EQ(tp::SerialOpen(u"COM1:"), tp::kInvalidSerialHandle);
  EXPECT_EQ(tp::GetLastError(), tp::kErrorSharingViolation);

  // The closed handle is replaced at once by the next open, so TearDown closes just the new one.
  tp::SerialClose(port);
  port = tp::SerialOpen(u"COM1:");
  EXPECT_NE(port, tp::kInvalidSerialHandle);
}

// Exit status of a child that opens `path` as a process without the right
// to ignore a terminal's exclusive flag would: 0 opened, 1 refused as busy,
// 2 could not drop root, 3 another failure.
int OpenAsUnprivileged(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 3);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 3;
  return WEXITSTATUS(status);
}

// A process that ends without closing the line (killed, crashed) leaves a
// pseudo-terminal, which outlives it with its far end, open to the next
// opener: a driver started again is not refused.
TEST_F(SerialTest, AProcessEndingWithoutClosingLeavesThePseudoTerminalFree) {
  ASSERT_EQ(fchmod(pty.slave, 0666), 0);
  const pid_t child = fork();
  if (child == 0) _exit(tp::SerialOpen(u"COM1:") != tp::kInvalidSerialHandle ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child did not open the line";

  const int opened = OpenAsUnprivileged(pty.path);
  if (opened == 2) GTEST_SKIP() << "cannot run a process without root";
  EXPECT_EQ(opened, 0) << (opened == 1 ? "refused: the line was left exclusive" : "open failed");
  port = tp::SerialOpen(u"COM1:");
  EXPECT_NE(port, tp::kInvalidSerialHandle);
}

// A process started without stderr: what goes to the standard error's
// number later (a diagnostics line) must not go out on the line.
TEST_F(SerialTest, TheLineNeverTakesAClosedStandardStreamsNumber) {
  const pid_t child = fork();
  if (child == 0) {
    close(STDERR_FILENO);
    const tp::SerialHandle line = tp::SerialOpen(u"COM1:");
    if (line == tp::kInvalidSerialHandle) _exit(1);
    (void)!write(STDERR_FILENO, "tavik: a line\n", 14);
    const uint8_t marker = 'M';
    uint32_t written = 0;
    _exit(tp::SerialWrite(line, &marker, 1, &written) && written == 1 ? 0 : 2);
  }
  std::string far;
  while (far.find('M') == std::string::npos) {
    pollfd p{pty.master, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    char buffer[64];
    const ssize_t n = read(pty.master, buffer, sizeof buffer);
    if (n <= 0) break;
    far.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(far, "M");
}

TEST_F(SerialTest, MissingOrUnsuitableDevicesFail) {
  // The map accepts a path that does not exist; the failure appears only when the device is
  // opened.
  ASSERT_EQ(tavik_map_device("COM3:", "/nonexistent/ttyX"), 1);
  tp::SetLastError(0);
  EXPECT_EQ(tp::SerialOpen(u"COM3:"), tp::kInvalidSerialHandle);
  EXPECT_EQ(tp::GetLastError(), tp::kErrorFileNotFound);

  // Not a terminal.
  ASSERT_EQ(tavik_map_device("COM3:", "/dev/null"), 1);
  EXPECT_EQ(tp::SerialOpen(u"COM3:"), tp::kInvalidSerialHandle);
  EXPECT_NE(tp::GetLastError(), tp::kErrorSuccess);

  EXPECT_EQ(tp::SerialOpen(u"LPT1:"), tp::kInvalidSerialHandle);
  EXPECT_EQ(tavik_map_device("LPT1:", "/dev/null"), 0);
  EXPECT_EQ(tavik_map_device("COM0:", "/dev/null"), 0);
  EXPECT_EQ(tavik_map_device("COM1x", "/dev/null"), 0);
  // Without its colon a name is a file's, not a device's.
  EXPECT_EQ(tavik_map_device("COM1", "/dev/null"), 0);
  EXPECT_EQ(tavik_map_device("com3", nullptr), 0);
  // SetUp mapped "COM1:" to a working terminal, so what makes this fail is the missing colon.
  EXPECT_EQ(tp::SerialOpen(u"COM1"), tp::kInvalidSerialHandle);
  EXPECT_EQ(tp::GetLastError(), tp::kErrorFileNotFound);
}

// A process out of descriptors says so, not "Input/output error": the
// line's diagnostics name the cause a user can act on.
TEST_F(SerialTest, AnOpenWithoutADescriptorToSpareSaysWhy) {
  uint32_t error = 0;
  {
    tavik::test::DescriptorsExhausted exhausted;
    ASSERT_TRUE(exhausted.Exhausted());
    port = tp::SerialOpen(u"COM1:");
    error = tp::GetLastError();
  }
  ASSERT_EQ(port, tp::kInvalidSerialHandle);
  EXPECT_EQ(error, tp::kErrorTooManyOpenFiles);
  EXPECT_STREQ(tp::ErrorText(error), strerror(EMFILE));
}

TEST_F(SerialTest, ExplicitMapGoesBeforeTheEnvironment) {
  const tavik::test::SavedEnvironment saved{"TAVIK_COM2"};
  ASSERT_EQ(setenv("TAVIK_COM2", pty.path.c_str(), 1), 0);
  port = tp::SerialOpen(u"COM2:");
  ASSERT_NE(port, tp::kInvalidSerialHandle) << "TAVIK_COM2 not used";
  tp::SerialClose(port);
  port = tp::kInvalidSerialHandle;

  ASSERT_EQ(tavik_map_device("COM2:", "/nonexistent/ttyY"), 1);
  EXPECT_EQ(tp::SerialOpen(u"COM2:"), tp::kInvalidSerialHandle);
  EXPECT_EQ(tp::GetLastError(), tp::kErrorFileNotFound);

  ASSERT_EQ(tavik_map_device("COM2:", nullptr), 1);  // back to the environment
  port = tp::SerialOpen(u"COM2:");
  EXPECT_NE(port, tp::kInvalidSerialHandle);
}

TEST_F(SerialTest, ReadWithNothingPendingIsAShortPoll) {
  OpenConfigured();
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    uint8_t buffer[50];
    // Starts at a value no empty read would give, so the 0 checked below must have been written by
    // the read.
    uint32_t n = 99;
    ASSERT_TRUE(tp::SerialRead(port, buffer, sizeof buffer, &n));
    EXPECT_EQ(n, 0u);
  }
  const auto elapsed = Clock::now() - start;
  // About 1 ms each; generous for a loaded machine, far below a blocking read.
  EXPECT_LT(elapsed, std::chrono::milliseconds(200));
  EXPECT_GE(elapsed, std::chrono::milliseconds(10));  // it does wait its 1 ms
}

// A read begun earlier (at a timer's deadline, the thread reaching it
// later) counts its total time-out from that start: once it has run out the
// read takes what arrived and returns, instead of waiting it out again.
TEST_F(SerialTest, ReadSinceCountsTheTimeOutFromItsStart) {
  OpenConfigured();
  // Interval 0 and constant 2000: only the total time-out of 2 s can end a read that does not fill
  // its buffer.
  ASSERT_TRUE(tp::SerialSetTimeouts(port, tp::SerialTimeouts{0, 0, 2000, 0, 0}));
  const uint8_t sent[] = {0x22, 0x00, 0x00};
  ASSERT_EQ(write(pty.master, sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
  // The start handed to SerialReadSince is a steady-clock time in nanoseconds, so it has to be
  // taken from this same clock.
  const auto now_ns = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
  uint8_t buffer[50];
  uint32_t n = 0;
  auto start = Clock::now();
  // Begun 5 s ago with a 2 s limit, this read ran out 3 s ago. It still has to deliver the 3
  // waiting bytes, though the buffer has room for 50.
  ASSERT_TRUE(tp::SerialReadSince(port, buffer, sizeof buffer, &n, now_ns() - 5'000'000'000));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));  // not its 2 s again
  ASSERT_EQ(n, sizeof sent);
  EXPECT_EQ(0, memcmp(buffer, sent, sizeof sent));

  // Begun 1.5 s ago: it waits for the 0.5 s left, no more, no less.
  start = Clock::now();
  // The first read took all the bytes, so this one has nothing to return. Of its 2 s, 1.5 s are
  // used up; the bounds of 400 and 1500 ms tell the remaining 0.5 s from both an immediate return
  // and a full new wait.
  ASSERT_TRUE(tp::SerialReadSince(port, buffer, sizeof buffer, &n, now_ns() - 1'500'000'000));
  const auto waited = Clock::now() - start;
  EXPECT_EQ(n, 0u);
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
}

TEST_F(SerialTest, EveryByteValuePassesUnchangedBothWays) {
  OpenConfigured();
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);

  // The values include 0x03, 0x0D, 0x11 and 0x13, which a terminal not in raw mode may take as
  // interrupt, carriage return to translate, or flow control.
  ASSERT_EQ(write(pty.master, all.data(), all.size()), 256);
  EXPECT_EQ(ReadBytes(256), all);

  uint32_t written = 0;
  ASSERT_TRUE(tp::SerialWrite(port, all.data(), 256, &written));
  EXPECT_EQ(written, 256u);
  std::vector<uint8_t> far;
  const auto until = Clock::now() + std::chrono::seconds(2);
  // The bytes may arrive in several pieces. Polling in 100 ms slices lets the loop notice its
  // deadline even when nothing more comes.
  while (far.size() < 256 && Clock::now() < until) {
    pollfd p{pty.master, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    uint8_t buffer[256];
    const ssize_t n = read(pty.master, buffer, sizeof buffer);
    if (n > 0) far.insert(far.end(), buffer, buffer + n);
  }
  EXPECT_EQ(far, all);
}

TEST_F(SerialTest, LargeWriteWaitsForRoomInsteadOfFailing) {
  OpenConfigured();
  // Far more than a pseudo-terminal buffers, so the write can finish only while the other thread
  // drains the master.
  std::vector<uint8_t> bytes(256 * 1024);
  // As 7 is odd, the pattern runs through all 256 values before repeating (i = 37 gives 259,
  // stored as 3). A shift of less than 256 bytes is caught by the comparison, a lost block by the
  // count.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  size_t received = 0;
  bool same = true;
  // Only this thread touches `received` and `same` until the join, so they need no lock.
  std::thread reader([&] {
    uint8_t buffer[4096];
    while (received < bytes.size()) {
      pollfd p{pty.master, POLLIN, 0};
      // Two seconds of silence end the loop, so the join below returns even if the write stopped
      // short.
      if (poll(&p, 1, 2000) != 1) break;
      const ssize_t n = read(pty.master, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) same = same && buffer[i] == bytes[received + i];
      received += static_cast<size_t>(n);
    }
  });
  uint32_t written = 0;
  EXPECT_TRUE(tp::SerialWrite(port, bytes.data(), static_cast<uint32_t>(bytes.size()), &written));
  reader.join();
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(received, bytes.size());
  EXPECT_TRUE(same);
}

TEST_F(SerialTest, PurgeDiscardsPendingInput) {
  OpenConfigured();
  ASSERT_EQ(write(pty.master, "abc", 3), 3);
  // The slave descriptor shares the port's input queue. Without this wait the purge might run
  // before the bytes arrive, and the read would then find them.
  pollfd p{pty.slave, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);  // the bytes reached the line
  ASSERT_TRUE(tp::SerialPurge(port, tp::kPurgeRxAbort | tp::kPurgeRxClear));
  uint8_t buffer[8];
  uint32_t n = 99;
  ASSERT_TRUE(tp::SerialRead(port, buffer, sizeof buffer, &n));
  EXPECT_EQ(n, 0u);
}

TEST_F(SerialTest, FarEndGoneFailsReadsAndWritesQuickly) {
  OpenConfigured();
  // Reading these two bytes first shows the line working and leaves nothing pending, so the
  // failures below come from the hang-up.
  ASSERT_EQ(write(pty.master, "xy", 2), 2);
  EXPECT_EQ(ReadBytes(2).size(), 2u);
  pty.CloseMaster();

  const double cpu_before = ThreadCpuMs();
  const auto start = Clock::now();
  for (int i = 0; i < 50; ++i) {
    uint8_t buffer[50];
    uint32_t n = 99;
    // The return value is what tells a lost line from a quiet one: a time-out also gives n = 0,
    // but with success.
    EXPECT_FALSE(tp::SerialRead(port, buffer, sizeof buffer, &n));
    EXPECT_EQ(n, 0u);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_LT(ThreadCpuMs() - cpu_before, 100.0);

  uint32_t written = 99;
  EXPECT_FALSE(tp::SerialWrite(port, reinterpret_cast<const uint8_t*>("z"), 1, &written));
  EXPECT_EQ(written, 0u);
}

// A pseudo-terminal whose far end closed is gone for good: the next one
// opened takes its number, and with it its path, for another program (a
// terminal window with a shell). The line stays lost instead of taking that
// terminal over.
TEST_F(SerialTest, AClosedPseudoTerminalsNumberTakenAgainIsNotOpened) {
  OpenConfigured();
  const std::string path = pty.path;
  pty.CloseMaster();
  close(pty.slave);
  pty.slave = -1;
  uint8_t buffer[16];
  uint32_t n = 0;
  ASSERT_FALSE(tp::SerialRead(port, buffer, sizeof buffer, &n));

  // Another program's terminal, with the number once it is free (the port
  // lets the lost device go at its first look). Those given out meanwhile
  // are kept until then, as the lowest free number is the one given out.
  int master = -1, slave = -1;
  std::vector<int> others;
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until) {
    (void)tp::SerialRead(port, buffer, sizeof buffer, &n);
    char name[128];
    int m = -1, s = -1;
    ASSERT_EQ(openpty(&m, &s, name, nullptr, nullptr), 0);
    if (path == name) {
      master = m;
      slave = s;
      break;
    }
    // A number below the lost one's is kept; one above it is not yet due.
    const bool above = std::strtol(name + std::strlen("/dev/pts/"), nullptr, 10) >
                       std::strtol(path.c_str() + std::strlen("/dev/pts/"), nullptr, 10);
    if (above) {
      close(m);
      close(s);
    } else {
      others.push_back(m);
      others.push_back(s);
    }
  }
  for (const int fd : others) close(fd);
  if (master < 0) GTEST_SKIP() << path << " went to another program";
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ECHO, 0u);

  // Several looks at the path (five a second).
  bool reopened = false;
  const auto looked = Clock::now() + std::chrono::milliseconds(1000);
  while (Clock::now() < looked && !reopened)
    reopened = tp::SerialRead(port, buffer, sizeof buffer, &n);
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  close(master);
  close(slave);
  EXPECT_FALSE(reopened);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST_F(SerialTest, WaitingReadEndsWhenTheFarEndGoesAwayWithoutSpinning) {
  OpenConfigured();
  // All zero: wait until the buffer is full, with no time-out at all.
  ASSERT_TRUE(tp::SerialSetTimeouts(port, tp::SerialTimeouts{}));
  // Starts as true so that only a failing read can satisfy the check below.
  bool result = true;
  double cpu_ms = 0;
  const auto start = Clock::now();
  std::atomic<pid_t> reader_id{0};
  std::thread reader([&] {
    reader_id = tavik::test::ThisThreadId();
    // Taken inside the reader, since ThreadCpuMs covers just the thread that calls it.
    const double before = ThreadCpuMs();
    uint8_t buffer[16];
    uint32_t n = 0;
    result = tp::SerialRead(port, buffer, sizeof buffer, &n);
    cpu_ms = ThreadCpuMs() - before;
  });
  while (reader_id == 0) std::this_thread::yield();
  // The far end goes away only once the read waits in the kernel: a read
  // that spun instead would never get there.
  const bool blocked = tavik::test::WaitUntilBlocked(reader_id, std::chrono::seconds(5));
  EXPECT_TRUE(blocked) << "the read never blocked";
  pty.CloseMaster();
  reader.join();
  const auto elapsed = Clock::now() - start;
  EXPECT_FALSE(result);
  // Up to 5 s for seeing the read block, plus 1 s for it to end after the hang-up.
  EXPECT_LT(elapsed, std::chrono::seconds(6));
  EXPECT_LT(cpu_ms, 30.0);
}

// A hang-up (TIOCVHANGUP here; a carrier lost, a USB gadget's host gone)
// reads as the end of the input, not as an error. A waiting read that has
// bytes in hand returns them at once; the next read finds the hang-up.
TEST_F(SerialTest, WaitingReadWithBytesInHandReturnsThemWhenTheLineHangsUp) {
  OpenConfigured();
  ASSERT_TRUE(tp::SerialSetTimeouts(port, tp::SerialTimeouts{}));  // until the buffer is full
  ASSERT_EQ(write(pty.master, "abc", 3), 3);
  ASSERT_TRUE(AwaitQueued(3));
  // Shared with the reader, which a failing read leaves running.
  struct Read {
    std::atomic<pid_t> reader_id{0};
    std::mutex lock;
    std::condition_variable ended;
    bool done = false, result = false;
    uint32_t n = 0;
    uint8_t buffer[16] = {};
  };
  auto read = std::make_shared<Read>();
  std::thread reader([read, port = port] {
    read->reader_id = tavik::test::ThisThreadId();
    uint32_t n = 0;
    const bool result = tp::SerialRead(port, read->buffer, sizeof read->buffer, &n);
    std::lock_guard<std::mutex> guard(read->lock);
    read->result = result;
    read->n = n;
    read->done = true;
    read->ended.notify_all();
  });
  while (read->reader_id == 0) std::this_thread::yield();
  // The read has taken the three bytes (the line holds none) and waits for more.
  ASSERT_TRUE(AwaitQueued(0));
  ASSERT_TRUE(tavik::test::WaitUntilBlocked(read->reader_id, std::chrono::seconds(5)));
  if (ioctl(pty.slave, TIOCVHANGUP) != 0) {
    pty.CloseMaster();  // ends the read another way
    reader.join();
    GTEST_SKIP() << "hanging up a terminal needs CAP_SYS_ADMIN";
  }
  bool ended;
  {
    std::unique_lock<std::mutex> guard(read->lock);
    ended = read->ended.wait_for(guard, std::chrono::seconds(5), [&] { return read->done; });
  }
  if (!ended) {
    // It spins on the hung-up device: left to the process's exit, with the port.
    reader.detach();
    port = tp::kInvalidSerialHandle;
    FAIL() << "the read did not return after the hang-up";
  }
  reader.join();
  EXPECT_TRUE(read->result);
  ASSERT_EQ(read->n, 3u);
  EXPECT_EQ(0, memcmp(read->buffer, "abc", 3));
  uint8_t buffer[16];
  uint32_t n = 99;
  EXPECT_FALSE(tp::SerialRead(port, buffer, sizeof buffer, &n));
  EXPECT_EQ(n, 0u);
}

// Multiplier times capacity can exceed what the clock can count from now
// (0xFFFFFFFF ms for each of 2200 bytes): that is no deadline at all, and
// the read waits until the buffer is full, not returning at once.
TEST_F(SerialTest, ATotalTimeOutBeyondTheClockWaitsForAFullBuffer) {
  OpenConfigured();
  ASSERT_TRUE(tp::SerialSetTimeouts(port, tp::SerialTimeouts{0, 0xFFFFFFFFu, 0, 0, 0}));
  std::vector<uint8_t> buffer(2200);
  ASSERT_EQ(write(pty.master, "x", 1), 1);
  ASSERT_TRUE(AwaitQueued(1));
  bool result = false;
  uint32_t n = 0;
  std::atomic<pid_t> reader_id{0};
  std::thread reader([&] {
    reader_id = tavik::test::ThisThreadId();
    result = tp::SerialRead(port, buffer.data(), static_cast<uint32_t>(buffer.size()), &n);
  });
  while (reader_id == 0) std::this_thread::yield();
  const bool taken = AwaitQueued(0);  // the read took the byte (on its way to wait for more)
  const std::string rest(buffer.size() - 1, 'y');
  ASSERT_EQ(write(pty.master, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  reader.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(result);
  EXPECT_EQ(n, buffer.size());
}

TEST_F(SerialTest, OperationsOnTheInvalidHandleFail) {
  uint8_t byte = 0;
  // Not 0, so the check below shows that a failing read also resets the count.
  uint32_t n = 7;
  tp::SerialLineSettings s;
  EXPECT_FALSE(tp::SerialRead(tp::kInvalidSerialHandle, &byte, 1, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(tp::GetLastError(), tp::kErrorInvalidHandle);
  EXPECT_FALSE(tp::SerialWrite(tp::kInvalidSerialHandle, &byte, 1, &n));
  EXPECT_FALSE(tp::SerialGetLineSettings(tp::kInvalidSerialHandle, &s));
  EXPECT_FALSE(tp::SerialPurge(tp::kInvalidSerialHandle, tp::kPurgeRxClear));
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// TAVIK_init / TAVIK_uninit through the real threads on a pseudo-terminal:
// start, repeated start, stop, restart, no device, unload, acknowledgement of
// inbound frames, wall-clock retransmission timing and idle cost.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// windows.h first: the snapshot functions need its types.
#include <tlhelp32.h>
#else
#include <unistd.h>  // gettid
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bus/bus_manager.h"
#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "bus/serial_port.h"
#include "bus_test_access.h"
#include "mcu_peer.h"
#include "state/system_state.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik {
namespace {

using test::Bytes;
using test::Hex;
using test::milliseconds;
using Clock = std::chrono::steady_clock;

const Bytes kNoticeMessage = {0x82, 0xF0, 0x21};
const Bytes kNoticeFrame = {0x22, 0x03, 0x82, 0xF0, 0x21, 0x6A};

// The threads of this process.
int ThreadCount() {
  int n = 0;
#ifdef _WIN32
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
  ::CloseHandle(snapshot);
#else
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
#endif
  return n;
}

// The thread count once it is `expected`, or as it is after two seconds. A
// joined thread can stay listed a moment after its joiner has woken: under
// qemu-user the emulator finishes a guest thread's exit after releasing the
// joiner, and a loaded machine can delay it too. A count that stays wrong is
// still reported as it is.
int ThreadCountReaching(int expected) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  int n = ThreadCount();
  while (n != expected && Clock::now() < deadline) {
    std::this_thread::yield();
    n = ThreadCount();
  }
  return n;
}

// The thread count before the link starts. Creating one thread first lets
// runtimes that add a helper thread of their own with the first thread (the
// ThreadSanitizer's) do so before the count is taken; the count is taken
// once that thread is no longer listed (see ThreadCountReaching).
int BaselineThreadCount() {
#ifdef _WIN32
  std::thread([] {}).join();
#else
  pid_t tid = 0;
  std::thread([&tid] { tid = gettid(); }).join();
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (std::filesystem::exists(task) && Clock::now() < deadline) std::this_thread::yield();
#endif
  return ThreadCount();
}

class Lifecycle : public ::testing::Test {
 protected:
  test::TempRoot root;
  test::PtyLine line;
  test::McuPeer mcu{line};
};

TEST_F(Lifecycle, StartRepeatStopAndStopAgain) {
  const int threads_before = BaselineThreadCount();
  ASSERT_EQ(1, TAVIK_init());
  EXPECT_EQ(threads_before + 2, ThreadCountReaching(threads_before + 2));
  EXPECT_NE(nullptr, SystemState::Instance().GetSender());
  EXPECT_TRUE(line.ReadFor(milliseconds(100)).empty());  // the first start queues nothing

  rmtBusSender* sender = BusTestAccess::Sender(rmtBusManager::Instance());
  EXPECT_EQ(0, TAVIK_init());  // already started: only the notice
  EXPECT_EQ(sender, BusTestAccess::Sender(rmtBusManager::Instance()));
  EXPECT_EQ(Hex(kNoticeFrame), Hex(line.ReadUpTo(kNoticeFrame.size(), milliseconds(1000))));

  EXPECT_EQ(1, TAVIK_uninit());
  EXPECT_EQ(threads_before, ThreadCountReaching(threads_before));  // both threads have ended
  EXPECT_EQ(nullptr, SystemState::Instance().GetSender());
  EXPECT_EQ(nullptr, rmtBusManager::Instance().SerialPort());
  EXPECT_EQ(0, TAVIK_uninit());
}

TEST_F(Lifecycle, UninitWithoutInitReturnsZero) { EXPECT_EQ(0, TAVIK_uninit()); }

TEST_F(Lifecycle, RestartCreatesAFreshPortAndFreshThreads) {
  ASSERT_EQ(1, TAVIK_init());
  ASSERT_EQ(1, TAVIK_uninit());
  ASSERT_EQ(1, TAVIK_init());
  rmtBusManager& manager = rmtBusManager::Instance();
  ASSERT_NE(nullptr, manager.SerialPort());
  EXPECT_TRUE(manager.SerialPort()->IsOpen());
  EXPECT_EQ(BusTestAccess::Sender(manager), SystemState::Instance().GetSender());
  EXPECT_EQ(0, TAVIK_init());  // the new sender carries the notice
  Bytes message;
  ASSERT_TRUE(mcu.NextFrame(&message, milliseconds(1000)));
  EXPECT_EQ(Hex(kNoticeMessage), Hex(message));
  EXPECT_EQ(1, TAVIK_uninit());
}

TEST(LifecycleNoDevice, StartsBothThreadsWithoutADevice) {
  test::TempRoot root;
  tavik_map_device("COM1:", "/dev/tavik-no-such-device");
  const int threads_before = BaselineThreadCount();
  ASSERT_EQ(1, TAVIK_init());
  EXPECT_EQ(threads_before + 2, ThreadCountReaching(threads_before + 2));
  EXPECT_FALSE(rmtBusManager::Instance().SerialPort()->IsOpen());
  EXPECT_EQ(0, TAVIK_init());  // the notice goes nowhere; nothing breaks
  EXPECT_EQ(1, TAVIK_uninit());
  EXPECT_EQ(threads_before, ThreadCountReaching(threads_before));
}

// The destructor (library unload) stops both threads and closes the device
// even when TAVIK_uninit was never called.
TEST_F(Lifecycle, DestroyingAStartedManagerStopsEverything) {
  const int threads_before = BaselineThreadCount();
  {
    rmtBusManager manager;
    ASSERT_EQ(1, manager.Init());
    EXPECT_EQ(threads_before + 2, ThreadCountReaching(threads_before + 2));
  }
  EXPECT_EQ(threads_before, ThreadCountReaching(threads_before));
  EXPECT_EQ(nullptr, SystemState::Instance().GetSender());
  rmtSerialPort again;  // the device was closed
  EXPECT_EQ(1, again.Open(u"COM1:", 19200, 8, 0, 0));
}

TEST_F(Lifecycle, InboundFramesAreAcknowledgedCoalescedPerTick) {
  ASSERT_EQ(1, TAVIK_init());
  mcu.SendFrame({0x05, 0x00});  // an id without a decoder is acknowledged like any other
  uint8_t ack = 0;
  ASSERT_TRUE(mcu.NextLooseByte(&ack, milliseconds(1000)));
  EXPECT_EQ(0x5C, ack);

  mcu.SendFrame({0x03, 0xF0, 0x05});  // key event: 0x51
  ASSERT_TRUE(mcu.NextLooseByte(&ack, milliseconds(1000)));
  EXPECT_EQ(0x51, ack);

  // Three frames in one write: acknowledgements owed between two ticks are
  // written once per tick (the exact coalescing is checked tick by tick in
  // the sender's tests; here a sender tick may fall between the frames).
  Bytes three = test::Frame({0x05, 0x01});
  for (const Bytes& m : {Bytes{0x03, 0xF0, 0x05}, Bytes{0x05, 0x02}}) {
    Bytes f = test::Frame(m);
    three.insert(three.end(), f.begin(), f.end());
  }
  line.Write(three);
  const auto events = mcu.EventsFor(milliseconds(200));
  Bytes loose;
  for (const auto& e : events)
    if (!e.is_frame) loose.push_back(e.byte);
  const auto count = [&](uint8_t b) { return std::count(loose.begin(), loose.end(), b); };
  EXPECT_EQ(1, count(0x51)) << Hex(loose);
  EXPECT_GE(count(0x5C), 1) << Hex(loose);
  EXPECT_LE(count(0x5C), 2) << Hex(loose);
  EXPECT_EQ(loose.size(), static_cast<size_t>(count(0x51) + count(0x5C))) << Hex(loose);

  // A damaged frame gets no answer.
  Bytes bad = test::Frame({0x05, 0x00});
  bad.back() ^= 0xFF;
  line.Write(bad);
  EXPECT_FALSE(mcu.NextLooseByte(&ack, milliseconds(150)));
  EXPECT_EQ(1, TAVIK_uninit());
}

TEST_F(Lifecycle, McuAcknowledgementFreesTheSender) {
  ASSERT_EQ(1, TAVIK_init());
  ASSERT_EQ(0, TAVIK_init());
  ASSERT_EQ(0, TAVIK_init());
  Bytes message;
  ASSERT_TRUE(mcu.NextFrame(&message, milliseconds(1000)));
  const auto first = Clock::now();
  ASSERT_TRUE(mcu.NextFrame(&message, milliseconds(1000)));
  const auto gap = std::chrono::duration_cast<milliseconds>(Clock::now() - first).count();
  EXPECT_LT(gap, 150);  // acknowledged: no retransmission wait (about 40 ms)
  EXPECT_EQ(1, TAVIK_uninit());
}

}  // namespace
}  // namespace tavik

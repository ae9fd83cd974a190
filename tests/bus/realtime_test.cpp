// SPDX-License-Identifier: Apache-2.0
// Wall-clock behaviour of the started link at its real 10 ms ticks:
// retransmission spacing, the cost of an idle link, and the bus threads'
// wake-ups while input flows.
#include <gtest/gtest.h>
#include <time.h>

#ifdef __linux__
#include <sched.h>
#include <unistd.h>  // gettid
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "bus/bus_manager.h"
#include "bus/bus_sender.h"
#include "bus_cpus.h"
#include "bus_test_access.h"
#include "mcu_peer.h"
#include "platform/thread.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik {
namespace {

using test::Bytes;
using test::Hex;
using test::milliseconds;
using Clock = std::chrono::steady_clock;

const Bytes kNoticeMessage = {0x82, 0xF0, 0x21};

class Lifecycle : public ::testing::Test {
 protected:
  test::TempRoot root;
  test::PtyLine line;
  test::McuPeer mcu{line};
};

// Wall clock, 10 ms ticks: with no acknowledgement the notice is written six
// times, about 170 ms apart.
TEST_F(Lifecycle, RetransmissionsInRealTime) {
  mcu.SetAutoAck(false);
  ASSERT_EQ(1, TAVIK_init());
  ASSERT_EQ(0, TAVIK_init());
  std::vector<Clock::time_point> sent;
  Bytes message;
  while (sent.size() < 6 && mcu.NextFrame(&message, milliseconds(1500))) {
    EXPECT_EQ(Hex(kNoticeMessage), Hex(message));
    sent.push_back(Clock::now());
  }
  ASSERT_EQ(6u, sent.size());
  for (size_t i = 1; i < sent.size(); ++i) {
    const auto gap = std::chrono::duration_cast<milliseconds>(sent[i] - sent[i - 1]).count();
    EXPECT_GE(gap, 120) << "between transmissions " << i << " and " << i + 1;
    EXPECT_LE(gap, 300) << "between transmissions " << i << " and " << i + 1;
  }
  EXPECT_FALSE(mcu.NextFrame(&message, milliseconds(400)));  // then it is given up
  EXPECT_EQ(1, TAVIK_uninit());
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Measured once the start is over (threads created, the port set up and
// its watch armed), over two seconds, so that the figure is the idle link's
// and not the start's, which under Wine alone can take tens of milliseconds.
TEST_F(Lifecycle, IdleLinkCostsWellUnderOnePercentOfACore) {
  ASSERT_EQ(1, TAVIK_init());
  std::this_thread::sleep_for(milliseconds(500));
  const double cpu0 = ProcessCpuSeconds();
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(milliseconds(2000));
  const double cpu = ProcessCpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  EXPECT_LT(cpu / wall, 0.01) << "CPU share " << cpu / wall;
  EXPECT_EQ(1, TAVIK_uninit());
}

#ifdef __linux__
// Feeds the line at each of the receiver's ticks, from the tick's own
// thread before its read: the end of one frame and the start of the next.
// The receiver is always inside a frame between ticks, so it keeps ticking
// even if a read finds nothing yet (a pseudo-terminal hands written bytes
// to the reading side from a kernel worker, which a loaded machine delays).
struct FedTicks {
  const platform::CWinThread* receiver = nullptr;
  test::PtyLine* line = nullptr;
  std::atomic<int> ticks{0};
  std::atomic<pid_t> tid{0};
  static Bytes Head() {
    const Bytes f = test::Frame({0x05, 0x00});
    return Bytes(f.begin(), f.begin() + 2);
  }
  static Bytes TailThenHead() {
    const Bytes f = test::Frame({0x05, 0x00});
    Bytes b(f.begin() + 2, f.end());
    b.insert(b.end(), f.begin(), f.begin() + 2);
    return b;
  }
};

void FeedEachTick(const platform::CWinThread* thread, uint32_t, int64_t, int64_t, void* context) {
  auto* fed = static_cast<FedTicks*>(context);
  if (thread != fed->receiver) return;
  fed->tid = gettid();
  fed->line->Write(FedTicks::TailThenHead());
  ++fed->ticks;
}

long VoluntarySwitches(pid_t tid) {
  FILE* f = fopen(("/proc/self/task/" + std::to_string(tid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char text[128];
  long n = -1;
  while (fgets(text, sizeof text, f) != nullptr)
    if (sscanf(text, "voluntary_ctxt_switches: %ld", &n) == 1) break;
  fclose(f);
  return n;
}

bool TicksReach(const FedTicks& fed, int count) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (fed.ticks < count && Clock::now() < deadline) std::this_thread::yield();
  return fed.ticks >= count;
}

// With input at every tick the receiver wakes once per tick: its timer is
// taken when the read's time-out is over and the read counts that time-out
// from the tick's deadline, instead of the thread waking at the deadline and
// again at the end of the time-out (which made two waits a tick, three with
// the wake for the input that came during the time-out). A loaded machine
// adds waits on the pseudo-terminal's kernel locks, whose worker hands the
// bytes just written to the reading side while the read runs: up to one more
// a tick in a run of ctest with every core busy (2.0 once), none on a quiet
// one (1.00). The bound stays well below the three of the old two-wake tick.
TEST_F(Lifecycle, ReceiverWakesOncePerTickWhileBytesFlow) {
  FedTicks fed;
  fed.line = &line;
  ASSERT_EQ(1, TAVIK_init());
  fed.receiver = BusTestAccess::Receiver(rmtBusManager::Instance());
  platform::SetTimerObserver(&FeedEachTick, &fed);
  // The first bytes wake a receiver that waits for input; it then ticks.
  line.Write(FedTicks::Head());
  const bool started = TicksReach(fed, 10);
  const long switches_before = VoluntarySwitches(fed.tid);
  const int ticks_before = fed.ticks;
  const bool ran = started && TicksReach(fed, ticks_before + 100);
  const long switches_after = VoluntarySwitches(fed.tid);
  const int ticks_after = fed.ticks;
  platform::SetTimerObserver(nullptr, nullptr);
  EXPECT_EQ(1, TAVIK_uninit());  // no observer call is still running after this
  tavik_link_stats after{};      // a start counts from zero
  ASSERT_EQ(1, tavik_get_link_stats(&after));

  ASSERT_TRUE(ran) << "the receiver did not keep ticking";
  ASSERT_GE(switches_before, 0);
  const double per_tick = static_cast<double>(switches_after - switches_before) /
                          static_cast<double>(ticks_after - ticks_before);
  EXPECT_LT(per_tick, 2.5) << (switches_after - switches_before) << " waits in "
                           << (ticks_after - ticks_before) << " ticks";
  // A frame was completed at each tick.
  EXPECT_GE(after.frames_received, static_cast<uint64_t>(ticks_after - 1));
}

// The sender's expiries while the MCU streams a frame each tick, and one
// frame queued from the receiver's tick (before its read, when the sender
// waits for the acknowledgement it expects next).
struct StreamedTicks {
  static constexpr int kMaxSenderTicks = 1000;
  static constexpr int kQueueAtTick = 60;
  FedTicks fed;
  const platform::CWinThread* sender = nullptr;
  // Written by the sender's thread only, read after TAVIK_uninit joined it.
  int64_t due_ns[kMaxSenderTicks] = {};
  int64_t woke_ns[kMaxSenderTicks] = {};
  int sender_ticks = 0;
  // Around the QueueMessage made from the receiver's tick kQueueAtTick.
  std::atomic<int64_t> queued_from_ns{0}, queued_until_ns{0};
};

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void FeedAndRecord(const platform::CWinThread* thread, uint32_t id, int64_t due_ns, int64_t woke_ns,
                   void* context) {
  auto* st = static_cast<StreamedTicks*>(context);
  if (thread == st->sender) {
    if (st->sender_ticks < StreamedTicks::kMaxSenderTicks) {
      st->due_ns[st->sender_ticks] = due_ns;
      st->woke_ns[st->sender_ticks] = woke_ns;
      ++st->sender_ticks;
    }
    return;
  }
  FeedEachTick(thread, id, due_ns, woke_ns, &st->fed);
  if (thread == st->fed.receiver && st->fed.ticks == StreamedTicks::kQueueAtTick) {
    const uint8_t entry[] = {0x03, 0x82, 0xF0, 0x21};
    st->queued_from_ns = MonotonicNs();
    EXPECT_TRUE(BusTestAccess::Sender(rmtBusManager::Instance())->QueueMessage(entry));
    st->queued_until_ns = MonotonicNs();
  }
}

// While the MCU streams, each read owes an acknowledgement a period after
// the last: the sender then ticks on its own timer, a period apart to the
// nanosecond, instead of being resumed by the receiver after every read
// (which shows as expiries due at the moments of the reads). A frame queued
// meanwhile still goes at once: the tick that takes it is due when it was
// queued, not at the next expiry of that timer.
TEST_F(Lifecycle, WhileTheMcuStreamsTheSenderTicksOnItsOwnTimerAndAFrameStillGoesAtOnce) {
  // A process on one CPU (taskset -c N) has both bus threads on it: the
  // sender's tick then comes as the receiver's tick ends (the case below).
  cpu_set_t allowed;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two CPUs for the bus threads";
  StreamedTicks st;
  st.fed.line = &line;
  ASSERT_EQ(1, TAVIK_init());
  st.fed.receiver = BusTestAccess::Receiver(rmtBusManager::Instance());
  st.sender = BusTestAccess::Sender(rmtBusManager::Instance());
  platform::SetTimerObserver(&FeedAndRecord, &st);
  line.Write(FedTicks::Head());
  const bool ran = TicksReach(st.fed, 110);
  platform::SetTimerObserver(nullptr, nullptr);
  EXPECT_EQ(1, TAVIK_uninit());
  ASSERT_TRUE(ran) << "the receiver did not keep ticking";
  ASSERT_NE(0, st.queued_until_ns.load());

  int taken = 0;  // the first sender tick after the frame was queued
  while (taken < st.sender_ticks && st.woke_ns[taken] < st.queued_from_ns) ++taken;
  ASSERT_LT(taken, st.sender_ticks) << "no sender tick after the frame was queued";

  // Before it, the ticks of a stream of about 60 frames (from then on the
  // frame keeps the timer running, in phase, whatever the stream does).
  constexpr int64_t kPeriodNs = int64_t{kTickMs} * 1000000;
  int in_phase = 0;
  for (int i = 1; i < taken; ++i)
    if (st.due_ns[i] - st.due_ns[i - 1] == kPeriodNs) ++in_phase;
  // A loaded machine's late read now and then puts the sender on a new
  // phase; woken by the receiver after each read, none would be in phase.
  EXPECT_GE(in_phase, taken / 2) << "of " << taken << " sender ticks";

  // The first tick after the call was due by its end (an expiry already
  // overdue then takes the frame too).
  EXPECT_LE(st.due_ns[taken], st.queued_until_ns.load())
      << "the frame waited " << (st.due_ns[taken] - st.queued_until_ns) / 1000
      << " us for the timer's next expiry";
}

// The sender's and the receiver's expiries while the MCU streams a frame
// each tick, with both bus threads on one CPU.
struct SharedCpuTicks {
  static constexpr int kMax = 1000;
  FedTicks fed;
  const platform::CWinThread* sender = nullptr;
  // Each array is written by one thread only, read after TAVIK_uninit.
  int64_t sender_due_ns[kMax] = {};
  int sender_ticks = 0;
  int64_t receiver_woke_ns[kMax] = {};
  int receiver_ticks = 0;
};

void FeedAndRecordBoth(const platform::CWinThread* thread, uint32_t id, int64_t due_ns,
                       int64_t woke_ns, void* context) {
  auto* st = static_cast<SharedCpuTicks*>(context);
  if (thread == st->sender) {
    if (st->sender_ticks < SharedCpuTicks::kMax) st->sender_due_ns[st->sender_ticks++] = due_ns;
    return;
  }
  if (thread == st->fed.receiver && st->receiver_ticks < SharedCpuTicks::kMax)
    st->receiver_woke_ns[st->receiver_ticks++] = woke_ns;
  FeedEachTick(thread, id, due_ns, woke_ns, &st->fed);
}

// With both bus threads on one CPU (here TAVIK_BUS_CPUS names one), the
// acknowledgements a receiver tick owes bring the sender's tick as that tick
// ends: the sender then runs as soon as the receiver yields the CPU, which
// is woken once per tick instead of again a phase later. On separate CPUs
// the sender's tick is due kAckPhaseMs after the read or later.
TEST_F(Lifecycle, OnOneCpuTheSenderTicksAsTheReceiversTickEnds) {
  const int cpu = test::LastAllowedCpu();
  ASSERT_GE(cpu, 0);
  const test::BusCpusVariable pinned(cpu);
  SharedCpuTicks st;
  st.fed.line = &line;
  ASSERT_EQ(1, TAVIK_init());
  st.fed.receiver = BusTestAccess::Receiver(rmtBusManager::Instance());
  st.sender = BusTestAccess::Sender(rmtBusManager::Instance());
  platform::SetTimerObserver(&FeedAndRecordBoth, &st);
  line.Write(FedTicks::Head());
  const bool ran = TicksReach(st.fed, 100);
  platform::SetTimerObserver(nullptr, nullptr);
  EXPECT_EQ(1, TAVIK_uninit());
  ASSERT_TRUE(ran) << "the receiver did not keep ticking";
  ASSERT_GT(st.sender_ticks, 10) << "the sender hardly ticked";

  // Each sender tick against the receiver's last wake before it.
  constexpr int64_t kHalfPhaseNs = int64_t{rmtBusSender::kAckPhaseMs} * 500000;
  int at_tick_end = 0, compared = 0, r = 0;
  for (int i = 0; i < st.sender_ticks; ++i) {
    while (r + 1 < st.receiver_ticks && st.receiver_woke_ns[r + 1] <= st.sender_due_ns[i]) ++r;
    if (st.receiver_woke_ns[r] > st.sender_due_ns[i]) continue;  // before the stream
    ++compared;
    if (st.sender_due_ns[i] - st.receiver_woke_ns[r] < kHalfPhaseNs) ++at_tick_end;
  }
  // A receiver tick takes some tens of microseconds; a loaded machine may
  // stretch one now and then.
  EXPECT_GE(at_tick_end, compared * 3 / 4) << "of " << compared << " sender ticks";
}

// End of the MCU's initialisation after its step shows a message box on the
// receiver's thread, which waits for it to close. The frame's
// acknowledgement was owed before the box: with both bus threads on one
// CPU it still goes out while the box is open, not when it closes (the MCU
// would meanwhile retransmit the frame).
TEST_F(Lifecycle, OnOneCpuTheAcknowledgementOfAFrameGoesOutWhileItsMessageBoxIsOpen) {
  const int cpu = test::LastAllowedCpu();
  ASSERT_GE(cpu, 0);
  const test::BusCpusVariable pinned(cpu);
  struct Box {
    std::atomic<bool> was_shown{false};
    std::promise<void> shown;
    std::promise<void> closed;
    std::shared_future<void> close = closed.get_future().share();
    static void Show(const char* /*text*/, void* ctx) {
      auto* box = static_cast<Box*>(ctx);
      if (!box->was_shown.exchange(true)) box->shown.set_value();
      box->close.wait_for(std::chrono::seconds(10));  // bounded: a failing test still ends
    }
  } box;
  tavik_set_message_box_handler(&Box::Show, &box);
  ASSERT_EQ(1, TAVIK_init());  // waits for the step, then the end
  [&] {
    mcu.SendFrame({0x06, 0xF0});
    uint8_t ack = 0;
    ASSERT_TRUE(mcu.NextLooseByte(&ack, milliseconds(2000)));
    EXPECT_EQ(0x5C, ack);
    mcu.SendFrame({0x01, 0xF0});
    auto shown = box.shown.get_future();
    ASSERT_EQ(std::future_status::ready, shown.wait_for(std::chrono::seconds(5)));
    ack = 0;
    ASSERT_TRUE(mcu.NextLooseByte(&ack, milliseconds(2000)))
        << "no acknowledgement while the message box was open";
    EXPECT_EQ(0x5C, ack);
  }();
  box.closed.set_value();
  EXPECT_EQ(1, TAVIK_uninit());
  tavik_set_message_box_handler(nullptr, nullptr);
}

#endif

}  // namespace
}  // namespace tavik

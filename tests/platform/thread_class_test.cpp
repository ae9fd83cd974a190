// SPDX-License-Identifier: Apache-2.0
// The scheduling class of worker threads on Linux: the choice for given
// rights and switch, and what real threads read back with
// sched_getscheduler under a given user, RLIMIT_RTPRIO and TAVIK_REALTIME
// (each case in a child process of its own, which may drop root); the
// priority inheritance of the platform's locks that goes with the real-time
// class; and the timer observer that the benchmarks measure tick lateness
// with.
#include "platform/thread_class.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "tavik_platform.h"

namespace tp = tavik::platform;

namespace {

// ---- the choice ----------------------------------------------------------------

struct ChoiceCase {
  const char* name;
  int priority;
  tp::ThreadRights rights;
  bool realtime;
  int value;
  const char* why;
};

tp::ThreadRights Rights(bool off, bool sys_nice, bool root, uint64_t rtprio, uint64_t nice = 0) {
  tp::ThreadRights r;
  r.realtime_switched_off = off;
  r.sys_nice = sys_nice;
  r.root = root;
  r.rtprio_limit = rtprio;
  r.nice_limit = nice;
  return r;
}

TEST(ThreadClassChoice, RaisedPrioritiesTakeALowRealTimePriorityWhereAllowed) {
  const ChoiceCase cases[] = {
      {"root", 1, Rights(false, true, true, 0), true, 2, "root"},
      {"capability", 1, Rights(false, true, false, 0), true, 2, "CAP_SYS_NICE"},
      {"most urgent is capped at 3", 0, Rights(false, true, true, 0), true, 3, "root"},
      {"above normal", 2, Rights(false, true, true, 0), true, 1, "root"},
      {"limit above the wish", 1, Rights(false, false, false, 10), true, 2, "RLIMIT_RTPRIO 10"},
      {"limit below the wish", 1, Rights(false, false, false, 1), true, 1, "RLIMIT_RTPRIO 1"},
      {"no right", 1, Rights(false, false, false, 0), false, -10,
       "no real-time right: no CAP_SYS_NICE, RLIMIT_RTPRIO 0"},
      {"switched off as root", 1, Rights(true, true, true, 0), false, -10, "TAVIK_REALTIME=0"},
      {"switched off with a limit", 1, Rights(true, false, false, 10), false, -10,
       "TAVIK_REALTIME=0"},
      {"normal never", 3, Rights(false, true, true, 99), false, 0, ""},
      {"lowered never", 5, Rights(false, true, true, 99), false, 10, ""},
  };
  for (const ChoiceCase& c : cases) {
    const tp::ThreadClass got = tp::ChooseThreadClass(c.priority, c.rights);
    EXPECT_EQ(c.realtime, got.realtime) << c.name;
    EXPECT_EQ(c.value, got.value) << c.name;
    EXPECT_STREQ(c.why, got.why) << c.name;
  }
}

TEST(ThreadClassChoice, ANiceValueNeedsTheCapabilityOrAHighEnoughRlimitNice) {
  // -10 needs 20 - RLIMIT_NICE <= -10, that is a limit of 30 or more.
  EXPECT_FALSE(tp::ChooseThreadClass(1, Rights(true, false, false, 0, 0)).nice_allowed);
  EXPECT_FALSE(tp::ChooseThreadClass(1, Rights(true, false, false, 0, 29)).nice_allowed);
  EXPECT_TRUE(tp::ChooseThreadClass(1, Rights(true, false, false, 0, 30)).nice_allowed);
  EXPECT_TRUE(tp::ChooseThreadClass(1, Rights(true, true, false, 0, 0)).nice_allowed);
  EXPECT_TRUE(tp::ChooseThreadClass(5, Rights(false, false, false, 0, 0)).nice_allowed);
}

// ---- real threads --------------------------------------------------------------

// What a worker thread finds itself running with.
struct Readback {
  int policy = -1;  // without the reset-on-fork flag
  bool reset_on_fork = false;
  int rt_priority = -1;
  int nice = 99;
  char description[160] = {};
  char setup_error[80] = {};
};

class ProbeThread : public tp::CWinThread {
 public:
  bool InitInstance() override {
    const int policy = sched_getscheduler(0);
    m_result.policy = policy & ~SCHED_RESET_ON_FORK;
    m_result.reset_on_fork = (policy & SCHED_RESET_ON_FORK) != 0;
    sched_param param{};
    sched_getparam(0, &param);
    m_result.rt_priority = param.sched_priority;
    errno = 0;
    m_result.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    return false;  // nothing else to do: the thread ends
  }
  Readback m_result;
};

struct ChildSetup {
  bool drop_root = false;          // become nobody (no capabilities)
  int rtprio = -1;                 // RLIMIT_RTPRIO to set, -1 to leave
  const char* realtime = nullptr;  // TAVIK_REALTIME, nullptr unset
  int priority = tp::kPriorityHighest;
};

// The calling thread's nice value, which a thread it starts begins with: a
// thread left in the normal class keeps it (the suite may run under nice).
int InheritedNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

bool HasSysNiceNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0)
      return (std::strtoull(line.c_str() + 7, nullptr, 16) >> 23 & 1) != 0;  // CAP_SYS_NICE
  }
  return false;
}

// Runs a worker thread in a child process set up as asked and reads back
// its scheduling. The child has one thread when it forks (this test's), so
// it may start others.
Readback RunInChild(const ChildSetup& setup) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Readback r;
    auto fail = [&](const char* what) {
      snprintf(r.setup_error, sizeof r.setup_error, "%s: %s", what, strerror(errno));
      (void)!write(fds[1], &r, sizeof r);
      _exit(1);
    };
    if (setup.rtprio >= 0) {
      const rlimit limit{static_cast<rlim_t>(setup.rtprio), static_cast<rlim_t>(setup.rtprio)};
      if (setrlimit(RLIMIT_RTPRIO, &limit) != 0) fail("setrlimit");
    }
    if (setup.realtime != nullptr)
      setenv("TAVIK_REALTIME", setup.realtime, 1);
    else
      unsetenv("TAVIK_REALTIME");
    if (setup.drop_root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      fail("setuid");
    ProbeThread probe;
    probe.m_bAutoDelete = false;
    if (!probe.CreateThread(setup.priority, 0, false)) fail("CreateThread");
    probe.WaitForEnd();
    r = probe.m_result;
    tp::DescribeThreadPriority(setup.priority, r.description, sizeof r.description);
    (void)!write(fds[1], &r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  Readback r;
  if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
    snprintf(r.setup_error, sizeof r.setup_error, "no result from the child");
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return r;
}

class ThreadClassOnLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set the users and limits of the cases";
  }
};

TEST_F(ThreadClassOnLinux, WithTheRightABusPriorityThreadRunsSchedFifo2) {
  if (!HasSysNiceNow()) GTEST_SKIP() << "root without CAP_SYS_NICE here";
  const Readback r = RunInChild({});
  ASSERT_STREQ("", r.setup_error);
  EXPECT_EQ(SCHED_FIFO, r.policy);
  EXPECT_EQ(2, r.rt_priority);
  EXPECT_TRUE(r.reset_on_fork) << "children forked by the thread start in the normal class";
  EXPECT_STREQ("real-time SCHED_FIFO 2 (root)", r.description);
}

TEST_F(ThreadClassOnLinux, SwitchedOffTheThreadTakesNiceMinusTen) {
  if (!HasSysNiceNow()) GTEST_SKIP() << "root without CAP_SYS_NICE here";
  ChildSetup s;
  s.realtime = "0";
  const Readback r = RunInChild(s);
  ASSERT_STREQ("", r.setup_error);
  EXPECT_EQ(SCHED_OTHER, r.policy);
  EXPECT_EQ(-10, r.nice);
  EXPECT_STREQ("normal class, nice -10 (TAVIK_REALTIME=0)", r.description);
  // Any other value leaves the real-time class on.
  s.realtime = "1";
  EXPECT_EQ(SCHED_FIFO, RunInChild(s).policy);
}

TEST_F(ThreadClassOnLinux, WithoutAnyRightTheThreadStaysInTheNormalClass) {
  ChildSetup s;
  s.drop_root = true;
  s.rtprio = 0;
  const Readback r = RunInChild(s);
  ASSERT_STREQ("", r.setup_error);
  EXPECT_EQ(SCHED_OTHER, r.policy);
  EXPECT_EQ(InheritedNice(), r.nice);  // nice -10 needs a right too
  EXPECT_STREQ(
      "normal class, nice unchanged (no right to nice -10) (no real-time right: no "
      "CAP_SYS_NICE, RLIMIT_RTPRIO 0)",
      r.description);
}

TEST_F(ThreadClassOnLinux, AnRlimitRtprioGivesSchedFifoUpToTheLimit) {
  struct Case {
    int limit;
    const char* realtime;
    int policy;
    int rt_priority;
  };
  for (const Case c : {Case{1, nullptr, SCHED_FIFO, 1}, Case{10, nullptr, SCHED_FIFO, 2},
                       Case{10, "0", SCHED_OTHER, 0}}) {
    ChildSetup s;
    s.drop_root = true;
    s.rtprio = c.limit;
    s.realtime = c.realtime;
    const Readback r = RunInChild(s);
    if (std::strncmp(r.setup_error, "setrlimit", 9) == 0)
      GTEST_SKIP() << "cannot raise RLIMIT_RTPRIO here (" << r.setup_error << ")";
    ASSERT_STREQ("", r.setup_error);
    EXPECT_EQ(c.policy, r.policy) << "limit " << c.limit;
    EXPECT_EQ(c.rt_priority, r.rt_priority) << "limit " << c.limit;
  }
}

TEST_F(ThreadClassOnLinux, NormalPriorityIsNeverRealTime) {
  ChildSetup s;
  s.priority = tp::kPriorityNormal;
  const Readback r = RunInChild(s);
  ASSERT_STREQ("", r.setup_error);
  EXPECT_EQ(SCHED_OTHER, r.policy);
  EXPECT_EQ(InheritedNice(), r.nice);
}

// ---- the timer observer --------------------------------------------------------

struct Seen {
  const tp::CWinThread* thread;
  uint32_t timer;
  int64_t deadline, woke;
};

struct Observed {
  std::atomic<int> count{0};
  Seen seen[16];
};

void Observe(const tp::CWinThread* thread, uint32_t timer, int64_t deadline, int64_t woke,
             void* context) {
  auto* o = static_cast<Observed*>(context);
  const int i = o->count.load();
  if (i < 16) o->seen[i] = Seen{thread, timer, deadline, woke};
  o->count.store(i + 1);
}

// Takes three expiries of its 10 ms timer, then a posted message with the
// timer message's value, then ends.
class ThreeTicks : public tp::CWinThread {
 public:
  bool InitInstance() override {
    m_timer = SetTimer(10);
    return true;
  }
  bool PreTranslateMessage(const tp::ThreadMessage& msg) override {
    if (msg.message == tp::kMsgTimer && msg.wParam == m_timer && m_ticks < 3 && ++m_ticks == 3) {
      SuspendTimer(m_timer);
      PostThreadMessage(tp::kMsgTimer, m_timer, 0);  // posted: no expiry
      PostQuitMessage();
    }
    return false;
  }
  uint32_t m_timer = 0;
  int m_ticks = 0;
};

// ---- priority inheritance ----------------------------------------------------------------

// All on one CPU: a normal-class thread holds a platform lock, a real-time
// thread of low priority spins, and one of higher priority asks for the
// lock. With priority inheritance the holder runs at the waiter's priority,
// ahead of the spinner, and lets go; without it the holder would wait for
// the spinner, which gives up 100 ms after the waiter asked (before the
// kernel's throttling of real-time threads, or its server of normal-class
// ones, would run the holder anyway).
TEST(LocksOnLinux, AHeldLockLendsItsHolderTheWaitersPriority) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPatience = std::chrono::milliseconds(100);
  if (!tp::LocksInheritPriority()) GTEST_SKIP() << "no real-time class here, or TAVIK_REALTIME=0";
  cpu_set_t allowed;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs a second CPU for the test's own thread";
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  const auto pin = [&] { return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0; };
  // This thread starts the others: kept off their CPU, where the spinner
  // would starve it.
  cpu_set_t others = allowed;
  CPU_CLR(cpu, &others);
  ASSERT_EQ(0, pthread_setaffinity_np(pthread_self(), sizeof others, &others));
  const auto fifo = [](int priority) {
    sched_param p{};
    p.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
  };

  tp::CriticalSection lock;
  std::atomic<int> stage{0};  // 1 held, 2 the spinner spins, 3 the waiter has the lock
  std::atomic<bool> set_up{true}, spinner_gave_up{false};
  std::atomic<int64_t> asked_ns{0};  // when the waiter asked for the lock
  std::thread holder([&] {
    set_up = set_up && pin();
    lock.Enter();
    stage = 1;
    while (stage.load() < 2) {
    }
    lock.Leave();
  });
  while (stage.load() < 1) std::this_thread::yield();
  std::thread spinner([&] {
    set_up = set_up && pin() && fifo(1);
    stage = 2;
    const auto start = Clock::now();
    while (stage.load() < 3) {
      const int64_t asked = asked_ns.load();
      const auto now = Clock::now();
      if ((asked != 0 && now - Clock::time_point(Clock::duration(asked)) > kPatience) ||
          now - start > std::chrono::seconds(5)) {
        spinner_gave_up = true;
        break;
      }
    }
  });
  while (stage.load() < 2) std::this_thread::yield();
  std::thread waiter([&] {
    set_up = set_up && fifo(3) && pin();  // real-time first: normal class, it could not move in
    asked_ns = Clock::now().time_since_epoch().count();
    lock.Enter();
    stage = 3;
    lock.Leave();
  });
  waiter.join();
  spinner.join();
  holder.join();
  pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
  ASSERT_TRUE(set_up.load()) << "could not pin the threads or give them SCHED_FIFO";
  EXPECT_FALSE(spinner_gave_up.load()) << "the holder ran only once the spinner stopped";
}

TEST(TimerObserver, SeesEachExpiryWithItsDeadlineAndNothingPosted) {
  Observed observed;
  tp::SetTimerObserver(&Observe, &observed);
  ThreeTicks thread;
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  thread.WaitForEnd();
  tp::SetTimerObserver(nullptr, nullptr);
  ASSERT_EQ(3, observed.count.load());
  for (int i = 0; i < 3; ++i) {
    const Seen& s = observed.seen[i];
    EXPECT_EQ(&thread, s.thread);
    EXPECT_EQ(thread.m_timer, s.timer);
    EXPECT_LE(s.deadline, s.woke) << "an expiry is taken at its deadline or later";
    if (i > 0) {
      // Absolute deadlines, whole periods apart (a late loop skips in phase).
      const int64_t step = s.deadline - observed.seen[i - 1].deadline;
      EXPECT_GT(step, 0);
      EXPECT_EQ(0, step % 10'000'000) << "step " << step;
    }
  }
}

TEST(TimerObserver, IsOffWhenUnset) {
  Observed observed;
  tp::SetTimerObserver(&Observe, &observed);
  tp::SetTimerObserver(nullptr, nullptr);
  ThreeTicks thread;
  thread.m_bAutoDelete = false;
  ASSERT_TRUE(thread.CreateThread(tp::kPriorityNormal, 0, false));
  thread.WaitForEnd();
  EXPECT_EQ(3, thread.m_ticks);
  EXPECT_EQ(0, observed.count.load());
}

// ---- worker thread CPUs (TAVIK_BUS_CPUS) ------------------------------------------------

// Records the CPUs it may run on as it starts, and its sole CPU, then ends.
class CpuRecorder : public tp::CWinThread {
 public:
  bool InitInstance() override {
    CPU_ZERO(&m_cpus);
    sched_getaffinity(0, sizeof m_cpus, &m_cpus);
    m_sole_cpu = tp::CurrentThreadSoleCpu();
    return false;
  }
  cpu_set_t m_cpus;
  int m_sole_cpu = -2;
};

cpu_set_t CpusOfAThread(int priority, int* sole_cpu = nullptr) {
  CpuRecorder thread;
  thread.m_bAutoDelete = false;
  EXPECT_TRUE(thread.CreateThread(priority, 0, false));
  thread.WaitForEnd();
  if (sole_cpu != nullptr) *sole_cpu = thread.m_sole_cpu;
  return thread.m_cpus;
}

struct LogLines {
  std::vector<std::string> lines;
  tp::CriticalSection lock;
  static void Handle(const char* line, void* ctx) {
    auto* self = static_cast<LogLines*>(ctx);
    tp::CriticalSectionGuard guard(self->lock);
    self->lines.emplace_back(line);
  }
};

class WorkerThreadCpus : public ::testing::Test {
 protected:
  void SetUp() override {
    CPU_ZERO(&process_);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof process_, &process_));
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &process_)) last_ = cpu;
    tavik_set_log_handler(&LogLines::Handle, &log_);
  }
  void TearDown() override {
    tavik_set_log_handler(nullptr, nullptr);
    unsetenv("TAVIK_BUS_CPUS");
  }
  std::string Described() {
    char text[80];
    tp::DescribeWorkerThreadCpus(text, sizeof text);
    return text;
  }
  cpu_set_t process_;
  int last_ = -1;
  LogLines log_;
};

// A raised worker thread takes the CPUs of the list that the process may
// run on (a CPU it may not is dropped), and then has a sole CPU where the
// list leaves it one; a thread of normal priority, and
// every thread while the variable is unset, keeps the process's CPUs.
TEST_F(WorkerThreadCpus, RaisedThreadsTakeTheListedCpusTheProcessMayUse) {
  unsetenv("TAVIK_BUS_CPUS");
  int sole = -2;
  cpu_set_t got = CpusOfAThread(tp::kPriorityHighest, &sole);
  EXPECT_TRUE(CPU_EQUAL(&process_, &got));
  EXPECT_EQ(CPU_COUNT(&process_) == 1 ? last_ : -1, sole);
  EXPECT_EQ("", Described());

  const std::string listed = std::to_string(last_) + ",1023";
  ASSERT_FALSE(CPU_ISSET(1023, &process_)) << "the test needs a CPU this process may not use";
  setenv("TAVIK_BUS_CPUS", listed.c_str(), 1);
  got = CpusOfAThread(tp::kPriorityHighest, &sole);
  EXPECT_EQ(last_, sole);
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(last_, &only);
  EXPECT_TRUE(CPU_EQUAL(&only, &got)) << CPU_COUNT(&got) << " CPUs";
  EXPECT_EQ(", on CPUs " + std::to_string(last_), Described());
  got = CpusOfAThread(tp::kPriorityNormal);
  EXPECT_TRUE(CPU_EQUAL(&process_, &got));
  EXPECT_TRUE(log_.lines.empty()) << log_.lines.front();
}

// The CPUs are chosen as CreateThread is called: a thread created while the
// variable names a CPU is pinned to it even when the variable is gone by the
// time it runs, and one created before the variable was set is not.
TEST_F(WorkerThreadCpus, TheListIsReadWhenTheThreadIsCreatedNotWhenItRuns) {
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(last_, &only);
  const struct {
    bool set_at_create;
    const cpu_set_t* expected;
  } cases[] = {{true, &only}, {false, &process_}};
  for (const auto& c : cases) {
    if (c.set_at_create)
      setenv("TAVIK_BUS_CPUS", std::to_string(last_).c_str(), 1);
    else
      unsetenv("TAVIK_BUS_CPUS");
    CpuRecorder thread;
    thread.m_bAutoDelete = false;
    ASSERT_TRUE(thread.CreateThread(tp::kPriorityHighest, 0, true));
    if (c.set_at_create)
      unsetenv("TAVIK_BUS_CPUS");
    else
      setenv("TAVIK_BUS_CPUS", std::to_string(last_).c_str(), 1);
    thread.ResumeThread();
    thread.WaitForEnd();
    EXPECT_TRUE(CPU_EQUAL(c.expected, &thread.m_cpus))
        << "set at create: " << c.set_at_create << ", " << CPU_COUNT(&thread.m_cpus) << " CPUs";
  }
  EXPECT_TRUE(log_.lines.empty()) << log_.lines.front();
}

// A list that cannot be read, or that names only CPUs the process may not
// use, leaves the thread where the process may run, with a line that says so
// (naming CPUs as read back, never the variable's own text).
TEST_F(WorkerThreadCpus, AListThatCannotBeUsedLeavesTheThreadUnpinnedAndSaysWhy) {
  const struct {
    const char* value;
    const char* line;
  } cases[] = {
      {"2;3\nthread: forged",
       "thread: TAVIK_BUS_CPUS is not a CPU list (such as 3, 2,3 or "
       "2-3); the thread is not pinned"},
      {"1023,1022",
       "thread: TAVIK_BUS_CPUS=1022-1023 names no CPU this process may run on; "
       "the thread is not pinned"},
  };
  ASSERT_FALSE(CPU_ISSET(1022, &process_) || CPU_ISSET(1023, &process_))
      << "the test needs CPUs this process may not use";
  for (const auto& c : cases) {
    log_.lines.clear();
    setenv("TAVIK_BUS_CPUS", c.value, 1);
    const cpu_set_t got = CpusOfAThread(tp::kPriorityHighest);
    EXPECT_TRUE(CPU_EQUAL(&process_, &got)) << c.value;
    EXPECT_EQ("", Described()) << c.value;
    ASSERT_EQ(1u, log_.lines.size()) << c.value;
    EXPECT_EQ(c.line, log_.lines[0]);
  }
}

}  // namespace

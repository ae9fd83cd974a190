// SPDX-License-Identifier: Apache-2.0
// CWinThread over a Win32 thread and its own message queue: posts go through
// PostThreadMessageW, the loop takes them with PeekMessageW and waits in
// MsgWaitForMultipleObjectsEx. Periodic timers are kept by the loop itself on
// absolute deadlines of the performance counter and arrive as WM_TIMER (275)
// carrying their id, as a window-less SetTimer's do; unlike those they can be
// suspended and resumed from any thread and keep their id. The device watch
// of an idle loop waits on an event of the port (see SerialWatchArm).
#include <process.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/env_switches.h"
#include "platform/thread.h"
#include "platform/timer_observer.h"
#include "platform/timer_schedule.h"
#include "platform/win32_internal.h"

namespace tavik::platform {

namespace win32 {
int64_t MonotonicNowNs() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  const int64_t ticks = now.QuadPart;
  return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}
}  // namespace win32

namespace {

// Messages kept while no loop has the queue open (before Run, or after it).
constexpr size_t kPendingCapacity = 256;
// How often an idle loop watching a port that cannot be waited on looks at
// it.
constexpr int64_t kWatchPollNs = 5 * kNsPerMs;

static_assert(kMsgQuit == WM_QUIT && kMsgTimer == WM_TIMER, "message values are the system's");

// 10 ms timers need the system timer's 1 ms resolution (the default tick is
// 15.6 ms on desktop Windows); asked for once, for the process's lifetime.
void UseFineTimerResolution() {
  static const bool done = [] {
    using TimeBeginPeriod = UINT(WINAPI*)(UINT);
    HMODULE winmm = ::LoadLibraryW(L"winmm.dll");
    if (winmm == nullptr) return false;
    auto begin = reinterpret_cast<TimeBeginPeriod>(
        reinterpret_cast<void*>(::GetProcAddress(winmm, "timeBeginPeriod")));
    return begin != nullptr && begin(1) == 0;
  }();
  (void)done;
}

int NativePriority(int priority) {
  // 0 most urgent .. 3 normal .. 7 idle, the scale of the original platform.
  switch (priority) {
    case 0:
      return THREAD_PRIORITY_TIME_CRITICAL;
    case 1:
      return THREAD_PRIORITY_HIGHEST;
    case 2:
      return THREAD_PRIORITY_ABOVE_NORMAL;
    case 3:
      return THREAD_PRIORITY_NORMAL;
    case 4:
      return THREAD_PRIORITY_BELOW_NORMAL;
    case 5:
      return THREAD_PRIORITY_LOWEST;
    default:
      return priority < 0 ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_IDLE;
  }
}

}  // namespace

struct ThreadState {
  CRITICAL_SECTION lock;
  HANDLE wake = nullptr;    // auto-reset: timers or the watch changed
  HANDLE resume = nullptr;  // manual-reset: the thread may run
  // Manual-reset: the thread runs its entry (it has passed the system's
  // start-up, which takes the loader lock).
  HANDLE started = nullptr;
  // Manual-reset: the thread is done with this object and with the code of
  // the library above it; what is left is its exit (see ThreadEntry).
  HANDLE finished = nullptr;
  HMODULE module = nullptr;  // this library, held for the thread until it ends
  TimerSchedule timers;

  // While a loop runs, posts go to its thread's queue; otherwise they wait
  // here and the next loop takes them first.
  bool queue_open = false;
  DWORD loop_thread_id = 0;
  ThreadMessage pending[kPendingCapacity];
  size_t pending_head = 0;
  size_t pending_count = 0;

  HANDLE thread = nullptr;
  DWORD thread_id = 0;
  bool created = false;
  bool joined = false;
  bool suspended = false;
  bool cancelled = false;  // destroyed while still suspended: end without running
  int priority = 3;
  CWinThread* owner = nullptr;
  CRITICAL_SECTION join_lock;

  SerialHandle watch_device = kInvalidSerialHandle;
  uint32_t watch_message = 0;

  TimerExpiry expiry;  // the one NextMessage returned last

  ThreadState() {
    ::InitializeCriticalSection(&lock);
    ::InitializeCriticalSection(&join_lock);
    wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    resume = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    started = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~ThreadState() {
    if (thread != nullptr) ::CloseHandle(thread);
    if (started != nullptr) ::CloseHandle(started);
    if (finished != nullptr) ::CloseHandle(finished);
    ::CloseHandle(resume);
    ::CloseHandle(wake);
    ::DeleteCriticalSection(&join_lock);
    ::DeleteCriticalSection(&lock);
  }
};

namespace {

struct Locked {
  explicit Locked(CRITICAL_SECTION& cs) : m_cs(cs) { ::EnterCriticalSection(&m_cs); }
  ~Locked() { ::LeaveCriticalSection(&m_cs); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  CRITICAL_SECTION& m_cs;
};

// Milliseconds to wait from `now` until `deadline`, rounded up.
DWORD WaitMs(int64_t deadline, int64_t now) {
  if (deadline == kNoDeadline) return INFINITE;
  if (deadline <= now) return 0;
  const int64_t ms = (deadline - now + kNsPerMs - 1) / kNsPerMs;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
}

// The next message: a posted one first, else the earliest due timer, else
// the watch's message once the device has input. Waits in between on the
// queue and the wake event, until the earliest deadline.
ThreadMessage NextMessage(ThreadState& s) {
  s.expiry = {};  // a posted message is no expiry, whatever its value
  for (;;) {
    MSG m;
    if (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.hwnd != nullptr) {
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);  // a window of this thread (not the driver's)
        continue;
      }
      return ThreadMessage{m.message, static_cast<uint32_t>(m.wParam),
                           static_cast<uint32_t>(m.lParam)};
    }
    int64_t earliest = kNoDeadline;
    HANDLE watch_event = nullptr;
    {
      Locked guard(s.lock);
      const int64_t now = win32::MonotonicNowNs();
      const uint32_t due = s.timers.TakeExpiry(now, &earliest, &s.expiry);
      if (due != 0) return ThreadMessage{kMsgTimer, due, 0};
      if (s.watch_device != kInvalidSerialHandle) {
        // Armed before the input queue is looked at, so that a byte arriving
        // in between still ends the wait.
        watch_event = win32::SerialWatchArm(s.watch_device);
        if (win32::SerialWatchReady(s.watch_device)) {
          s.watch_device = kInvalidSerialHandle;
          return ThreadMessage{s.watch_message, 0, 0};
        }
        // A port that cannot be waited on is looked at instead.
        if (watch_event == nullptr && now + kWatchPollNs < earliest) earliest = now + kWatchPollNs;
      }
    }
    const DWORD wait = WaitMs(earliest, win32::MonotonicNowNs());
    const HANDLE events[2] = {s.wake, watch_event};
    ::MsgWaitForMultipleObjectsEx(watch_event != nullptr ? 2 : 1, events, wait, QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
  }
}

// Waits until the thread has ended, or has finished with its object and is
// on its way out (see ThreadEntry).
void WaitForThread(ThreadState& s) {
  const HANDLE ends[2] = {s.thread, s.finished};
  ::WaitForMultipleObjects(s.finished != nullptr ? 2 : 1, ends, FALSE, INFINITE);
}

// Whether the calling thread holds the loader lock: it runs a library's
// entry point (or its static constructors) for a load. The lock is the
// process block's LoaderLock, a critical section whose owner field is its
// thread's id.
bool HoldsLoaderLock() {
#ifdef _WIN64
  constexpr size_t kLoaderLockOffset = 0x110;
#else
  constexpr size_t kLoaderLockOffset = 0xA0;
#endif
  using Query = void*(NTAPI*)();
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto current_peb = reinterpret_cast<Query>(reinterpret_cast<void*>(
      ntdll != nullptr ? ::GetProcAddress(ntdll, "RtlGetCurrentPeb") : nullptr));
  const auto* peb = static_cast<const BYTE*>(current_peb != nullptr ? current_peb() : nullptr);
  if (peb == nullptr) return false;
  CRITICAL_SECTION* lock = nullptr;
  memcpy(&lock, peb + kLoaderLockOffset, sizeof lock);
  return lock != nullptr &&
         reinterpret_cast<uintptr_t>(lock->OwningThread) == ::GetCurrentThreadId();
}

// A thread takes the loader lock to start and to end; a program that
// unloads the library holds that lock while the library's static objects
// are destroyed and stop their threads. So CreateThread returns only once
// the thread has started, the thread signals `finished` once it no longer
// needs its object, and its exit does not count: it holds a reference to
// this library (the code it still runs), and lets go of it and ends in one
// system call.
unsigned __stdcall ThreadEntry(void* arg) {
  ThreadState& s = *static_cast<ThreadState*>(arg);
  const HMODULE module = s.module;
  ::SetEvent(s.started);
  ::WaitForSingleObject(s.resume, INFINITE);
  bool cancelled;
  CWinThread* self;
  {
    Locked guard(s.lock);
    cancelled = s.cancelled;
    self = s.owner;
  }
  if (!cancelled) {  // else the object is being destroyed and waits for us
    MarkLibraryThread();
    self->Run();
  }
  if (!cancelled && self->m_bAutoDelete)
    delete self;
  else
    ::SetEvent(s.finished);
  if (module != nullptr) ::FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

void ApplyThreadPriority(int priority) {
  ::SetThreadPriority(::GetCurrentThread(), NativePriority(priority));
}

namespace {

struct DetachedStart {
  int priority;
  void (*body)();
};

unsigned __stdcall DetachedEntry(void* arg) {
  const DetachedStart start = *static_cast<DetachedStart*>(arg);
  delete static_cast<DetachedStart*>(arg);
  MarkLibraryThread();
  start.body();
  return 0;
}

}  // namespace

bool StartDetachedThread(int priority, void (*body)()) {
  ReadEnvSwitches();
  auto* start = new DetachedStart{priority, body};
  const uintptr_t handle =
      _beginthreadex(nullptr, 0, DetachedEntry, start, CREATE_SUSPENDED, nullptr);
  if (handle == 0) {
    delete start;
    return false;
  }
  const HANDLE thread = reinterpret_cast<HANDLE>(handle);
  ::SetThreadPriority(thread, NativePriority(priority));
  ::ResumeThread(thread);
  ::CloseHandle(thread);
  return true;
}

void DescribeThreadPriority(int priority, char* out, size_t size) {
  if (size == 0) return;
  snprintf(out, size, "thread priority %d", NativePriority(priority));
}

// Worker threads are not pinned on Windows: TAVIK_BUS_CPUS is ignored.
void DescribeWorkerThreadCpus(char* out, size_t size) {
  if (size != 0) out[0] = 0;
}

int CurrentThreadSoleCpu() { return -1; }

CWinThread::CWinThread() : m_state(new ThreadState) { m_state->owner = this; }

CWinThread::~CWinThread() {
  ThreadState& s = *m_state;
  {
    Locked join(s.join_lock);
    if (s.created && !s.joined && s.thread_id != ::GetCurrentThreadId()) {
      bool never_ran;
      {
        Locked guard(s.lock);
        never_ran = s.suspended;
        if (never_ran) {
          s.cancelled = true;
          s.suspended = false;
          ::SetEvent(s.resume);
        }
      }
      // A running thread deleted by its owner is the owner's business; one
      // that never ran ends at once.
      if (never_ran) WaitForThread(s);
    }
    s.joined = true;
  }
  delete m_state;
}

bool CWinThread::InitInstance() { return true; }

bool CWinThread::PreTranslateMessage(const ThreadMessage&) { return false; }

int CWinThread::ExitInstance() { return 0; }

bool CWinThread::CreateThread(int priority, uint32_t stack_size, bool suspended) {
  ThreadState& s = *m_state;
  {
    Locked guard(s.lock);
    if (s.created) return false;
    s.suspended = suspended;
    s.priority = priority;
  }
  ReadEnvSwitches();  // the thread takes the diagnostics switches of this moment
  HMODULE module = nullptr;
  (void)::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                             reinterpret_cast<LPCWSTR>(&ThreadEntry), &module);
  s.module = module;
  unsigned id = 0;
  const uintptr_t handle =
      _beginthreadex(nullptr, stack_size, ThreadEntry, &s, CREATE_SUSPENDED, &id);
  if (handle == 0) {
    if (module != nullptr) ::FreeLibrary(module);
    s.module = nullptr;
    Locked guard(s.lock);
    s.suspended = false;
    return false;
  }
  {
    Locked guard(s.lock);
    s.thread = reinterpret_cast<HANDLE>(handle);
    s.thread_id = id;
    s.created = true;
  }
  ::SetThreadPriority(s.thread, NativePriority(priority));
  if (!suspended) ::SetEvent(s.resume);
  ::ResumeThread(s.thread);
  // Called from a library's entry point (a client that starts the link as
  // it is loaded) the thread starts only once the load is over: waiting for
  // it would never end. A thread that runs at once and deletes itself may
  // be gone, with its state, before the wait begins; the bus threads start
  // suspended, so they are waited for.
  const bool may_be_gone = m_bAutoDelete && !suspended;
  if (!may_be_gone && !HoldsLoaderLock()) ::WaitForSingleObject(s.started, INFINITE);
  return true;
}

void CWinThread::ResumeThread() {
  ThreadState& s = *m_state;
  Locked guard(s.lock);
  if (s.suspended) {
    s.suspended = false;
    ::SetEvent(s.resume);
  }
}

bool CWinThread::PostThreadMessage(uint32_t message, uint32_t wParam, uint32_t lParam) {
  ThreadState& s = *m_state;
  Locked guard(s.lock);
  if (s.queue_open) {
    return ::PostThreadMessageW(s.loop_thread_id, message, wParam, static_cast<LPARAM>(lParam)) !=
           FALSE;
  }
  if (s.pending_count >= kPendingCapacity) return false;
  s.pending[(s.pending_head + s.pending_count) % kPendingCapacity] =
      ThreadMessage{message, wParam, lParam};
  ++s.pending_count;
  return true;
}

void CWinThread::WaitForEnd() {
  ThreadState& s = *m_state;
  Locked join(s.join_lock);
  if (s.created && !s.joined && s.thread_id != ::GetCurrentThreadId()) {
    WaitForThread(s);
    s.joined = true;
  }
}

uint32_t CWinThread::SetTimer(uint32_t period_ms) { return SetTimer(period_ms, 0); }

uint32_t CWinThread::SetTimer(uint32_t period_ms, uint32_t delay_ms) {
  ThreadState& s = *m_state;
  UseFineTimerResolution();
  Locked guard(s.lock);
  const uint32_t id = s.timers.Add(period_ms, win32::MonotonicNowNs(), delay_ms);
  ::SetEvent(s.wake);
  return id;
}

int64_t CWinThread::ExpiryDeadlineNs() const {
  // Written by this same thread's loop, so read without the lock.
  return m_state->expiry.woke_ns != 0 ? m_state->expiry.deadline_ns : 0;
}

void CWinThread::SuspendTimer(uint32_t id) {
  ThreadState& s = *m_state;
  Locked guard(s.lock);
  s.timers.Suspend(id);
}

void CWinThread::IdleTimer(uint32_t id) {
  ThreadState& s = *m_state;
  Locked guard(s.lock);
  s.timers.Idle(id);
}

void CWinThread::ResumeTimer(uint32_t id, uint32_t after_ms) {
  ThreadState& s = *m_state;
  Locked guard(s.lock);
  const int64_t at = win32::MonotonicNowNs() + after_ms * kNsPerMs;
  if (s.timers.Resume(id, at, at + after_ms * kNsPerMs)) ::SetEvent(s.wake);
}

void CWinThread::PostWhenReadable(SerialHandle device, uint32_t message) {
  ThreadState& s = *m_state;
  Locked guard(s.lock);
  s.watch_device = device;
  s.watch_message = message;
  ::SetEvent(s.wake);
}

int CWinThread::Run() {
  ThreadState& s = *m_state;
  {
    // The first call of a user32 function gives the thread its message
    // queue; what was posted before goes in first, in order.
    Locked guard(s.lock);
    MSG m;
    ::PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    s.loop_thread_id = ::GetCurrentThreadId();
    for (; s.pending_count > 0; --s.pending_count) {
      const ThreadMessage& p = s.pending[s.pending_head];
      ::PostThreadMessageW(s.loop_thread_id, p.message, p.wParam, static_cast<LPARAM>(p.lParam));
      s.pending_head = (s.pending_head + 1) % kPendingCapacity;
    }
    s.queue_open = true;
  }
  struct CloseQueue {
    ThreadState& s;
    ~CloseQueue() {
      Locked guard(s.lock);
      s.queue_open = false;
    }
  } close_queue{s};
  if (InitInstance()) {
    for (;;) {
      const ThreadMessage msg = NextMessage(s);
      if (msg.message == kMsgQuit) break;
      if (s.expiry.woke_ns != 0)
        ReportTimerExpiry(this, msg.wParam, s.expiry.due_ns, s.expiry.woke_ns);
      PreTranslateMessage(msg);
    }
  }
  return ExitInstance();
}

}  // namespace tavik::platform

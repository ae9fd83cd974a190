/* SPDX-License-Identifier: Apache-2.0 */
// Worker threads with their own message queue, message loop and periodic
// timers: the role of the original platform's CWinThread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"
#include "platform/serial.h"

namespace tavik::platform {

// Message values of the thread queue, as on the original platform.
inline constexpr uint32_t kMsgQuit = 18;    // ends the message loop
inline constexpr uint32_t kMsgTimer = 275;  // a timer expiry; wParam is the timer id

// Thread priorities: 0 is the most urgent, 3 is normal.
inline constexpr int kPriorityHighest = 1;
inline constexpr int kPriorityNormal = 3;

struct ThreadMessage {
  uint32_t message = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
};

struct ThreadState;  // backend-defined

// A worker thread object. The message loop calls InitInstance first, then
// PreTranslateMessage for every message taken from the queue (timer expiries
// included) until it takes kMsgQuit; then ExitInstance.
//
// The object exists before and after its thread: Create starts the thread
// (optionally suspended), the thread runs Run(), and unless m_bAutoDelete is
// set the object is left for its owner to delete after WaitForEnd().
class TAVIK_PLATFORM_EXPORT CWinThread {
 public:
  CWinThread();
  virtual ~CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  // Called on the new thread before the loop; false ends the thread at once.
  virtual bool InitInstance();
  // Called for every message; true means "handled, do not pass on".
  virtual bool PreTranslateMessage(const ThreadMessage& msg);
  // Called on the thread after the loop ends; the result is the exit code.
  virtual int ExitInstance();

  // Starts the thread with a priority (0 most urgent .. 3 normal .. 7 idle;
  // best effort on backends without such priorities), suspended or running.
  // `stack_size` 0 means the default. Returns false if no thread was created.
  bool CreateThread(int priority, uint32_t stack_size, bool suspended);
  // Lets a suspended thread run.
  void ResumeThread();
  // Appends a message to the thread's queue without waiting; false when the
  // queue is full. Works before the thread runs (the message waits).
  bool PostThreadMessage(uint32_t message, uint32_t wParam, uint32_t lParam);
  // Posts kMsgQuit with parameters 0, 0.
  bool PostQuitMessage() { return PostThreadMessage(kMsgQuit, 0, 0); }
  // Blocks until the thread has ended (at once if it never started).
  void WaitForEnd();

  // Starts a periodic timer of this thread's queue (no window, no callback):
  // every `period_ms` a kMsgTimer message carrying the returned id arrives.
  // Expiries are scheduled on absolute deadlines, so the period does not
  // drift; a late loop gets one message, not a burst. Never returns 0.
  uint32_t SetTimer(uint32_t period_ms);
  // The same, with each expiry delivered `delay_ms` after its deadline: for
  // a handler that begins a wait of that length at the deadline, such as a
  // read with a time-out, and counts the wait from ExpiryDeadlineNs(). The
  // thread then wakes once per expiry, at the end of that wait, instead of
  // at both ends of it.
  uint32_t SetTimer(uint32_t period_ms, uint32_t delay_ms);
  // While the loop's thread handles a kMsgTimer: the deadline of that expiry
  // on the monotonic clock of the platform's timers and serial reads (ns);
  // 0 while it handles a posted message. For the loop's own thread only.
  int64_t ExpiryDeadlineNs() const;

  // Idle support, so that a thread with nothing to do costs nothing: a
  // suspended timer delivers no expiries (its id stays valid); resuming it
  // delivers one expiry `after_ms` from now, at once by default (a delayed
  // timer: its delay later), and then one every period from then on.
  // A thread with nothing to do now that expects work within a period
  // marks its timer idle instead: the timer keeps running, and until its
  // next expiry is taken ResumeTimer brings that expiry forward to
  // `after_ms` from now if it would come more than `after_ms` after that.
  // So work that arrives as expected costs no wake-up, and work that
  // arrives at another phase waits no longer than on a suspended timer.
  // All may be called from any thread.
  void SuspendTimer(uint32_t id);
  void IdleTimer(uint32_t id);
  void ResumeTimer(uint32_t id, uint32_t after_ms = 0);
  // While the loop waits for messages it also watches the device: once the
  // device has input (or an error or hang-up condition), `message` is posted
  // to this thread, once; the watch then ends. A later call replaces it.
  // Where the loop cannot wait on the device (on POSIX, a process out of
  // descriptors; on Windows, a port that cannot be waited on) it looks at it
  // every 5 ms instead.
  void PostWhenReadable(SerialHandle device, uint32_t message);

  // When true (the default, as on the original platform) the thread deletes
  // its object after ExitInstance.
  bool m_bAutoDelete = true;

  // The message loop; runs on the thread.
  int Run();

 private:
  ThreadState* m_state;
};

// Sees every timer expiry as a thread's loop takes it, for measurements:
// the time the expiry was due (its deadline, plus the delay of a delayed
// timer: what the loop's wait asked for) and the time the wait returned,
// both in nanoseconds of the monotonic clock (the clock of
// std::chrono::steady_clock). Called on the thread that takes the expiry,
// with no lock held. Off (nullptr) by default, which costs one atomic load
// per expiry. SetTimerObserver returns once the calls under way with the
// previous observer have returned (so their context may go), and is not to
// be called from an observer.
using TimerObserver = void (*)(const CWinThread* thread, uint32_t timer_id, int64_t deadline_ns,
                               int64_t woke_ns, void* context);
TAVIK_PLATFORM_EXPORT void SetTimerObserver(TimerObserver observer, void* context);

// Starts a thread that runs `body` and ends, detached, with the scheduling
// of a CWinThread of `priority` (not its CPUs), chosen here on the calling
// thread as CreateThread does: the new thread reads no environment. False
// when no thread could be started.
TAVIK_PLATFORM_EXPORT bool StartDetachedThread(int priority, void (*body)());

// Gives the calling thread the scheduling that a CWinThread created with
// `priority` takes, so that a thread measured beside the worker threads runs
// on the same terms.
TAVIK_PLATFORM_EXPORT void ApplyThreadPriority(int priority);
// What a CWinThread created with `priority` takes in this process, in a few
// words (for the diagnostics channel); `out` is always terminated.
TAVIK_PLATFORM_EXPORT void DescribeThreadPriority(int priority, char* out, size_t size);
// The one CPU the calling thread may run on, or -1 when it may run on
// several (or the platform does not say). Two threads that share one CPU
// this way run one after the other, so one can hand work to the other at
// once without waking a second CPU.
TAVIK_PLATFORM_EXPORT int CurrentThreadSoleCpu();
// The CPUs of the worker threads (Linux): TAVIK_BUS_CPUS, a CPU list as
// taskset -c takes it ("3", "2,3", "2-3"), pins each CWinThread of a raised
// priority to the CPUs of that list the process may run on, so that an
// integrator can keep both bus threads on one CPU (or off the CPUs of other
// real-time work) without pinning the whole process. CreateThread reads the
// variable, on the creating thread, and the new thread pins itself as it
// starts; a change to the variable after CreateThread does not reach it.
// Unset, the threads run wherever the process may. A list that cannot be
// read, or that names no CPU the process may run on, leaves the thread
// unpinned and says so on the diagnostics channel. Elsewhere the variable is
// ignored.
//
// ", on CPUs 2-3" when TAVIK_BUS_CPUS pins the worker threads created from
// the calling thread now, else ""; `out` is always terminated.
TAVIK_PLATFORM_EXPORT void DescribeWorkerThreadCpus(char* out, size_t size);

// Creates an object of class T and its thread, as the original platform's
// "begin a thread of a runtime class". Returns nullptr (and deletes the
// object) if the thread could not be created.
template <class T>
T* BeginThread(int priority, uint32_t stack_size, bool suspended) {
  T* thread = new T();
  if (!thread->CreateThread(priority, stack_size, suspended)) {
    delete thread;
    return nullptr;
  }
  return thread;
}

}  // namespace tavik::platform

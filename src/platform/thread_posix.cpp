// SPDX-License-Identifier: Apache-2.0
// CWinThread over pthreads: a fixed-capacity message queue, the message loop,
// periodic timers (TimerSchedule) on the monotonic clock, and the watch of a
// serial device while the loop is idle (a poll on the device and a signal
// descriptor, events_linux.h).
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/env_switches.h"
#include "platform/events_linux.h"
#include "platform/posix_internal.h"
#include "platform/thread.h"
#include "platform/thread_class.h"
#include "platform/timer_observer.h"
#include "platform/timer_schedule.h"

namespace tavik::platform {

namespace posix {
int64_t MonotonicNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace posix

namespace {

constexpr size_t kQueueCapacity = 256;
// How often an idle loop watching a device without a wake descriptor looks
// at it.
constexpr int64_t kWatchPollNs = 5 * kNsPerMs;

}  // namespace

struct ThreadState {
  pthread_mutex_t lock;
  pthread_cond_t wake;  // on the monotonic clock

  ThreadMessage queue[kQueueCapacity];
  size_t head = 0;
  size_t count = 0;
  TimerSchedule timers;

  pthread_t thread{};
  bool created = false;
  bool joined = false;
  bool suspended = false;
  bool cancelled = false;  // destroyed while still suspended: end without running
  // Chosen by CreateThread on the creating thread, before the thread runs.
  WorkerPlacement placement;
  CWinThread* owner = nullptr;
  pthread_mutex_t join_lock;

  // The device watch: while it is set the idle loop waits in poll() on the
  // device and on wake_fd (which posts raise) instead of the condition.
  int watch_fd = -1;
  uint32_t watch_message = 0;
  uint64_t watch_generation = 0;
  int wake_fd = -1;      // signal descriptor, made by the first watch that can
  bool polling = false;  // the loop waits in poll() now

  TimerExpiry expiry;  // the one NextMessage returned last

  ThreadState() {
    posix::InitSharedMutex(&lock, false);  // the thread's loop and its posters
    pthread_mutex_init(&join_lock, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&wake, &attr);
    pthread_condattr_destroy(&attr);
  }
  ~ThreadState() {
    if (wake_fd >= 0) close(wake_fd);
    pthread_cond_destroy(&wake);
    pthread_mutex_destroy(&join_lock);
    pthread_mutex_destroy(&lock);
  }
};

namespace {

// Lock held: wakes the loop, wherever it waits.
void Wake(ThreadState& s) {
  pthread_cond_broadcast(&s.wake);
  if (s.polling) posix::SignalFdRaise(s.wake_fd);
}

// Lock held: appends a message; false when the queue is full.
bool Enqueue(ThreadState& s, const ThreadMessage& msg) {
  if (s.count >= kQueueCapacity) return false;
  s.queue[(s.head + s.count) % kQueueCapacity] = msg;
  ++s.count;
  Wake(s);
  return true;
}

// Lock held: waits until `deadline` (INT64_MAX: no limit) for a post or for
// the watched device to have input, an error or a hang-up. The device
// readiness posts the watch's message once and ends the watch.
void WaitWatching(ThreadState& s, int64_t deadline) {
  const int fd = s.watch_fd;
  const uint64_t generation = s.watch_generation;
  s.polling = true;
  pollfd fds[2] = {{fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
  int rc;
  {
    posix::MutexReleased unlocked(s.lock);
    rc = posix::PollUntil(fds, 2, deadline);
  }
  s.polling = false;
  if (rc > 0 && fds[1].revents != 0) posix::SignalFdClear(s.wake_fd);
  if (rc > 0 && fds[0].revents != 0 && s.watch_fd == fd && s.watch_generation == generation) {
    s.watch_fd = -1;
    Enqueue(s, ThreadMessage{s.watch_message, 0, 0});
  }
}

// Lock held: whether the watched device is ready now, without waiting; if
// so the watch's message is posted and the watch ends.
bool LookAtWatch(ThreadState& s) {
  pollfd fd = {s.watch_fd, POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0 || fd.revents == 0) return false;
  s.watch_fd = -1;
  Enqueue(s, ThreadMessage{s.watch_message, 0, 0});
  return true;
}

// Waits (lock held) for the next message: a posted one first, else the
// earliest due timer. Sleeps on the condition variable until a post or the
// earliest deadline, so an idle thread costs nothing.
ThreadMessage NextMessage(ThreadState& s) {
  s.expiry = {};  // a posted message is no expiry, whatever its value
  for (;;) {
    if (s.count > 0) {
      ThreadMessage msg = s.queue[s.head];
      s.head = (s.head + 1) % kQueueCapacity;
      --s.count;
      return msg;
    }
    int64_t earliest = kNoDeadline;
    const int64_t now = posix::MonotonicNowNs();
    const uint32_t due = s.timers.TakeExpiry(now, &earliest, &s.expiry);
    if (due != 0) return ThreadMessage{kMsgTimer, due, 0};
    if (s.watch_fd >= 0 && s.wake_fd >= 0) {
      WaitWatching(s, earliest);
      continue;
    }
    if (s.watch_fd >= 0) {
      // No wake descriptor (the process is out of descriptors): posts could
      // not end a wait in poll(), so the device is looked at instead.
      if (LookAtWatch(s)) continue;
      if (now + kWatchPollNs < earliest) earliest = now + kWatchPollNs;
    }
    if (earliest == kNoDeadline) {
      pthread_cond_wait(&s.wake, &s.lock);
    } else {
      const timespec deadline = posix::ToTimespec(earliest);
      pthread_cond_timedwait(&s.wake, &s.lock, &deadline);
    }
  }
}

void* ThreadEntry(void* arg) {
  ThreadState& s = *static_cast<ThreadState*>(arg);
  bool cancelled;
  CWinThread* self;
  {
    posix::MutexGuard guard(s.lock);
    while (s.suspended) pthread_cond_wait(&s.wake, &s.lock);
    cancelled = s.cancelled;
    self = s.owner;
  }
  if (cancelled) return nullptr;      // the object is being destroyed and waits for us
  MarkLibraryThread();                // reads no environment from now on
  ApplyWorkerPlacement(s.placement);  // written before the thread was created
  self->Run();
  if (self->m_bAutoDelete) delete self;
  return nullptr;
}

}  // namespace

CWinThread::CWinThread() : m_state(new ThreadState) { m_state->owner = this; }

CWinThread::~CWinThread() {
  ThreadState& s = *m_state;
  {
    posix::MutexGuard join_guard(s.join_lock);
    if (s.created && !s.joined) {
      if (pthread_equal(s.thread, pthread_self())) {
        // Deleting itself (auto-delete): nobody joins a self-deleted thread.
        pthread_detach(s.thread);
      } else {
        bool never_ran;
        {
          posix::MutexGuard guard(s.lock);
          never_ran = s.suspended;
          if (never_ran) {
            s.cancelled = true;
            s.suspended = false;
            pthread_cond_broadcast(&s.wake);
          }
        }
        if (never_ran) {
          pthread_join(s.thread, nullptr);
        } else {
          pthread_detach(s.thread);  // the owner deletes a running thread: its business
        }
      }
      s.joined = true;
    }
  }
  delete m_state;
}

bool CWinThread::InitInstance() { return true; }

bool CWinThread::PreTranslateMessage(const ThreadMessage&) { return false; }

int CWinThread::ExitInstance() { return 0; }

bool CWinThread::CreateThread(int priority, uint32_t stack_size, bool suspended) {
  ThreadState& s = *m_state;
  // Here, on the creating thread, and before the lock: it reads the
  // environment and asks the kernel for the process's rights.
  const WorkerPlacement placement = ChooseWorkerPlacement(priority);
  ReadEnvSwitches();
  posix::MutexGuard guard(s.lock);
  if (s.created) return false;
  s.suspended = suspended;
  s.placement = placement;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) {
    size_t size = stack_size;
    if (size < static_cast<size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, size);
  }
  const int rc = pthread_create(&s.thread, &attr, ThreadEntry, &s);
  pthread_attr_destroy(&attr);
  s.created = (rc == 0);
  if (!s.created) s.suspended = false;
  return rc == 0;
}

void CWinThread::ResumeThread() {
  ThreadState& s = *m_state;
  posix::MutexGuard guard(s.lock);
  if (s.suspended) {
    s.suspended = false;
    pthread_cond_broadcast(&s.wake);
  }
}

bool CWinThread::PostThreadMessage(uint32_t message, uint32_t wParam, uint32_t lParam) {
  ThreadState& s = *m_state;
  posix::MutexGuard guard(s.lock);
  return Enqueue(s, ThreadMessage{message, wParam, lParam});
}

void CWinThread::WaitForEnd() {
  ThreadState& s = *m_state;
  posix::MutexGuard join_guard(s.join_lock);
  if (s.created && !s.joined && !pthread_equal(s.thread, pthread_self())) {
    pthread_join(s.thread, nullptr);
    s.joined = true;
  }
}

uint32_t CWinThread::SetTimer(uint32_t period_ms) { return SetTimer(period_ms, 0); }

uint32_t CWinThread::SetTimer(uint32_t period_ms, uint32_t delay_ms) {
  ThreadState& s = *m_state;
  posix::MutexGuard guard(s.lock);
  const uint32_t id = s.timers.Add(period_ms, posix::MonotonicNowNs(), delay_ms);
  Wake(s);
  return id;
}

int64_t CWinThread::ExpiryDeadlineNs() const {
  // Written by this same thread's loop, so read without the lock.
  return m_state->expiry.woke_ns != 0 ? m_state->expiry.deadline_ns : 0;
}

void CWinThread::SuspendTimer(uint32_t id) {
  ThreadState& s = *m_state;
  posix::MutexGuard guard(s.lock);
  s.timers.Suspend(id);
}

void CWinThread::IdleTimer(uint32_t id) {
  ThreadState& s = *m_state;
  posix::MutexGuard guard(s.lock);
  s.timers.Idle(id);
}

void CWinThread::ResumeTimer(uint32_t id, uint32_t after_ms) {
  ThreadState& s = *m_state;
  posix::MutexGuard guard(s.lock);
  const int64_t at = posix::MonotonicNowNs() + after_ms * kNsPerMs;
  if (s.timers.Resume(id, at, at + after_ms * kNsPerMs)) Wake(s);
}

void CWinThread::PostWhenReadable(SerialHandle device, uint32_t message) {
  ThreadState& s = *m_state;
  const int fd = posix::SerialDescriptor(device);
  posix::MutexGuard guard(s.lock);
  // Made by the first watch, and tried again by each later one while it is
  // missing; until then the loop looks at the device every few ms instead.
  if (s.wake_fd < 0) s.wake_fd = posix::SignalFdCreate();
  s.watch_fd = fd;
  s.watch_message = message;
  ++s.watch_generation;
  Wake(s);
}

namespace {

struct DetachedStart {
  WorkerPlacement placement;
  void (*body)();
};

void* DetachedEntry(void* arg) {
  const DetachedStart start = *static_cast<DetachedStart*>(arg);
  delete static_cast<DetachedStart*>(arg);
  MarkLibraryThread();
  ApplyWorkerPlacement(start.placement);
  start.body();
  return nullptr;
}

}  // namespace

bool StartDetachedThread(int priority, void (*body)()) {
  // Chosen here, on the starting thread, as for a worker: only the class,
  // not the bus threads' CPUs.
  auto* start = new DetachedStart;
  start->placement.priority = priority;
  start->placement.thread_class = ChooseThreadClass(priority, CurrentThreadRights());
  start->body = body;
  ReadEnvSwitches();
  pthread_t thread;
  if (pthread_create(&thread, nullptr, DetachedEntry, start) != 0) {
    delete start;
    return false;
  }
  pthread_detach(thread);
  return true;
}

int CWinThread::Run() {
  ThreadState& s = *m_state;
  if (InitInstance()) {
    for (;;) {
      ThreadMessage msg;
      int64_t due, woke;
      {
        posix::MutexGuard guard(s.lock);
        msg = NextMessage(s);
        due = s.expiry.due_ns;
        woke = s.expiry.woke_ns;
      }
      if (msg.message == kMsgQuit) break;
      if (woke != 0) ReportTimerExpiry(this, msg.wParam, due, woke);
      PreTranslateMessage(msg);
    }
  }
  return ExitInstance();
}

}  // namespace tavik::platform

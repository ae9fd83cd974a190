/* SPDX-License-Identifier: Apache-2.0 */
// Test support (Linux): tells when another thread of this process has
// reached a blocking wait, so that a test wakes it there instead of
// sleeping and hoping it got that far. The kernel reports each thread's
// state and current system call in /proc/self/task/<tid>/.
#pragma once

#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tavik::test {

// The kernel's id of the calling thread.
inline pid_t ThisThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The number of the system call thread `tid` sleeps in (state "S"), or -1
// when it is running or in no system call.
inline long SleepingCallNumber(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat_file(task + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos || end_of_name + 2 >= stat.size()) return -1;
  if (stat[end_of_name + 2] != 'S') return -1;  // running, or not a plain sleep
  std::ifstream syscall_file(task + "/syscall");
  long number = -1;
  if (!(syscall_file >> number)) return -1;  // "running"
  return number;
}

namespace detail {

// Runs `wait` on a thread of its own, which returns once `release` is
// called, and gives the number /proc shows while it sleeps there (the same
// number in five samples a millisecond apart), -1 if it never sleeps.
inline long CallNumberWhileIn(const std::function<void()>& wait,
                              const std::function<void()>& release) {
  std::atomic<pid_t> id{0};
  std::thread waiter([&] {
    id = ThisThreadId();
    wait();
  });
  while (id == 0) std::this_thread::yield();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  long number = -1;
  for (int same = 0; same < 5 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long now = SleepingCallNumber(id);
    same = now != -1 && now == number ? same + 1 : 0;
    number = now;
  }
  release();
  waiter.join();
  return number;
}

// The same with `wait` given a pipe's reading end, released by a byte
// written to it.
inline long CallNumberWhileWaitingOnAPipe(const std::function<void(int)>& wait) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const long number = CallNumberWhileIn(
      [&] { wait(fds[0]); }, [&] { [[maybe_unused]] ssize_t n = write(fds[1], "x", 1); });
  close(fds[0]);
  close(fds[1]);
  return number;
}

}  // namespace detail

// The numbers of the system calls a wait is made of (futex, poll, ppoll,
// select, pselect, read, epoll), as /proc shows them. They are measured once
// per process, by a thread blocked in each, rather than taken from
// <sys/syscall.h>: a 32-bit ARM program's waits use the time64 calls, and
// under qemu-user the kernel sees the emulator's calls, with the numbers of
// the machine that runs it.
inline const std::set<long>& WaitCallNumbers() {
  static const std::set<long> numbers = [] {
    using detail::CallNumberWhileWaitingOnAPipe;
    std::set<long> found;
    found.insert(CallNumberWhileWaitingOnAPipe([](int fd) {
      char byte;
      [[maybe_unused]] ssize_t n = read(fd, &byte, 1);
    }));
    found.insert(CallNumberWhileWaitingOnAPipe([](int fd) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, -1);
    }));
    found.insert(CallNumberWhileWaitingOnAPipe([](int fd) {
      pollfd p{fd, POLLIN, 0};
      ppoll(&p, 1, nullptr, nullptr);
    }));
    found.insert(CallNumberWhileWaitingOnAPipe([](int fd) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      select(fd + 1, &set, nullptr, nullptr, nullptr);
    }));
    found.insert(CallNumberWhileWaitingOnAPipe([](int fd) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      pselect(fd + 1, &set, nullptr, nullptr, nullptr, nullptr);
    }));
    found.insert(CallNumberWhileWaitingOnAPipe([](int fd) {
      const int ep = epoll_create1(EPOLL_CLOEXEC);
      epoll_event event{};
      event.events = EPOLLIN;
      epoll_ctl(ep, EPOLL_CTL_ADD, fd, &event);
      epoll_wait(ep, &event, 1, -1);
      close(ep);
    }));
    // A condition variable's waits, without and with a time-out.
    for (const bool timed : {false, true}) {
      std::mutex lock;
      std::condition_variable changed;
      bool go = false;
      found.insert(detail::CallNumberWhileIn(
          [&] {
            std::unique_lock<std::mutex> held(lock);
            if (timed) {
              changed.wait_for(held, std::chrono::hours(1), [&] { return go; });
            } else {
              changed.wait(held, [&] { return go; });
            }
          },
          [&] {
            std::lock_guard<std::mutex> held(lock);
            go = true;
            changed.notify_all();
          }));
    }
    found.erase(-1);
    return found;
  }();
  return numbers;
}

// True when thread `tid` sleeps in one of the system calls a wait is made of.
inline bool IsBlockedInAWait(pid_t tid) {
  const long number = SleepingCallNumber(tid);
  return number != -1 && WaitCallNumbers().count(number) != 0;
}

// Waits until thread `tid` is blocked in a wait (checked every
// millisecond); false when it is not within `timeout`, for instance because
// it spins instead of waiting.
inline bool WaitUntilBlocked(pid_t tid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!IsBlockedInAWait(tid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tavik::test

// SPDX-License-Identifier: Apache-2.0
// The inbound set-up's floor: a reader and a writer thread on a
// pseudo-terminal, each on its own 10 ms timer, doing only the wake-ups and
// system calls of a full line.
#include "wake_floor.h"

#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/thread.h"
#include "thread_stats.h"

namespace tavik::bench {
namespace {

constexpr long kTickNs = 10'000'000;
constexpr long kReadDelayNs = 1'000'000;  // the receiver's read time-out
constexpr long kAckPhaseNs = 1'000'000;   // the sender's ticks after the reads
constexpr double kLineBytesPerSecond = 1920.0;

void AddNs(timespec* t, long ns) {
  t->tv_nsec += ns;
  while (t->tv_nsec >= 1'000'000'000) {
    t->tv_nsec -= 1'000'000'000;
    ++t->tv_sec;
  }
}

struct Pty {
  int master = -1, slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) Fail();
    const char* name = ptsname(master);
    slave = name ? open(name, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (slave < 0) Fail();
    for (int fd : {master, slave}) {
      termios t{};
      tcgetattr(fd, &t);
      cfmakeraw(&t);
      tcsetattr(fd, TCSANOW, &t);
    }
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  [[noreturn]] static void Fail() {
    perror("wake floor: pseudo-terminal");
    exit(1);
  }
};

}  // namespace

WakeFloor MeasureWakeFloor(double seconds) {
  Pty pty;
  std::atomic<bool> stop{false};
  std::atomic<int> reader_tid{0}, writer_tid{0};
  std::atomic<size_t> ticks{0};
  std::atomic<uint64_t> bytes_read{0};
  std::atomic<bool> owed{false};
  timespec start{};  // the reader's and the writer's ticks count from here
  clock_gettime(CLOCK_MONOTONIC, &start);

  // The MCU's side: the line kept full, the acknowledgements taken away.
  std::thread feeder([&] {
    platform::ApplyThreadPriority(platform::kPriorityHighest);
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t written = 0;
    uint8_t drain[256];
    while (!stop.load()) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const auto due = static_cast<uint64_t>(elapsed * kLineBytesPerSecond);
      while (written < due) {
        const uint8_t frame[8] = {0x22, 0x05, 0x02, 0xF0, 0x03, 0x07, static_cast<uint8_t>(written),
                                  0x00};
        const size_t n = static_cast<size_t>(std::min<uint64_t>(due - written, 8));
        if (write(pty.master, frame, n) <= 0) break;
        written += n;
      }
      while (read(pty.master, drain, sizeof drain) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // The writer ticks on its own timer, kAckPhaseNs after each of the
  // reader's reads, as the sender does while the MCU streams.
  std::thread writer([&] {
    platform::ApplyThreadPriority(platform::kPriorityHighest);
    writer_tid = CurrentThreadId();
    timespec due = start;
    AddNs(&due, kReadDelayNs + kAckPhaseNs);
    while (!stop.load()) {
      AddNs(&due, kTickNs);
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
      if (owed.exchange(false)) {
        const uint8_t ack = 0x5C;
        if (write(pty.slave, &ack, 1) < 0) return;
      }
    }
  });
  std::thread reader([&] {
    platform::ApplyThreadPriority(platform::kPriorityHighest);
    reader_tid = CurrentThreadId();
    timespec deadline = start;
    uint8_t buf[50];
    while (!stop.load()) {
      AddNs(&deadline, kTickNs);
      timespec due = deadline;
      AddNs(&due, kReadDelayNs);
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
      ticks.fetch_add(1);
      const ssize_t n = read(pty.slave, buf, sizeof buf);
      if (n > 0) {
        bytes_read.fetch_add(static_cast<uint64_t>(n));
        owed = true;
      }
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the line fills
  while (reader_tid.load() == 0 || writer_tid.load() == 0) std::this_thread::yield();
  const int r = reader_tid.load(), w = writer_tid.load();
  WakeFloor f;
  const double c0 = ThreadCpuSeconds(r) + ThreadCpuSeconds(w);
  const double s0 = ThreadSwitches(r) + ThreadSwitches(w);
  const size_t k0 = ticks.load();
  const uint64_t b0 = bytes_read.load();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  f.cpu_s = ThreadCpuSeconds(r) + ThreadCpuSeconds(w) - c0;
  f.switches = ThreadSwitches(r) + ThreadSwitches(w) - s0;
  f.ticks = ticks.load() - k0;
  f.frames = static_cast<double>(bytes_read.load() - b0) / 8.0;
  f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stop = true;
  reader.join();
  writer.join();
  feeder.join();
  return f;
}

}  // namespace tavik::bench

// SPDX-License-Identifier: Apache-2.0
// Heap allocations per message in steady state, counted by a replacement
// of the global operator new: the outbound path (an export call queues an
// entry, the sender frames and writes it, the MCU's 0x5C frees the line) and
// the inbound path (a report is read, reassembled, acknowledged, decoded and
// posted to the client window). The MCU's end is a plain thread on the
// pseudo-terminal that allocates nothing itself.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include "bus/bus_sender.h"
#include "protocol/notifications.h"
#include "state/system_state.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace {
std::atomic<uint64_t> g_news{0};
}

void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_news.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::atomic<bool> g_stop{false};
std::atomic<uint64_t> g_host_frames{0};
std::atomic<bool> g_send_reports{false};

// The MCU's end: parses host frames, answers each with 0x5C, and while
// asked to, writes a volume report every 5 ms.
void McuEnd(int fd) {
  uint8_t buf[256];
  int state = 0, need = 0;
  uint8_t report[] = {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0};
  uint8_t sum = 0;
  for (int i = 1; i < 7; ++i) sum = static_cast<uint8_t>(sum + report[i]);
  report[7] = static_cast<uint8_t>(0x100 - sum);
  auto next_report = std::chrono::steady_clock::now();
  while (!g_stop.load()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1) > 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        const uint8_t b = buf[i];
        if (state == 0) {
          if (b == 0x22) state = 1;
        } else if (state == 1) {
          need = b + 1;
          state = 2;
        } else if (--need == 0) {
          state = 0;
          const uint8_t ack = 0x5C;
          if (write(fd, &ack, 1) != 1) return;
          g_host_frames.fetch_add(1);
        }
      }
    }
    if (g_send_reports.load() && std::chrono::steady_clock::now() >= next_report) {
      if (write(fd, report, sizeof report) != sizeof report) return;
      next_report += std::chrono::milliseconds(5);
    }
  }
}

}  // namespace

int main() {
  int master = -1, slave = -1;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
  termios t{};
  tcgetattr(master, &t);
  cfmakeraw(&t);
  tcsetattr(master, TCSANOW, &t);
  tavik_map_device("COM1:", name);
  const std::string root =
      std::filesystem::temp_directory_path() / ("tavik-alloc-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  tavik_set_root(root.c_str());
  const uint32_t window = tavik_window_create();
  Api_SetHwnd(window);
  // Start-up allocates (thread objects, queues): this count shows that the
  // replacement operator new sees the library's allocations at all.
  const uint64_t init0 = g_news.load();
  if (TAVIK_init() != 1) return 1;
  const uint64_t init_allocs = g_news.load() - init0;
  close(slave);
  std::thread mcu(McuEnd, master);
  tavik::rmtBusSender* sender = tavik::SystemState::Instance().GetSender();

  // Outbound: one setter at a time, each waited for on the wire.
  auto outbound = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const uint64_t before = g_host_frames.load();
      Aud_SetBass(i % 2 ? 3 : -3);
      while (g_host_frames.load() == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (sender->PendingBytes() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  outbound(10);  // warm-up: first-use allocations are not steady state
  const uint64_t out0 = g_news.load();
  const int kOut = 100;
  outbound(kOut);
  const uint64_t out_allocs = g_news.load() - out0;

  // Inbound: volume reports, each taken from the window.
  auto inbound = [&](int n) {
    int seen = 0;
    tavik_msg m{};
    while (seen < n) {
      if (tavik_window_get_message(window, &m, 1000) != 1) break;
      if (m.message == tavik::UWM_AUD_VOL) ++seen;
    }
    return seen;
  };
  g_send_reports = true;
  inbound(20);  // warm-up
  const uint64_t in0 = g_news.load();
  const int kIn = 400;
  const int got = inbound(kIn);
  const uint64_t in_allocs = g_news.load() - in0;
  g_send_reports = false;

  g_stop = true;
  mcu.join();
  TAVIK_uninit();
  close(master);
  std::filesystem::remove_all(root);
  printf(
      "allocations\toutbound_per_message=%.3f\toutbound_messages=%d\tinbound_per_message=%.3f"
      "\tinbound_messages=%d\tat_TAVIK_init=%llu\n",
      static_cast<double>(out_allocs) / kOut, kOut,
      got ? static_cast<double>(in_allocs) / got : -1.0, got,
      static_cast<unsigned long long>(init_allocs));
  return 0;
}

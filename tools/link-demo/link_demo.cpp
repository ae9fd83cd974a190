// SPDX-License-Identifier: Apache-2.0
// tavik-link-demo: starts the link on a pseudo-terminal standing for "COM1:",
// has the driver queue one message (the re-initialisation notice a second
// TAVIK_init sends), and shows on the MCU's end of the line the frame and its
// retransmissions while nobody acknowledges it; then stops the link.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tavik.h"
#include "tavik_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads what the driver writes for `seconds` and prints each frame with the
// time it arrived, relative to `start`.
int ShowFrames(int master, Clock::time_point start, double seconds) {
  int frames = 0;
  uint8_t frame[255 + 3];  // the longest frame a length byte can announce
  int have = 0, need = -1;
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) continue;
    uint8_t buf[64];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (have == 0 && buf[i] != 0x22) {
        std::printf("  loose byte %02X\n", buf[i]);
        continue;
      }
      frame[have++] = buf[i];
      if (have == 2) need = frame[1] + 3;
      if (have == need && have > 0) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("  %7.1f ms  frame:", ms);
        for (int k = 0; k < have; ++k) std::printf(" %02X", frame[k]);
        std::printf(frames == 0 ? "   (first transmission)\n" : "   (retransmission %d)\n", frames);
        ++frames;
        have = 0;
        need = -1;
      }
    }
  }
  return frames;
}

}  // namespace

int main() {
  int master = -1, slave = -1;
  char slave_name[256] = {};
  if (openpty(&master, &slave, slave_name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  termios t{};
  tcgetattr(master, &t);
  cfmakeraw(&t);
  tcsetattr(master, TCSANOW, &t);

  // A private settings root, so that the demo leaves the user's files alone.
  std::string root = (std::filesystem::temp_directory_path() / "tavik-link-demo-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  tavik_set_root(root.c_str());
  tavik_map_device("COM1:", slave_name);
  std::printf("\"COM1:\" is the pseudo-terminal %s; this program plays the MCU's end.\n",
              slave_name);

  std::printf("TAVIK_init() = %d   (link started: port opened, sender and receiver running)\n",
              TAVIK_init());
  const auto start = Clock::now();
  std::printf("TAVIK_init() = %d   (already started: queues the re-initialisation notice)\n",
              TAVIK_init());
  std::printf(
      "The MCU end does not acknowledge, so the sender writes the frame again every\n"
      "17 ticks of 10 ms, 5 times, then gives it up:\n");
  const int frames = ShowFrames(master, start, 1.3);
  std::printf("%d transmissions of the frame in all.\n", frames);
  std::printf("TAVIK_uninit() = %d (both threads stopped, port closed)\n", TAVIK_uninit());

  close(slave);
  close(master);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return frames == 6 ? 0 : 2;
}

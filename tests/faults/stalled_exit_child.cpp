// SPDX-License-Identifier: Apache-2.0
// A client that stalls its line and returns from main without TAVIK_uninit:
// the library's unload must stop the link by itself. Argument: "flow" or
// "unread" (see Stall). Prints "stalled" once the driver's write waits on
// the line, then returns at once. The settings root is $TAVIK_ROOT.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fault_support.h"
#include "tavik.h"
#include "tavik_platform.h"

// Left open at exit on purpose: closing the line would end the stall that
// the unload has to cope with. Reachable from this global, so not a leak
// (volatile, so that the store cannot be optimised away).
tavik::faults::Pty* volatile g_line = nullptr;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const bool flow = std::strcmp(argv[1], "flow") == 0;
  auto* line = new tavik::faults::Pty;
  g_line = line;
  tavik_map_device("COM1:", line->Path().c_str());
  {
    tavik::faults::LogRecorder log;
    if (TAVIK_init() != 1) return 3;
    line->StallOutput(flow ? tavik::faults::Stall::kFlowStopped
                           : tavik::faults::Stall::kUnreadPeer);
    if (Aud_SetVolume(20) != 1) return 4;
    if (!log.AwaitLine("output stalled", std::chrono::milliseconds(10000))) return 5;
  }
  static const char kReady[] = "stalled\n";
  if (write(STDOUT_FILENO, kReady, sizeof kReady - 1) < 0) return 6;
  return 0;
}

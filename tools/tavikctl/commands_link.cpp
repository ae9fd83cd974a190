// SPDX-License-Identifier: Apache-2.0
// The link's commands: "stats", the driver's counters of the serial line and
// the port's state (also part of "status").
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "commands.h"
#include "tavik_platform.h"

namespace tavikctl {

namespace {

// Prints the driver's counters of the serial line as a small table and registers the command that
// shows it. PrintLinkStats takes one snapshot structure from the driver and formats it all from
// there; it has external linkage because the status command prints the same block. Frame ages come
// from millisecond stamps in which 0 stands for "no frame yet".
std::string Ago(uint64_t then_ms, uint64_t now_ms) {
  if (then_ms == 0) return "never";
  char buf[48];
  // A stamp later than now would wrap the unsigned subtraction, so it counts as an age of zero.
  // With then 1001 and now 3501 the text is "2.500 s ago".
  snprintf(buf, sizeof buf, "%.3f s ago", (now_ms >= then_ms ? now_ms - then_ms : 0) / 1000.0);
  return buf;
}

int RunStats(Session&, const Args& a) {
  if (a.size() != 1) return Usage(a);
  PrintLinkStats();
  return kExitOk;
}

}  // namespace

void PrintLinkStats() {
  tavik_link_stats s{};
  tavik_get_link_stats(&s);
  printf("port        %s", tavik_link_state_name(s.port_state));
  if (s.last_error != 0)
    printf(", last failure: %s (error %u)", tavik_error_text(s.last_error), s.last_error);
  printf("\n");
  printf("sent        %" PRIu64 " frames, %" PRIu64 " retransmissions, %" PRIu64
         " abandoned, %" PRIu64 " acks received\n",
         s.frames_sent, s.retransmissions, s.frames_abandoned, s.acks_received);
  printf("received    %" PRIu64 " frames, %" PRIu64 " bad checksums, %" PRIu64 " cut off, %" PRIu64
         " acks written\n",
         s.frames_received, s.bad_checksums, s.partial_frames_abandoned, s.acks_written);
  printf("bytes       %" PRIu64 " read, %" PRIu64 " written\n", s.bytes_read, s.bytes_written);
  printf("lost        %" PRIu64 " requests refused by a full queue, %" PRIu64
         " notifications to a full window\n",
         s.queue_refusals, s.notifications_lost);
  // The driver's clock: milliseconds of the steady clock, plus one.
  const uint64_t now =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count()) +
      1;
  // The clock is read after the snapshot, so a frame sent while the table is printed cannot make
  // its age negative.
  printf("last frame  sent %s, received %s\n", Ago(s.last_frame_sent_ms, now).c_str(),
         Ago(s.last_frame_received_ms, now).c_str());
}

void AddLinkCommands(std::vector<Command>* out) {
  out->push_back({"stats", "",
                  "the link's counters (frames, retransmissions, checksums, bytes) and the port",
                  RunStats});
}

}  // namespace tavikctl

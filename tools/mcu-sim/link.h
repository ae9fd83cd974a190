/* SPDX-License-Identifier: Apache-2.0 */
// The MCU's side of the link: takes the host's bytes apart into frames and
// acknowledgements, acknowledges valid host frames, frames the MCU's
// messages, checks that the host acknowledges each of them, retransmits
// the ones it does not, injects faults and writes the wire trace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "counters.h"
#include "faults.h"
#include "trace.h"
#include "tx_line.h"
#include "wire.h"

namespace tavik::sim {

// Receives the host messages the link accepts (kind first).
class HostMessageHandler {
 public:
  virtual ~HostMessageHandler() = default;
  virtual void OnHostMessage(const uint8_t* message, size_t len, Micros now) = 0;
};

struct LinkOptions {
  Micros byte_time = 520;        // 10 bits at 19200 bit/s; 0: no pacing
  Micros ack_timeout = 150'000;  // wait for the host's acknowledgement of an MCU frame
  int retries = 2;               // retransmissions of an unacknowledged MCU frame
  int window = 1;                // MCU frames awaiting acknowledgement at once; 0: no limit
  // An identical host frame between these two times after the previous one
  // is its retransmission (the host resends after 170 ms without an
  // acknowledgement) if a fault may have kept the acknowledgement from the
  // host; sooner, or after an acknowledgement sent unharmed, it can only be
  // a new request.
  Micros repeat_min = 100'000;
  Micros repeat_window = 250'000;
  Micros frame_gap = 50'000;  // a pause this long inside a host frame abandons it
  FaultOptions faults;
  uint64_t seed = 1;
};

class Link : private TxListener {
 public:
  // Room for every report of the longest search (up to two circles of the
  // 301 channels of band 0) however fast it steps and however slowly the
  // line carries the reports: the MCU loses none of its own.
  static constexpr size_t kSendQueueSize = 1024;
  static constexpr size_t kOutstandingSize = 64;

  Link(const LinkOptions& options, TraceWriter& trace, HostMessageHandler& handler);

  // Bytes read from the host.
  void OnBytes(const uint8_t* bytes, size_t n, Micros now);
  // An MCU message (id, group, payload): framed, sent when the window
  // allows, and checked for its acknowledgement. False when the send
  // queue is full (the message is dropped and counted).
  bool SendMessage(const uint8_t* message, size_t len, Micros now);
  // Bytes sent as they are, with no acknowledgement expected (noise, or a
  // recorded frame replayed; a valid frame among them is still checked).
  void SendRaw(const uint8_t* bytes, size_t len, Micros now);

  // Timeouts, delayed acknowledgements and queued frames due by `now`.
  void Advance(Micros now);
  // Bytes due on the line by `now` (see TxLine::TakeDue).
  size_t TakeOutput(Micros now, uint8_t* out, size_t cap);
  Micros NextDue() const;
  bool Idle() const;

  // Forgets everything in flight (the line was closed).
  void Clear();
  void SetFaults(const FaultOptions& faults) { m_opt.faults = faults; }
  const FaultOptions& Faults() const { return m_opt.faults; }
  LinkCounters& Counters() { return m_counters; }
  const LinkCounters& Counters() const { return m_counters; }

 private:
  struct Outstanding {
    bool used = false;
    uint8_t frame[kMaxFrame] = {};
    size_t len = 0;
    uint8_t ack = kAck;    // what the host must answer
    Micros done = kNever;  // when the frame's last byte reached the host
    int retries_left = 0;
    bool resent = false;  // the next transmission is a retransmission
  };

  void OnUnitStart(TxUnit& unit, Micros start) override;
  void OnUnitDone(const TxUnit& unit, Micros end) override;
  void OnHostFrame(const uint8_t* message, size_t len, const uint8_t* frame, size_t flen,
                   Micros now);
  void OnHostAck(uint8_t b, Micros now);
  void AckHostFrame(Micros now);
  void FeedQueue(Micros now);
  size_t InFlight() const;
  void Describe(const uint8_t* frame, size_t len, char* out, size_t n) const;

  LinkOptions m_opt;
  TraceWriter& m_trace;
  HostMessageHandler& m_handler;
  LinkCounters m_counters;
  Random m_random;
  TxLine m_tx;
  FrameParser m_parser{kMaxHostMessage};
  Micros m_last_rx = 0;
  // the last host frame acted on, to recognise its retransmission
  uint8_t m_last_frame[kMaxFrame] = {};
  size_t m_last_len = 0;
  Micros m_last_time = 0;
  bool m_last_ack_sure = false;  // its acknowledgement went out with no fault in force
  // MCU messages waiting for the window
  Message m_send_queue[kSendQueueSize];
  size_t m_send_head = 0, m_send_count = 0;
  Outstanding m_out[kOutstandingSize];
  // acknowledgements held back by the late-acknowledgement fault
  Micros m_late_acks[32] = {};
  size_t m_late_head = 0, m_late_count = 0;
};

}  // namespace tavik::sim

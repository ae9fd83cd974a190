// SPDX-License-Identifier: Apache-2.0
// The MCU's link layer: framing, acknowledgements both ways, retransmission
// of its own frames, fault injection and the wire trace.
#include "link.h"

#include <cstdio>
#include <cstring>

#include "describe.h"

namespace tavik::sim {

// Plays the MCU's end of the line on times handed in by the caller; it reads no clock itself.
// Outgoing messages wait in a ring, take a slot in m_out when the window allows and pass to the
// transmit line, whose callbacks inject faults, write the trace and start the acknowledgement
// timer. Incoming bytes go through the parser and become host frames, to be acknowledged and
// handed on, or loose bytes that may free slots. Advance has to be called as time passes, and
// NextDue says when. Trace writer and handler are references and must outlive the link.
Link::Link(const LinkOptions& options, TraceWriter& trace, HostMessageHandler& handler)
    : m_opt(options),
      m_trace(trace),
      m_handler(handler),
      m_random(options.seed),
      m_tx(options.byte_time, *this) {}

void Link::Clear() {
  m_tx.Clear();
  m_parser.Reset();
  // Zero counts empty both rings. The heads may stay where they are, as entries are always found
  // relative to them.
  m_send_count = 0;
  m_late_count = 0;
  for (auto& o : m_out) o.used = false;
}

// Counts slots from the moment a frame is queued on the line, not from when it has been sent, and
// includes whole frames tracked by SendRaw.
size_t Link::InFlight() const {
  size_t n = 0;
  for (const auto& o : m_out) n += o.used ? 1 : 0;
  return n;
}

bool Link::Idle() const { return m_tx.Idle() && m_send_count == 0 && InFlight() == 0; }

// ---------------------------------------------------------------- MCU to host

bool Link::SendMessage(const uint8_t* message, size_t len, Micros now) {
  if (len > kMaxMcuMessage || m_send_count == kSendQueueSize) {
    ++m_counters.mcu_messages_dropped;
    return false;
  }
  // The free entry lies count places after the head, wrapped round: head 1020 with 10 waiting
  // gives 1030 % 1024 = 6.
  Message& m = m_send_queue[(m_send_head + m_send_count) % kSendQueueSize];
  m.len = static_cast<uint8_t>(len);
  memcpy(m.bytes, message, len);
  ++m_send_count;
  // Sends at once if the window is open. True therefore means accepted, not yet sent.
  FeedQueue(now);
  return true;
}

// Goes past the send queue and the window straight to the line. Tag -1 marks a unit without a
// slot; a valid frame keeps it when all slots are taken, and is then sent unchecked.
void Link::SendRaw(const uint8_t* bytes, size_t len, Micros now) {
  int tag = -1;
  if (FrameValid(bytes, len)) {
    // A whole frame: the host's acknowledgement is still checked, but it
    // is not sent again.
    for (size_t i = 0; i < kOutstandingSize; ++i) {
      if (m_out[i].used) continue;
      Outstanding& o = m_out[i];
      // A fresh slot has no retries left, which is what makes Advance give the frame up instead of
      // sending it again.
      o = Outstanding{};
      o.used = true;
      memcpy(o.frame, bytes, len);
      o.len = len;
      // The message starts after two header bytes, so this is its id, which decides the kind of
      // acknowledgement due.
      o.ack = AckFor(bytes[2]);
      tag = static_cast<int>(i);
      ++m_counters.mcu_frames;
      break;
    }
  }
  if (!m_tx.Queue(bytes, len, tag, now)) {
    ++m_counters.mcu_messages_dropped;
    // The slot has to be freed: its frame will never be sent, so its timer would never start and
    // it would fill the window for good.
    if (tag >= 0) m_out[tag].used = false;
  }
}

// Moves messages from the ring to the line while the line has room and the window is open. A
// window of 0 sets no limit, but the slots still do.
void Link::FeedQueue(Micros now) {
  while (m_send_count > 0 && m_tx.Room() > 0 &&
         (m_opt.window <= 0 || InFlight() < static_cast<size_t>(m_opt.window))) {
    size_t slot = kOutstandingSize;
    for (size_t i = 0; i < kOutstandingSize; ++i)
      if (!m_out[i].used) {
        slot = i;
        break;
      }
    if (slot == kOutstandingSize) return;
    const Message& m = m_send_queue[m_send_head];
    m_send_head = (m_send_head + 1) % kSendQueueSize;
    --m_send_count;
    Outstanding& o = m_out[slot];
    // Resets done to kNever, so the timer stands still until OnUnitDone reports the last byte.
    o = Outstanding{};
    o.used = true;
    o.len = EncodeFrame(m.bytes, m.len, o.frame);
    o.ack = AckFor(m.len ? m.bytes[0] : 0);
    o.retries_left = m_opt.retries;
    // The slot number travels with the unit as its tag; the callbacks find the frame again by it.
    m_tx.Queue(o.frame, o.len, static_cast<int>(slot), now);
    ++m_counters.mcu_frames;
  }
}

void Link::Describe(const uint8_t* frame, size_t len, char* out, size_t n) const {
  if (FrameValid(frame, len))
    DescribeMcuMessage(frame + 2, frame[1], out, n);
  else
    snprintf(out, n, "raw bytes");
}

// Puts the words together before any fault is applied, so the trace names the message that was
// meant beside the bytes as the host gets them.
void Link::OnUnitStart(TxUnit& unit, Micros start) {
  char words[1024];
  if (unit.ack) {
    ++m_counters.mcu_acks_sent;
    snprintf(words, sizeof words, "ack");
  } else {
    size_t w = 0;
    if (unit.tag >= 0 && m_out[unit.tag].resent) w = snprintf(words, sizeof words, "again: ");
    Describe(unit.bytes, unit.len, words + w, sizeof words - w);
    if (unit.tag >= 0) m_out[unit.tag].resent = false;
  }

  // Faults on the line.
  const FaultOptions& f = m_opt.faults;
  int bit_errors = 0, dropped = 0;
  bool spoiled = false;
  if (!unit.ack && unit.len >= 3 && m_random.Chance(f.bad_checksum_rate)) {
    // Adding one makes the last byte differ for certain; the cast wraps FF to 00.
    unit.bytes[unit.len - 1] = static_cast<uint8_t>(unit.bytes[unit.len - 1] + 1);
    spoiled = true;
    ++m_counters.fault_bad_checksums;
  }
  for (size_t i = 0; i < unit.len; ++i) {
    if (f.bit_error_rate > 0)
      for (int bit = 0; bit < 8; ++bit)
        if (m_random.Chance(f.bit_error_rate)) {
          // Each bit is drawn on its own. Bit 3 flipped turns 5C into 54.
          unit.bytes[i] ^= static_cast<uint8_t>(1u << bit);
          ++bit_errors;
        }
    if (m_random.Chance(f.drop_rate)) {
      // Marked rather than removed, so the other bytes keep their places; the trace leaves marked
      // ones out below.
      unit.dropped[i] = true;
      ++dropped;
    }
  }
  m_counters.fault_bit_errors += static_cast<uint64_t>(bit_errors);
  m_counters.fault_dropped_bytes += static_cast<uint64_t>(dropped);

  // Comes after the faults, so that counters, random sequence and bytes sent are the same with and
  // without a trace.
  if (!m_trace.Enabled()) return;
  if (spoiled || bit_errors || dropped) {
    size_t w = strlen(words);
    w += snprintf(words + w, sizeof words - w, " [fault:");
    // snprintf returns the length it wanted, which may pass the buffer's end. Without these tests
    // the remaining size would wrap to a huge number.
    if (spoiled && w < sizeof words)
      w += snprintf(words + w, sizeof words - w, " checksum spoiled");
    if (bit_errors && w < sizeof words)
      w += snprintf(words + w, sizeof words - w, " %d bit errors", bit_errors);
    if (dropped && w < sizeof words)
      w += snprintf(words + w, sizeof words - w, " %d bytes dropped", dropped);
    if (w < sizeof words) snprintf(words + w, sizeof words - w, "]");
  }
  uint8_t seen[kMaxFrame];
  size_t n = 0;
  for (size_t i = 0; i < unit.len; ++i)
    if (!unit.dropped[i]) seen[n++] = unit.bytes[i];
  if (n == 0) {
    m_trace.Note(start, "fault: every byte of a unit lost (%s)", words);
    return;
  }
  m_trace.Bytes(start, TraceDir::kMcuToHost, seen, n, words);
}

// The wait for the acknowledgement runs from the frame's last byte, so time spent queued on a slow
// line does not use it up.
void Link::OnUnitDone(const TxUnit& unit, Micros end) {
  if (unit.tag >= 0 && m_out[unit.tag].used) m_out[unit.tag].done = end;
}

// ---------------------------------------------------------------- host to MCU

void Link::OnBytes(const uint8_t* bytes, size_t n, Micros now) {
  m_counters.bytes_in += n;
  const FaultOptions& f = m_opt.faults;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    if (f.rx_line_faults) {
      if (m_random.Chance(f.drop_rate)) {
        ++m_counters.fault_dropped_bytes;
        m_trace.Note(now, "fault: host byte %02X lost", b);
        // Skips m_last_rx too: a lost byte counts as silence on the line and does not shorten a
        // pause.
        continue;
      }
      if (f.bit_error_rate > 0) {
        uint8_t was = b;
        for (int bit = 0; bit < 8; ++bit)
          if (m_random.Chance(f.bit_error_rate)) {
            b ^= static_cast<uint8_t>(1u << bit);
            ++m_counters.fault_bit_errors;
          }
        if (b != was) m_trace.Note(now, "fault: host byte %02X taken as %02X", was, b);
      }
    }
    // Tested before the byte is fed, so the byte after a pause starts afresh. Nothing watches the
    // gap by time: a broken-off frame stays in the parser until the next byte comes.
    if (m_parser.InFrame() && now - m_last_rx > m_opt.frame_gap) {
      // The bytes taken so far are written out with the words, as no line
      // of their own follows.
      m_trace.Bytes(now, TraceDir::kHostToMcu, m_parser.FrameBytes(), m_parser.FrameLen(),
                    "host frame abandoned after a pause");
      m_parser.Reset();
      ++m_counters.host_partial_frames;
    }
    m_last_rx = now;
    switch (m_parser.Feed(b)) {
      case FrameParser::Event::kNone:
        break;
      case FrameParser::Event::kFrame:
        OnHostFrame(m_parser.MessageBytes(), m_parser.MessageLen(), m_parser.FrameBytes(),
                    m_parser.FrameLen(), now);
        break;
      case FrameParser::Event::kBadChecksum:
        ++m_counters.host_bad_checksums;
        m_trace.Bytes(now, TraceDir::kHostToMcu, m_parser.FrameBytes(), m_parser.FrameLen(),
                      "bad checksum: not acknowledged");
        break;
      case FrameParser::Event::kOversize:
        ++m_counters.host_oversize;
        m_trace.Bytes(now, TraceDir::kHostToMcu, m_parser.FrameBytes(), m_parser.FrameLen(),
                      "length above the host's limit: frame abandoned");
        break;
      case FrameParser::Event::kLooseByte:
        // These values are acknowledgements only outside a frame; inside one the parser takes them
        // as data.
        if (b == kAck || b == kAckKey) {
          OnHostAck(b, now);
        } else {
          ++m_counters.host_bytes_outside;
          m_trace.Bytes(now, TraceDir::kHostToMcu, &b, 1, "outside frame");
        }
        break;
    }
  }
}

// With the default times, a frame equal to the last one and 170 ms after it is a repeat if that
// one's acknowledgement was withheld; after 60 ms it is a new request. Both limits are inclusive.
void Link::OnHostFrame(const uint8_t* message, size_t len, const uint8_t* frame, size_t flen,
                       Micros now) {
  ++m_counters.host_frames;
  // The host sends a frame again only when no acknowledgement reached it: an
  // identical frame after one whose acknowledgement went out unharmed is a
  // new request.
  const bool repeat = m_opt.repeat_window > 0 && !m_last_ack_sure && flen == m_last_len &&
                      memcmp(frame, m_last_frame, flen) == 0 &&
                      now - m_last_time >= m_opt.repeat_min &&
                      now - m_last_time <= m_opt.repeat_window;
  // Done for repeats too, so in a row of retransmissions each is timed from the one before.
  memcpy(m_last_frame, frame, flen);
  m_last_len = flen;
  m_last_time = now;
  if (repeat) ++m_counters.host_retransmissions;
  if (m_trace.Enabled()) {
    char words[1024];
    size_t w = repeat ? snprintf(words, sizeof words, "again (not acted on): ") : 0;
    DescribeHostMessage(message, len, words + w, sizeof words - w);
    m_trace.Bytes(now, TraceDir::kHostToMcu, frame, flen, words);
  }
  // Has to follow the repeat test, which reads the m_last_ack_sure of the previous frame that this
  // call overwrites. It precedes the handler so that the acknowledgement is queued ahead of any
  // reply.
  AckHostFrame(now);
  if (!repeat) m_handler.OnHostMessage(message, len, now);
}

void Link::AckHostFrame(Micros now) {
  const FaultOptions& f = m_opt.faults;
  // Withheld, delayed, or on a line that loses or garbles bytes (an ack byte
  // itself, or one that leaves the host inside a broken frame), the
  // acknowledgement may not reach the host, which then sends the frame again.
  m_last_ack_sure = !f.no_ack && f.late_ack_ms <= 0 && f.bit_error_rate <= 0 && f.drop_rate <= 0;
  // Withholding wins when a delay is set as well.
  if (f.no_ack) {
    ++m_counters.fault_acks_withheld;
    m_trace.Note(now, "fault: acknowledgement withheld");
    return;
  }
  if (f.late_ack_ms > 0) {
    if (m_late_count == sizeof m_late_acks / sizeof m_late_acks[0]) {
      // Too many held back already: this one never comes, rather than on time.
      ++m_counters.fault_acks_withheld;
      m_trace.Note(now, "fault: acknowledgement withheld (too many held back)");
      return;
    }
    ++m_counters.fault_acks_delayed;
    m_late_acks[(m_late_head + m_late_count++) % 32] = now + f.late_ack_ms * Micros{1000};
    return;
  }
  m_tx.QueueAck(now);
}

void Link::OnHostAck(uint8_t b, Micros now) {
  size_t cleared = 0;
  bool other_kind = false;
  for (auto& o : m_out) {
    // A frame still queued or on its way cannot be what the host is answering.
    if (!o.used || o.done == kNever || o.done > now) continue;
    if (o.ack == b) {
      o.used = false;  // several frames between two host ticks share one acknowledgement
      ++cleared;
    } else {
      other_kind = true;
    }
  }
  const char* words;
  char buf[64];
  if (cleared) {
    ++(b == kAck ? m_counters.host_acks_5c : m_counters.host_acks_51);
    snprintf(buf, sizeof buf, "ack of %zu frame%s", cleared, cleared == 1 ? "" : "s");
    words = buf;
  } else if (other_kind) {
    // A wrong kind frees nothing: the frame waits on for its own timeout.
    ++m_counters.host_acks_wrong;
    words = b == kAck ? "ack 5C where 51 was due" : "ack 51 where 5C was due";
  } else {
    ++m_counters.host_acks_unexpected;
    words = "ack with no frame pending";
  }
  m_trace.Bytes(now, TraceDir::kHostToMcu, &b, 1, words);
  // Freed slots open the window, so the next message need not wait for Advance.
  FeedQueue(now);
}

// ---------------------------------------------------------------- time

void Link::Advance(Micros now) {
  while (m_late_count && m_late_acks[m_late_head] <= now) {
    // Queued with the time it was due rather than now, so a late call does not add to the delay.
    m_tx.QueueAck(m_late_acks[m_late_head]);
    m_late_head = (m_late_head + 1) % 32;
    --m_late_count;
  }
  for (size_t i = 0; i < kOutstandingSize; ++i) {
    Outstanding& o = m_out[i];
    if (!o.used || o.done == kNever || now < o.done + m_opt.ack_timeout) continue;
    if (o.retries_left > 0 && m_tx.Room() > 0) {
      --o.retries_left;
      // Stops the timer until the new transmission is out. With 2 retries a frame is sent three
      // times at most.
      o.done = kNever;
      o.resent = true;
      ++m_counters.mcu_retransmissions;
      m_tx.Queue(o.frame, o.len, static_cast<int>(i), now);
    } else {
      ++m_counters.mcu_frames_unacked;
      if (m_trace.Enabled()) {
        char words[1024];
        Describe(o.frame, o.len, words, sizeof words);
        m_trace.Note(now, "no acknowledgement, given up: %s", words);
      }
      o.used = false;
    }
  }
  FeedQueue(now);
}

size_t Link::TakeOutput(Micros now, uint8_t* out, size_t cap) {
  return m_tx.TakeDue(now, out, cap);
}

// Gives the earliest of the line's next event, the first held-back acknowledgement and the slots'
// timeouts. The timeout sum has to match the one in Advance, or the caller would wake too early or
// too late.
Micros Link::NextDue() const {
  Micros next = m_tx.NextDue();
  if (m_late_count && m_late_acks[m_late_head] < next) next = m_late_acks[m_late_head];
  for (const auto& o : m_out)
    if (o.used && o.done != kNever && o.done + m_opt.ack_timeout < next)
      next = o.done + m_opt.ack_timeout;
  return next;
}

}  // namespace tavik::sim

// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the simulator's MCU side of the line fed with whatever a host
// may send. Arbitrary bytes (and well-framed host messages of arbitrary
// content) go into the link at times the input chooses, the model answers
// them, its timers run, the link's faults change, the front-panel actions
// (keys, radio text, TA, USB, power) come in between, and the host side
// acknowledges what the MCU sends or not. Checked on the way: every line of
// the wire trace (kept in memory) reads back as the unit it describes, the
// MCU only ever sends what fits a frame, its settings stay in their ranges,
// and a search the host starts ends by itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link.h"
#include "mcu_model.h"
#include "trace.h"
#include "trace_ring.h"
#include "wire.h"

namespace {

using tavik::sim::FaultOptions;
using tavik::sim::FrameParser;
using tavik::sim::Micros;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
};

double Rate(uint8_t code) {
  static const double kRates[] = {0, 0, 0, 0, 0.001, 0.01, 0.1, 1};
  return kRates[code & 7];
}

struct Sim : tavik::sim::HostMessageHandler, tavik::sim::McuOutput {
  Sim(const tavik::sim::LinkOptions& lo, const tavik::sim::ModelOptions& mo)
      : link(lo, trace, *this), model(mo, *this) {
    trace.Mirror(&ring);
  }
  void OnHostMessage(const uint8_t* message, size_t len, Micros t) override {
    model.OnHostMessage(message, len, t);
  }
  void SendMessage(const uint8_t* message, size_t len) override {
    if (len > tavik::sim::kMaxMcuMessage) abort();  // the model never builds more
    link.SendMessage(message, len, now);
  }

  tavik::sim::TraceRing ring;
  tavik::sim::TraceWriter trace;
  tavik::sim::Link link;
  tavik::sim::McuModel model;
  Micros now = 0;
  uint64_t seen = 0;
};

// Every unit line of the trace reads back: its direction, and bytes.
void CheckTrace(Sim& s) {
  s.ring.Since(s.seen, [&](const tavik::sim::TraceRing::Line& l) {
    s.seen = l.seq;
    if (l.dir == tavik::sim::TraceDir::kNote) return;
    tavik::sim::TraceRecord r;
    if (!tavik::sim::ParseTraceLine(l.text, &r) || r.dir != l.dir) abort();
    if (l.frame != (r.n > 1 && r.bytes[0] == tavik::sim::kStartByte)) abort();
  });
}

void CheckState(const tavik::sim::McuState& st) {
  if (st.band >= 3 || st.volume > 100 || st.mix_volume > 100) abort();
  if (st.bass < -14 || st.bass > 14 || st.treble < -14 || st.treble > 14) abort();
  if (st.middle < -14 || st.middle > 14) abort();
  if (st.balance < -7 || st.balance > 7 || st.fader < -7 || st.fader > 7) abort();
  if (st.ps[8] != 0 || st.radio_text[64] != 0 || st.version[tavik::sim::kVersionLen] != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint8_t o = in.Byte(), f = in.Byte();
  tavik::sim::LinkOptions lo;
  lo.byte_time = (o & 1) ? 0 : 520;
  lo.window = (o >> 1) & 3;
  lo.retries = (o >> 3) & 3;
  lo.repeat_window = (o & 0x20) ? 0 : 250'000;
  lo.seed = 1 + in.Byte();
  FaultOptions faults;
  faults.no_ack = f & 1;
  faults.late_ack_ms = (f & 2) ? 200 : 0;
  faults.rx_line_faults = f & 4;
  faults.bit_error_rate = Rate(f >> 3);
  faults.drop_rate = Rate(f >> 5);
  lo.faults = faults;
  tavik::sim::ModelOptions mo;
  mo.rds = o & 0x40;
  mo.clock = 1'700'000'000;
  mo.seed = 1 + in.Byte();
  // About 40 kB each: on the heap, so that the fuzzer's stack stays small.
  auto* s = new Sim(lo, mo);
  const bool host_acks = o & 0x80;
  FrameParser host(tavik::sim::kMaxMcuMessage);

  auto run_to = [&](Micros t) {
    s->now = t;
    s->model.Advance(t);
    s->link.Advance(t);
    uint8_t out[512];
    size_t n;
    while ((n = s->link.TakeOutput(t, out, sizeof out)) != 0) {
      for (size_t i = 0; i < n; ++i) {
        const auto e = host.Feed(out[i]);
        if (e == FrameParser::Event::kFrame && host_acks) {
          const uint8_t ack = tavik::sim::AckFor(host.MessageBytes()[0]);
          s->link.OnBytes(&ack, 1, t);
        }
      }
    }
  };

  if (o & 0x10) s->model.Boot(0, true);
  while (in.More()) {
    const uint8_t op = in.Byte();
    uint8_t buf[260];
    if (op < 0x80) {  // raw host bytes
      const size_t n = (op & 0x3F) + 1;
      for (size_t i = 0; i < n; ++i) buf[i] = in.Byte();
      s->link.OnBytes(buf, n, s->now);
    } else if (op < 0xA0) {  // a host message, framed with a good checksum
      const size_t len = in.Byte() % (tavik::sim::kMaxHostMessage + 1);
      uint8_t m[tavik::sim::kMaxHostMessage];
      m[0] = static_cast<uint8_t>(0x82 + (op & 3));  // the host's kinds
      for (size_t i = 1; i < len; ++i) m[i] = in.Byte();
      const size_t n = tavik::sim::EncodeFrame(m, len, buf);
      s->link.OnBytes(buf, n, s->now);
    } else if (op < 0xC0) {  // time passes
      const Micros step = (op & 0x1F) == 0x1F ? Micros{in.Byte()} * 1'000'000
                                              : Micros{op & 0x1F} * 10'000 + in.Byte() * 100;
      run_to(s->now + step);
    } else if (op < 0xD0) {  // the front panel, the console
      const uint8_t v = in.Byte();
      switch (op & 7) {
        case 0:
          s->model.InjectKey(v);
          break;
        case 1: {
          char text[65];
          const size_t n = v % 65;
          for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(in.Byte());
          text[n] = '\0';
          s->model.SetRadioText(text, s->now);
          break;
        }
        case 2:
          s->model.SetTrafficAnnouncement(v & 1);
          break;
        case 3:
          s->model.SetUsbState(v);
          break;
        case 4:
          s->model.Boot(s->now, v & 1);
          break;
        case 5:
          s->model.PowerDown(s->now);
          break;
        case 6:
          s->link.Clear();
          break;
        default: {
          FaultOptions g = faults;
          g.no_ack = v & 1;
          g.bad_checksum_rate = Rate(v >> 1);
          g.late_ack_ms = (v & 0x10) ? v * 10 : 0;
          s->link.SetFaults(g);
          break;
        }
      }
    } else if (op < 0xE0) {  // an MCU message or raw bytes the console sends
      const size_t n = in.Byte() % (tavik::sim::kMaxFrame + 1);
      for (size_t i = 0; i < n; ++i) buf[i] = in.Byte();
      if (op & 1)
        s->link.SendRaw(buf, n, s->now);
      else if (n <= tavik::sim::kMaxMcuMessage)
        s->link.SendMessage(buf, n, s->now);
    } else {  // the host acknowledges by itself
      const uint8_t ack = (op & 1) ? tavik::sim::kAck : tavik::sim::kAckKey;
      s->link.OnBytes(&ack, 1, s->now);
    }
    CheckTrace(*s);
    CheckState(s->model.State());
  }
  // Every search ends by itself: a scan of the band, stations played
  // included, takes about a minute.
  run_to(s->now + 200'000'000);
  CheckTrace(*s);
  if (s->model.State().search_status != tavik::sim::kSearchNone) abort();
  delete s;
  return 0;
}

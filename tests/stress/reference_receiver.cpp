// SPDX-License-Identifier: Apache-2.0
// The reference receiver over a trace. Where a pause may or may not have
// made the host give a partial frame up, both outcomes are followed until
// they agree again; a frame that only some of them accept is undecided.
#include "reference_receiver.h"

#include <algorithm>

#include "wire.h"

namespace tavik::test {
namespace {

// The receiver gives a partial frame up after 12 ticks (10 ms each) in a row
// without input. A pause shorter than kSurelyKept cannot reach that, one
// longer than kSurelyDropped always does, even with late ticks; in between
// the outcome depends on when the ticks fell.
constexpr int64_t kSurelyKeptUs = 100'000;
constexpr int64_t kSurelyDroppedUs = 200'000;

struct Parser {
  bool collecting = false;
  Bytes frame;
  uint8_t sum = 0;
  bool operator==(const Parser& o) const {
    return collecting == o.collecting && (!collecting || (frame == o.frame && sum == o.sum));
  }
};

// Feeds one byte; returns the volume value of a valid volume report it
// completes, or -1.
int Feed(Parser& p, uint8_t b) {
  if (!p.collecting) {
    if (b == sim::kStartByte) {
      p.collecting = true;
      p.frame.clear();
      p.sum = 0;
    }
    return -1;
  }
  p.frame.push_back(b);
  p.sum = static_cast<uint8_t>(p.sum + b);
  if (p.frame[0] > 118) {
    p.collecting = false;
    return -1;
  }
  if (p.frame.size() < static_cast<size_t>(p.frame[0]) + 2) return -1;
  p.collecting = false;
  if (p.sum != 0) return -1;
  const Bytes& f = p.frame;
  if (f[0] == 5 && f[1] == 0x02 && f[2] == 0xF0 && f[3] == 0x03 && f[4] == 0x00) return f[5];
  return -1;
}

}  // namespace

ReferenceResult ReplayReceiver(const std::vector<WireUnit>& units, int64_t byte_time_us) {
  ReferenceResult r;
  std::vector<Parser> outcomes(1);  // what the host may be doing
  int64_t last_end = -kSurelyDroppedUs * 10;
  for (const WireUnit& u : units) {
    if (u.from_host) continue;
    if (!u.bytes.empty() && u.bytes[0] == sim::kStartByte &&
        sim::FrameValid(u.bytes.data(), u.bytes.size()))
      ++r.frames_intact;
    const int64_t pause = u.time_us - last_end;
    if (pause > kSurelyDroppedUs) {
      outcomes.assign(1, Parser{});
    } else if (pause > kSurelyKeptUs) {
      const size_t n = outcomes.size();
      for (size_t i = 0; i < n; ++i)
        if (outcomes[i].collecting) outcomes.push_back(Parser{});
    }
    for (uint8_t b : u.bytes) {
      std::vector<int> values;
      for (Parser& p : outcomes) values.push_back(Feed(p, b));
      const bool all_same =
          std::all_of(values.begin(), values.end(), [&](int v) { return v == values.front(); });
      if (all_same && values.front() >= 0) {
        ++r.volume_reports[static_cast<uint8_t>(values.front())];
      } else if (!all_same) {
        for (int v : values)
          if (v >= 0) r.undecided.insert(static_cast<uint8_t>(v));
      }
      // Outcomes that have come to the same state are one again.
      std::vector<Parser> distinct;
      for (Parser& p : outcomes)
        if (std::find(distinct.begin(), distinct.end(), p) == distinct.end())
          distinct.push_back(std::move(p));
      outcomes = std::move(distinct);
    }
    last_end = u.time_us + static_cast<int64_t>(u.bytes.size()) * byte_time_us;
  }
  return r;
}

}  // namespace tavik::test

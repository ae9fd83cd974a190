// SPDX-License-Identifier: Apache-2.0
// Fuzz target: an arbitrary byte stream into the receiver: reassembly,
// checksum, dispatch, every decoder, the stores and the notifications. The
// first byte chooses how the stream is cut into reads, so frames also arrive
// split across ticks and with quiet ticks between them (one, or as many as
// give up a frame left half-way). The frames handed on must be exactly those
// a plain reading of the line finds: a start byte, a length of at most 118,
// the message and a checksum that makes the sum of all but the start byte 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "bus_test_access.h"
#include "protocol/dispatch.h"
#include "state/system_state.h"
#include "tavik_platform.h"

namespace {

using Frame = std::vector<uint8_t>;  // length, message, checksum

// What the receiver handed on, before the stores take it.
void Sink(const uint8_t* frame, void* context) {
  static_cast<std::vector<Frame>*>(context)->emplace_back(frame, frame + frame[0] + 2);
  tavik::DispatchToProcessStores(frame, nullptr);
}

// The plain reading of the line the receiver must agree with.
struct Reference {
  static constexpr size_t kLongest = 118;
  static constexpr int kGiveUpTicks = 12;
  bool in_frame = false;
  int quiet = 0;
  Frame collecting;
  std::vector<Frame> frames;

  void Bytes(const uint8_t* b, size_t n) {
    if (n > 0) quiet = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!in_frame) {
        in_frame = b[i] == 0x22;
        collecting.clear();
        continue;
      }
      collecting.push_back(b[i]);
      if (collecting[0] > kLongest) {
        in_frame = false;
      } else if (collecting.size() == collecting[0] + 2u) {
        uint8_t sum = 0;
        for (uint8_t c : collecting) sum = static_cast<uint8_t>(sum + c);
        if (sum == 0) frames.push_back(collecting);
        in_frame = false;
      }
    }
  }
  void QuietTick() {
    if (in_frame && ++quiet >= kGiveUpTicks) in_frame = false;
  }
};

struct Harness {
  Harness() {
    receiver.SetSenderLink(&sender);
    receiver.SetFrameSink(Sink, &frames);
    window = tavik_window_create();
    tavik::SystemState::Instance().SetClientWindow(window);
  }
  tavik::rmtBusSender sender;  // not running: takes acknowledgement requests only
  tavik::rmtBusReceiver receiver;
  uint32_t window = 0;
  std::vector<Frame> frames;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const int quiet_ticks = (data[0] & 0x80) ? (data[0] & 0x40) ? Reference::kGiveUpTicks : 1 : 0;
  // A frame left half-way by the last input is given up first.
  for (int i = 0; i < Reference::kGiveUpTicks; ++i) h.receiver.AcceptBytes(nullptr, 0);
  h.frames.clear();
  Reference ref;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    h.receiver.AcceptBytes(data + at, static_cast<uint32_t>(n));
    ref.Bytes(data + at, n);
    for (int i = 0; i < quiet_ticks; ++i) {
      h.receiver.AcceptBytes(nullptr, 0);
      ref.QuietTick();
    }
  }
  if (h.frames != ref.frames) abort();
  tavik_msg m;
  while (tavik_window_get_message(h.window, &m, 0) == 1) {
  }
  tavik::BusTestAccess::ForgetOwedAcks(h.sender);
  return 0;
}

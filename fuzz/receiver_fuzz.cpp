// SPDX-License-Identifier: Apache-2.0
// Fuzz target: an arbitrary byte stream into the receiver: reassembly,
// checksum, dispatch, every decoder, the stores and the notifications. The
// first byte chooses how the stream is cut into reads, so frames also arrive
// split across ticks and with quiet ticks between them.
#include <cstddef>
#include <cstdint>

#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "bus_test_access.h"
#include "protocol/dispatch.h"
#include "state/system_state.h"
#include "tavik_platform.h"

namespace {

struct Harness {
  Harness() {
    receiver.SetSenderLink(&sender);
    receiver.SetFrameSink(tavik::DispatchToProcessStores, nullptr);
    window = tavik_window_create();
    tavik::SystemState::Instance().SetClientWindow(window);
  }
  tavik::rmtBusSender sender;  // not running: takes acknowledgement requests only
  tavik::rmtBusReceiver receiver;
  uint32_t window = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const bool quiet_ticks = data[0] & 0x80;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    h.receiver.AcceptBytes(data + at, static_cast<uint32_t>(n));
    if (quiet_ticks) h.receiver.AcceptBytes(nullptr, 0);
  }
  tavik_msg m;
  while (tavik_window_get_message(h.window, &m, 0) == 1) {
  }
  tavik::BusTestAccess::ForgetOwedAcks(h.sender);
  return 0;
}

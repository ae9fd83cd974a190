/* SPDX-License-Identifier: Apache-2.0 */
// rmtBusReceiver: the worker thread that polls its ByteSource (the serial
// port) every 10 ms, reassembles and checks MCU frames, has the sender
// acknowledge them, passes the MCU's 0x5C to the sender, and hands each good
// frame to its frame sink. It knows frames, not messages: what a frame means
// is the sink's business.
#pragma once

#include <cstdint>

#include "bus/byte_line.h"
#include "platform/thread.h"

namespace tavik {

class rmtBusManager;
class rmtBusSender;
struct BusTestAccess;

class rmtBusReceiver : public platform::CWinThread {
 public:
  static constexpr int kRingSize = 150;
  static constexpr int kFrameSize = 120;
  static constexpr int kMaxFrameLength = 118;  // L + 2 bytes must fit m_rx_frame
  static constexpr int kReadSize = 50;
  // A partly received frame is abandoned after this many ticks in a row
  // without input, so one lost byte cannot swallow the next good frame.
  static constexpr int kPartialFrameTimeoutTicks = 12;

  enum FrameState : int32_t { kHunting = 0, kCollecting = 1, kComplete = 2 };

  // Takes every complete, checked frame: L, message id, the message bytes
  // and the checksum, valid for the duration of the call.
  using FrameSink = void (*)(const uint8_t* frame, void* context);

  rmtBusReceiver() = default;
  ~rmtBusReceiver() override = default;

  bool InitInstance() override;
  bool PreTranslateMessage(const platform::ThreadMessage& msg) override;

  // One tick's work on bytes already read (also the entry point for feeding
  // bytes without a port, as the fuzzer does).
  void AcceptBytes(const uint8_t* bytes, uint32_t count);

  // Set before the thread runs. InitInstance takes the line (the owner's
  // serial port) from the owner.
  void SetOwner(rmtBusManager* owner) { m_owner = owner; }
  // The sender that writes this receiver's acknowledgements and learns of
  // the MCU's; none: neither happens.
  void SetSenderLink(rmtBusSender* sender) { m_sender_link = sender; }
  // Where good frames go; none: they are checked and acknowledged only.
  void SetFrameSink(FrameSink sink, void* context) {
    m_frame_sink = sink;
    m_frame_sink_context = context;
  }

 private:
  friend struct BusTestAccess;

  void ParseInput();
  void CollectByte(uint8_t b);
  // On a quiet line, between frames, the tick timer is suspended and the
  // thread waits for input on the port instead (no cost while idle).
  void SuspendIfIdle(bool read_ok, uint32_t bytes_read);

  uint8_t m_rx_ring[kRingSize] = {};
  int16_t m_rx_head = 0;
  int16_t m_rx_tail = 0;
  uint8_t m_rx_frame[kFrameSize] = {};
  uint8_t m_rx_count = 0;
  uint8_t m_rx_sum = 0;
  int32_t m_rx_state = kHunting;
  rmtBusManager* m_owner = nullptr;
  ByteSource* m_line = nullptr;
  rmtBusSender* m_sender_link = nullptr;
  uint32_t m_timer_id = 0;
  uint8_t m_read_buf[kReadSize] = {};
  uint8_t m_rx_idle_ticks = 0;
  FrameSink m_frame_sink = nullptr;
  void* m_frame_sink_context = nullptr;
};

}  // namespace tavik

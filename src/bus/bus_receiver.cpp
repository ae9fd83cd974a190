// SPDX-License-Identifier: Apache-2.0
// rmtBusReceiver: polling, reassembly, checksum, acknowledgement requests.
#include "bus/bus_receiver.h"

#include "bus/bus_manager.h"
#include "bus/bus_sender.h"
#include "bus/serial_port.h"
#include "platform/link_diagnostics.h"
#include "platform/wire_trace.h"

namespace tavik {

bool rmtBusReceiver::InitInstance() {
  if (m_owner != nullptr) m_line = m_owner->SerialPort();
  // A tick's read waits up to the line's read time-out for bytes. The tick
  // is taken when that wait is over and the read counts it from the tick's
  // deadline, so the thread wakes once per tick instead of at both ends of
  // the wait; the bytes read are those that arrived by the end of it.
  m_timer_id = SetTimer(kTickMs, m_line != nullptr ? m_line->ReadTimeoutMs() : 0);
  if (m_sender_link != nullptr) m_sender_link->NoteReceiverCpu(platform::CurrentThreadSoleCpu());
  return true;
}

bool rmtBusReceiver::PreTranslateMessage(const platform::ThreadMessage& msg) {
  if (msg.message == platform::kMsgTimer && msg.wParam == m_timer_id) {
    uint32_t n = 0;
    const bool read_ok =
        m_line != nullptr && m_line->ReadSince(m_read_buf, kReadSize, &n, ExpiryDeadlineNs()) != 0;
    if (!read_ok) n = 0;
    AcceptBytes(m_read_buf, n);
    if (m_sender_link != nullptr) m_sender_link->OnReceiverTickEnd();
    SuspendIfIdle(read_ok, n);
  } else if (msg.message == kMsgBusInputReady) {
    ResumeTimer(m_timer_id);  // a tick at once reads what arrived
  }
  return false;
}

void rmtBusReceiver::SuspendIfIdle(bool read_ok, uint32_t bytes_read) {
  const platform::SerialHandle device =
      m_line != nullptr ? m_line->WatchHandle() : platform::kInvalidSerialHandle;
  if (device == platform::kInvalidSerialHandle) {
    SuspendTimer(m_timer_id);  // a closed port never delivers anything
    return;
  }
  // Between frames on a quiet line the tick has nothing to do: wait for
  // input instead. A failing read (device gone) keeps the 10 ms poll, so a
  // hung-up device that always looks readable cannot make this thread spin.
  if (!read_ok || bytes_read != 0 || m_rx_state != kHunting) return;
  SuspendTimer(m_timer_id);
  PostWhenReadable(device, kMsgBusInputReady);
}

void rmtBusReceiver::AcceptBytes(const uint8_t* bytes, uint32_t count) {
  if (count == 0) {
    // A frame left half-way is given up after a pause in the input.
    if (m_rx_state == kCollecting && ++m_rx_idle_ticks >= kPartialFrameTimeoutTicks) {
      platform::Link().Add(platform::Link().partial_frames_abandoned);
      platform::CutWireUnit(platform::WireDir::kMcuToHost);
      m_rx_state = kHunting;
      m_rx_count = 0;
    }
    return;
  }
  m_rx_idle_ticks = 0;
  // A tick brings at most kReadSize bytes; longer input (a fuzzer, a replay)
  // is taken in portions of that size, so the ring never overflows.
  while (count > 0) {
    const uint32_t n = count < kReadSize ? count : kReadSize;
    for (uint32_t i = 0; i < n; ++i) {
      m_rx_ring[m_rx_tail] = bytes[i];
      m_rx_tail = static_cast<int16_t>((m_rx_tail + 1) % kRingSize);
    }
    bytes += n;
    count -= n;
    while (m_rx_head != m_rx_tail) {
      ParseInput();
      if (m_rx_state == kComplete) {
        if (m_frame_sink != nullptr) m_frame_sink(m_rx_frame, m_frame_sink_context);
        m_rx_state = kHunting;
        m_rx_count = 0;
      }
    }
  }
}

void rmtBusReceiver::ParseInput() {
  while (m_rx_head != m_rx_tail && m_rx_state != kComplete) {
    const uint8_t b = m_rx_ring[m_rx_head];
    m_rx_head = static_cast<int16_t>((m_rx_head + 1) % kRingSize);
    if (m_rx_state == kCollecting) {
      CollectByte(b);
    } else if (b == kFrameStart) {
      m_rx_state = kCollecting;
      m_rx_count = 0;
      m_rx_sum = 0;
    } else if (b == kAckByte) {
      if (m_sender_link != nullptr) m_sender_link->OnAckReceived();
    }
    // any other byte outside a frame is discarded
  }
}

void rmtBusReceiver::CollectByte(uint8_t b) {
  m_rx_frame[m_rx_count++] = b;
  m_rx_sum = static_cast<uint8_t>(m_rx_sum + b);
  const int length = m_rx_frame[0];
  if (length > kMaxFrameLength) {  // cannot fit the frame buffer: back to hunting
    m_rx_state = kHunting;
    m_rx_count = 0;
    return;
  }
  if (m_rx_count >= length + 2) {
    if (m_rx_sum == 0) {
      platform::Link().Add(platform::Link().frames_received);
      platform::Link().last_frame_received_ms.store(platform::MonotonicMs(),
                                                    std::memory_order_relaxed);
      m_rx_state = kComplete;
      if (m_sender_link != nullptr) m_sender_link->OweAck(m_rx_frame[1]);
    } else {
      platform::Link().Add(platform::Link().bad_checksums);
      m_rx_state = kHunting;  // bad checksum: dropped without an answer
    }
  }
}

}  // namespace tavik

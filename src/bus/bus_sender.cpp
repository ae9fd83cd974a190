// SPDX-License-Identifier: Apache-2.0
// rmtBusSender: outbound ring, framing, acknowledgement wait and retries.
#include "bus/bus_sender.h"

#include <atomic>

#include "bus/bus_manager.h"
#include "bus/serial_port.h"
#include "platform/link_diagnostics.h"

namespace tavik {

bool rmtBusSender::InitInstance() {
  if (m_owner != nullptr) m_line = m_owner->SerialPort();
  m_timer_id = SetTimer(kTickMs);
  platform::AtomicStore(&m_sender_cpu, platform::CurrentThreadSoleCpu());
  return true;
}

bool rmtBusSender::PreTranslateMessage(const platform::ThreadMessage& msg) {
  if (msg.message == platform::kMsgTimer && msg.wParam == m_timer_id) {
    // The tick's bytes go out together at its end, in their order on the
    // line: owed acknowledgements, then the frame.
    m_tick_out_len = 0;
    if (platform::AtomicExchangeZero(&m_ack5c_owed) != 0) AddAck(kAckByte);
    if (platform::AtomicExchangeZero(&m_ack51_owed) != 0) AddAck(kAckKeyByte);
    const bool wrote_acks = m_tick_out_len != 0;
    if (m_holdoff != 0) --m_holdoff;
    const uint8_t line_free = LineFree();  // read once: the receiver may set it meanwhile
    if (line_free == 0 && m_reply_wait > 1) --m_reply_wait;
    if (m_holdoff == 0) {
      if (line_free == 1) {
        SendNextMessage();
      } else if (m_reply_wait != 0) {
        if (--m_reply_wait == 0) RetryOrGiveUp();
      }
    }
    FlushTick();
    SuspendIfIdle(wrote_acks);
  }
  return false;  // every message goes on to the platform's own handling
}

void rmtBusSender::SuspendIfIdle(bool wrote_acks) {
  // Acknowledgements a period apart: the MCU is streaming, and the next read
  // will owe the next one about a period from now.
  const int64_t deadline = ExpiryDeadlineNs();
  const bool streaming = wrote_acks && m_last_ack_tick_ns != kNoAckTick &&
                         deadline - m_last_ack_tick_ns <= kStreamingGapNs;
  if (wrote_acks) m_last_ack_tick_ns = deadline;
  if (LineFree() != 1 || m_holdoff != 0) return;
  platform::CriticalSectionGuard guard(m_queue_lock);  // QueueMessage cannot slip in
  if (!RingEmpty()) return;
  const bool shared_cpu = SharesReceiverCpu();
  if (streaming && !shared_cpu)
    IdleTimer(m_timer_id);
  else
    SuspendTimer(m_timer_id);
  platform::AtomicStore(&m_idle, 1);
  // An acknowledgement owed just now, before the flag was visible, would
  // otherwise wait for the next tick or message.
  if (platform::AtomicLoad(&m_ack5c_owed) != 0 || platform::AtomicLoad(&m_ack51_owed) != 0)
    WakeForWork(shared_cpu ? 0 : kAckPhaseMs);
}

void rmtBusSender::WakeForWork(uint32_t after_ms) {
  if (platform::AtomicExchangeZero(&m_idle) != 0) ResumeTimer(m_timer_id, after_ms);
}

// m_line_free is written by the sender thread and by OnAckReceived on the
// receiver thread (under the queue lock); the tick reads it without the lock,
// so every access is atomic.
uint8_t rmtBusSender::LineFree() {
  return std::atomic_ref<uint8_t>(m_line_free).load(std::memory_order_acquire);
}

void rmtBusSender::SetLineFree(uint8_t value) {
  std::atomic_ref<uint8_t>(m_line_free).store(value, std::memory_order_release);
}

int rmtBusSender::PendingBytes() {
  platform::CriticalSectionGuard guard(m_queue_lock);
  return (m_queue_tail - m_queue_head + kQueueSize) % kQueueSize;
}

void rmtBusSender::PutByte(uint8_t b) {
  m_queue[m_queue_tail] = b;
  m_queue_tail = static_cast<int16_t>((m_queue_tail + 1) % kQueueSize);
}

uint8_t rmtBusSender::TakeByte() {
  uint8_t b = m_queue[m_queue_head];
  m_queue_head = static_cast<int16_t>((m_queue_head + 1) % kQueueSize);
  return b;
}

bool rmtBusSender::QueueMessage(const uint8_t* entry) {
  if (entry == nullptr) return false;
  const int length = entry[0];
  if (length > kMaxMessageBytes) return false;
  platform::CriticalSectionGuard guard(m_queue_lock);
  const int pending = (m_queue_tail - m_queue_head + kQueueSize) % kQueueSize;
  const int room = kQueueSize - 1 - pending;  // one slot stays free: head == tail means empty
  if (length + 2 > room) {
    platform::Link().Add(platform::Link().queue_refusals);
    return false;
  }
  for (int i = 0; i <= length; ++i) PutByte(entry[i]);
  PutByte(kEntryTerminator);
  WakeForWork(0);
  return true;
}

void rmtBusSender::DiscardThroughTerminator() {
  while (!RingEmpty()) {
    if (TakeByte() == kEntryTerminator) break;
  }
}

void rmtBusSender::SendNextMessage() {
  // The frame is taken and built under the queue lock, and the line marked
  // busy there, so that an acknowledgement arriving during the write is
  // applied after that mark. The write itself happens at the end of the
  // tick, after the lock is released: a port that stalls (a peer that stops reading) then holds up
  // this thread only, never a client queueing a message.
  if (TakeNextFrame()) {
    platform::Link().Add(platform::Link().frames_sent);
    WriteFrame();
  }
}

bool rmtBusSender::TakeNextFrame() {
  platform::CriticalSectionGuard guard(m_queue_lock);
  if (RingEmpty()) return false;
  const uint8_t length = m_queue[m_queue_head];
  const uint8_t terminator = m_queue[(m_queue_head + length + 1) % kQueueSize];
  if (terminator != kEntryTerminator) {
    DiscardThroughTerminator();  // misaligned entry: skip to the next terminator
    return false;
  }
  uint8_t message[kFrameSize] = {};
  int taken = 0;
  while (taken < length + 1 && !RingEmpty()) {
    uint8_t b = TakeByte();
    if (taken < kFrameSize) message[taken] = b;
    ++taken;
  }
  if (RingEmpty()) return false;  // the terminator is missing: nothing is sent
  if (TakeByte() == kEntryTerminator && length <= kMaxMessageBytes) {
    TransmitFrame(message);
    return true;
  }
  DiscardThroughTerminator();
  return false;
}

void rmtBusSender::TransmitFrame(const uint8_t* entry) {
  const uint8_t length = entry[0];
  m_frame_len = 0;
  m_frame[m_frame_len++] = kFrameStart;
  m_frame[m_frame_len++] = length;
  m_checksum = length;
  for (int i = 1; i <= length; ++i) {
    m_frame[m_frame_len++] = entry[i];
    m_checksum = static_cast<uint8_t>(m_checksum + entry[i]);
  }
  m_checksum = static_cast<uint8_t>(0x100 - m_checksum);
  m_frame[m_frame_len++] = m_checksum;
  m_retry_count = 0;
  SetLineFree(0);
}

void rmtBusSender::WriteFrame() {
  for (uint8_t i = 0; i < m_frame_len; ++i) m_tick_out[m_tick_out_len++] = m_frame[i];
  m_reply_wait = kReplyWaitTicks;
  m_holdoff = kHoldoffTicks;
  platform::Link().last_frame_sent_ms.store(platform::MonotonicMs(), std::memory_order_relaxed);
}

void rmtBusSender::RetryOrGiveUp() {
  if (m_retry_count >= kMaxRetries) {
    SetLineFree(1);  // abandoned; the next entry goes at the next tick
    platform::Link().Add(platform::Link().frames_abandoned);
    platform::LogLineBytes("link: frame abandoned after 5 retransmissions:", m_frame, m_frame_len);
    return;
  }
  platform::Link().Add(platform::Link().retransmissions);
  WriteFrame();  // the same frame, byte for byte; the line is still marked busy
  ++m_retry_count;
}

void rmtBusSender::OnAckReceived() {
  platform::Link().Add(platform::Link().acks_received);
  platform::CriticalSectionGuard guard(m_queue_lock);
  SetLineFree(1);
}

void rmtBusSender::OweAck(uint32_t message_id) {
  if ((message_id & 0xFF) == 3)
    platform::AtomicIncrement(&m_ack51_owed);
  else
    platform::AtomicIncrement(&m_ack5c_owed);
  if (!SharesReceiverCpu()) WakeForWork(kAckPhaseMs);
}

void rmtBusSender::NoteReceiverCpu(int cpu) { platform::AtomicStore(&m_receiver_cpu, cpu); }

void rmtBusSender::OnReceiverTickEnd() {
  if (!SharesReceiverCpu()) return;  // OweAck has brought the tick already
  if (platform::AtomicLoad(&m_ack5c_owed) != 0 || platform::AtomicLoad(&m_ack51_owed) != 0)
    WakeForWork(0);
}

bool rmtBusSender::SharesReceiverCpu() const {
  const int32_t cpu = platform::AtomicLoad(&m_sender_cpu);
  return cpu >= 0 && cpu == platform::AtomicLoad(&m_receiver_cpu);
}

void rmtBusSender::AddAck(uint8_t b) {
  platform::Link().Add(platform::Link().acks_written);
  m_tick_out[m_tick_out_len++] = b;
}

void rmtBusSender::FlushTick() {
  // The count is not consulted: what a stalled or closed line refuses is lost.
  if (m_tick_out_len != 0 && m_line != nullptr) m_line->Write(m_tick_out, m_tick_out_len);
  m_tick_out_len = 0;
}

}  // namespace tavik

/* SPDX-License-Identifier: Apache-2.0 */
// rmtBusSender: the worker thread that frames queued messages, writes them to
// the serial port, waits for the MCU's 0x5C and retransmits, and writes the
// host's own acknowledgements. Driven by a 10 ms timer on its thread; every
// byte leaves through its ByteSink (the serial port).
#pragma once

#include <cstdint>

#include "bus/byte_line.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace tavik {

class rmtBusManager;
struct BusTestAccess;

// Wire constants shared by the sender and the receiver.
inline constexpr uint8_t kFrameStart = 0x22;
inline constexpr uint8_t kAckByte = 0x5C;     // MCU's ack; host's ack of ids other than 3
inline constexpr uint8_t kAckKeyByte = 0x51;  // host's ack of message id 3
inline constexpr uint8_t kEntryTerminator = 0xFF;
inline constexpr uint32_t kTickMs = 10;
// Thread messages of the bus threads (application range).
inline constexpr uint32_t kMsgBusWake = 0x8001;        // the sender has work again
inline constexpr uint32_t kMsgBusInputReady = 0x8002;  // the receiver's port has input

class rmtBusSender : public platform::CWinThread {
 public:
  static constexpr int kQueueSize = 512;
  static constexpr int kFrameSize = 100;
  static constexpr int kMaxMessageBytes = 97;  // L + 3 bytes must fit the frame buffer
  static constexpr uint8_t kReplyWaitTicks = 30;
  static constexpr uint8_t kHoldoffTicks = 4;
  static constexpr uint8_t kMaxRetries = 5;
  // How long after the receiver's read an owed acknowledgement brings the
  // sender's tick, when the two run on separate CPUs: longer than a loaded
  // receiver tick takes from its read to its last OweAck, far shorter than
  // a tick. On one shared CPU the receiver's tick end brings it instead.
  static constexpr uint32_t kAckPhaseMs = 1;

  rmtBusSender() = default;
  ~rmtBusSender() override = default;

  bool InitInstance() override;
  // The tick: for this thread's timer message, owed acknowledgements, then
  // hold-off and reply-wait counting, then the next frame or a retry.
  bool PreTranslateMessage(const platform::ThreadMessage& msg) override;

  // Appends one entry (length byte L, then L message bytes) and its
  // terminator, atomically with respect to other callers. An entry with more
  // than 97 message bytes, or one that does not fit the ring's free space, is
  // refused whole (false); pending entries are never overwritten.
  bool QueueMessage(const uint8_t* entry);
  // The MCU's 0x5C has arrived: the line is free.
  void OnAckReceived();
  // A valid MCU frame with this message id arrived and must be acknowledged.
  void OweAck(uint32_t message_id);
  // Called on the receiver's thread: as it starts, with its sole CPU
  // (platform::CurrentThreadSoleCpu), and at the end of each of its ticks.
  // When both bus threads share one CPU, the acknowledgements a tick owes
  // bring the sender's tick at the tick's end, right after the receiver
  // yields that CPU, instead of kAckPhaseMs later: that CPU is then woken
  // once per tick, not twice.
  void NoteReceiverCpu(int cpu);
  void OnReceiverTickEnd();
  // Called on the receiver's thread before it waits for a client's handler
  // (a message box) in the middle of its tick: the acknowledgements owed so
  // far go out now, as at the tick's end, not once the handler returns.
  void OnReceiverWaits() { OnReceiverTickEnd(); }

  // Bytes pending in the ring (for tests and diagnostics).
  int PendingBytes();

  // The manager that owns this thread; InitInstance takes the line (the
  // owner's serial port) from it.
  void SetOwner(rmtBusManager* owner) { m_owner = owner; }

 private:
  friend struct BusTestAccess;

  // Run on the sender thread only.
  void SendNextMessage();
  // Builds the frame of an entry (length byte and message bytes) into
  // m_frame and marks the line busy; the caller writes it.
  void TransmitFrame(const uint8_t* entry);
  // Adds m_frame to the tick's output, after its acknowledgements.
  void WriteFrame();
  void RetryOrGiveUp();
  // Adds an acknowledgement byte to the tick's output (before its frame).
  void AddAck(uint8_t b);
  // Writes the tick's output, acknowledgements first, in one write.
  void FlushTick();

  // Under the queue lock: takes the next intact entry and builds its frame;
  // false when nothing is to be sent.
  bool TakeNextFrame();
  // With the line free, no hold-off and an empty ring the sender is idle:
  // until QueueMessage or OweAck brings work, the next tick would do nothing.
  // The timer is then suspended, or, while the MCU streams (this tick's
  // acknowledgements came a period after the previous ones), left running
  // as idle: its next tick then falls as the next acknowledgement is owed,
  // and the receiver need not wake this thread for each. Either way
  // QueueMessage brings a tick at once and OweAck one within kAckPhaseMs or
  // twice that (see CWinThread::IdleTimer). On a CPU shared with the
  // receiver the timer is always suspended: the receiver's tick end brings
  // the next tick.
  void SuspendIfIdle(bool wrote_acks);
  uint8_t LineFree();
  void SetLineFree(uint8_t value);
  void WakeForWork(uint32_t after_ms);
  // True when both bus threads are confined to the same single CPU.
  bool SharesReceiverCpu() const;
  bool RingEmpty() const { return m_queue_head == m_queue_tail; }
  void PutByte(uint8_t b);
  uint8_t TakeByte();
  void DiscardThroughTerminator();

  uint8_t m_queue[kQueueSize] = {};
  int16_t m_queue_head = 0;
  int16_t m_queue_tail = 0;
  rmtBusManager* m_owner = nullptr;
  ByteSink* m_line = nullptr;              // where frames and acknowledgements are written
  platform::CriticalSection m_queue_lock;  // the ring, the frame build and m_line_free
  uint8_t m_frame[kFrameSize] = {};
  uint8_t m_frame_len = 0;
  // What one tick writes: up to two acknowledgement bytes, then its frame.
  uint8_t m_tick_out[2 + kFrameSize] = {};
  uint8_t m_tick_out_len = 0;
  uint8_t m_checksum = 0;
  uint8_t m_line_free = 1;
  uint8_t m_reply_wait = 0;
  uint8_t m_retry_count = 0;
  uint8_t m_holdoff = 0;
  uint32_t m_timer_id = 0;
  int32_t m_ack5c_owed = 0;
  int32_t m_ack51_owed = 0;
  // 1 while the tick timer is suspended or idle because there is nothing to
  // do; the first caller with work takes it back to 0 and resumes the timer.
  int32_t m_idle = 0;
  // The deadline of the last tick that wrote acknowledgements.
  static constexpr int64_t kNoAckTick = INT64_MIN;
  static constexpr int64_t kStreamingGapNs = int64_t{kTickMs} * 1'500'000;  // 1.5 ticks, in ns
  int64_t m_last_ack_tick_ns = kNoAckTick;
  // The sole CPU of each bus thread (-1: several), written once as each
  // starts; kCpuUnknown until then.
  static constexpr int32_t kCpuUnknown = -2;
  int32_t m_sender_cpu = kCpuUnknown;
  int32_t m_receiver_cpu = kCpuUnknown;
};

}  // namespace tavik

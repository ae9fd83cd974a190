// rmtBusReceiver: the worker thread that polls the serial port every 10 ms,
// reassembles and checks MCU frames, has the sender acknowledge them, passes
// the MCU's 0x5C to the sender, and hands each good frame to DispatchFrame.
#pragma once

#include <cstdint>

#include "platform/thread.h"

namespace tavik {

class rmtBusManager;
class rmtBusSender;
class rmtSerialPort;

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

  // Sees every complete frame just before DispatchFrame (tests, tracing).
  using FrameObserver = void (*)(const uint8_t* frame, void* context);

  rmtBusReceiver() = default;
  ~rmtBusReceiver() override = default;

  bool InitInstance() override;
  bool PreTranslateMessage(const platform::ThreadMessage& msg) override;

  // One tick's work on bytes already read (also the entry point for feeding
  // bytes without a port, as the fuzzer does).
  void AcceptBytes(const uint8_t* bytes, uint32_t count);
  void ParseInput();
  void CollectByte(uint8_t b);

  // Decodes the complete frame in m_rx_frame into the stores and posts its
  // notification. Ids without a decoder are ignored.
  void DispatchFrame();

  uint8_t m_rx_ring[kRingSize] = {};
  int16_t m_rx_head = 0;
  int16_t m_rx_tail = 0;
  uint8_t m_rx_frame[kFrameSize] = {};
  uint8_t m_rx_count = 0;
  uint8_t m_rx_sum = 0;
  int32_t m_rx_state = kHunting;
  rmtBusManager* m_owner = nullptr;
  rmtBusSender* m_sender_link = nullptr;
  uint32_t m_timer_id = 0;
  uint8_t m_read_buf[kReadSize] = {};
  uint8_t m_rx_idle_ticks = 0;
  FrameObserver m_frame_observer = nullptr;
  void* m_frame_observer_context = nullptr;

 private:
  // On a quiet line, between frames, the tick timer is suspended and the
  // thread waits for input on the port instead (no cost while idle).
  void SuspendIfIdle(rmtSerialPort* port, bool read_ok, uint32_t bytes_read);
  void DecodeRadioSnapshot();
  void DecodeRadioItem();
  void DecodePowerEvent();
  void DecodeSystemSnapshot();
  void DecodeSystemItem();
  void DecodeKeyEvent();
  void DecodeAudioSettingTable();
  void DecodeEepromPage();
  void DecodeEndOfInit();
  void DecodeUsbState();
  // Number of payload bytes the frame carries (L - 2, or 0).
  int PayloadSize() const;
};

}  // namespace tavik

/* SPDX-License-Identifier: Apache-2.0 */
// McuSimulator: a simulated MCU on its own thread at the far end of a
// pseudo-terminal. Start it, open the slave path it returns as the serial
// line, and it behaves as the head unit's MCU: it boots, answers every host
// message, reports by itself over time, checks acknowledgements both ways
// and paces its output at the line rate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "counters.h"
#include "faults.h"
#include "mcu_model.h"
#include "trace_ring.h"

namespace tavik::sim {

// What starts the MCU's power-up sequence.
enum class BootTrigger {
  kSlaveOpen,  // the host opens the line (the slave end), then boot_delay_ms
  kFirstByte,  // the first byte from the host, then boot_delay_ms
  kDelay,      // boot_delay_ms after Start, whether or not anyone listens
  kManual,     // only Boot()
};

struct KeyAt {
  int ms = 0;  // after the power-up report
  uint8_t code = 0;
};

struct SimOptions {
  BootTrigger boot = BootTrigger::kSlaveOpen;
  int boot_delay_ms = 100;
  // With kSlaveOpen: boot again each time the host opens the line anew, as
  // a host program that starts again expects the power-up reports.
  bool reboot_on_reopen = true;
  // The boot a host's opening of the line starts also reports power-up (by
  // default it reports state and initialisation only: the MCU was running).
  bool power_up_on_open = false;

  int baud = 19200;  // line rate for pacing (10 bits per byte)
  bool pacing = true;
  // Also takes the host's bytes at the line rate (by default they arrive as
  // fast as the pseudo-terminal carries them).
  bool pace_input = false;

  int ack_timeout_ms = 150;  // the host's acknowledgement of an MCU frame must come within
  int retries = 2;           // retransmissions of an unacknowledged MCU frame
  int window = 1;            // MCU frames awaiting acknowledgement at once (0: no limit)
  // An identical host frame from repeat_min_ms to repeat_window_ms after the
  // previous one is taken as its retransmission: acknowledged, not acted on
  // (only while a fault can keep the acknowledgement from the host).
  int repeat_min_ms = 100;
  int repeat_window_ms = 250;  // 0: every frame is acted on
  int frame_gap_ms = 50;       // a pause inside a host frame abandons it

  FaultOptions faults;

  std::string version = "TAVIK-SIM MCU 1.00";
  int64_t clock = -1;  // initial MCU clock in seconds since 1970; -1: the current time
  uint8_t usb_state = 1;
  bool rds = true;
  int search_step_ms = 40;
  int scan_dwell_ms = 5000;
  int rt_period_ms = 8000;
  int quality_period_ms = 1000;
  int reset_delay_ms = 300;
  uint64_t seed = 1;

  std::string trace_path;           // "" none, "-" standard output
  FILE* trace_stream = nullptr;     // or a stream the caller keeps open
  TraceRing* trace_ring = nullptr;  // also keep the trace's last lines here (the caller's)
  std::string replay_path;          // send this trace's MCU frames instead of the model's
  std::vector<KeyAt> keys;
  // Called by Start with the slave path before anything is traced (the
  // executable prints the path here, so it is the first line of output).
  std::function<void(const std::string&)> on_line_ready;
  // Called on the simulator thread before its loop starts (to give the
  // thread a scheduling class, say).
  std::function<void()> on_thread_start;
};

// What the simulator thread last published.
struct SimObservation {
  LinkCounters counters;
  McuState state;
  bool slave_open = false;   // the host holds the line open
  bool booted = false;       // the power-up sequence has been sent (or the replay started)
  bool line_closed = false;  // the simulator closed its end (disconnect)
  bool replay_done = false;  // every replayed unit is on the line
  int64_t elapsed_us = 0;
  uint64_t requests_done = 0;  // requests carried out so far
};

class McuSimulator {
 public:
  McuSimulator();
  ~McuSimulator();
  McuSimulator(const McuSimulator&) = delete;
  McuSimulator& operator=(const McuSimulator&) = delete;

  // Opens the pseudo-terminal, starts the thread and returns the slave
  // path; "" on failure (see Error()).
  std::string Start(const SimOptions& options);
  // Stops the thread and closes the line. Safe to call twice. When the
  // trace could not be written in full, Error() says so afterwards.
  void Stop();
  bool Running() const { return m_thread.joinable(); }
  const std::string& SlavePath() const { return m_slave_path; }
  const std::string& Error() const { return m_error; }

  // Requests, carried out by the simulator thread as soon as it wakes.
  // Each returns false when the request queue is full.
  bool InjectKey(uint8_t code);
  bool SendMessage(const uint8_t* message, size_t len);  // id, group, payload
  bool SendRaw(const uint8_t* bytes, size_t len);        // bytes as they are
  bool Boot();                                           // power-up sequence now
  bool PowerDown();
  bool Reset();       // power down, then up after the reset delay
  bool Disconnect();  // close the line
  bool SetRadioText(const std::string& text);
  bool SetTrafficAnnouncement(bool on);
  bool SetUsbState(uint8_t state);
  bool SetFaults(const FaultOptions& faults);
  // Changes the faults in force as `change` says, in one step: changes made
  // by other threads at the same time are neither lost nor undone.
  bool UpdateFaults(const std::function<void(FaultOptions&)>& change);
  // The faults in force (as last set).
  FaultOptions Faults() const;

  SimObservation Observe() const;
  LinkCounters Counters() const { return Observe().counters; }
  McuState State() const { return Observe().state; }
  // Waits until every request posted before the call has been carried out
  // and its effect published; false on time-out.
  bool WaitForRequests(std::chrono::milliseconds timeout) const;
  // Waits until `done` holds for a published observation; false on time-out.
  bool WaitUntil(const std::function<bool(const SimObservation&)>& done,
                 std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  void Run();
  bool Post(int type, const uint8_t* data, size_t len, int value);
  bool PostFaults(const FaultOptions& faults);

  std::unique_ptr<Impl> m_impl;
  std::thread m_thread;
  std::string m_slave_path;
  std::string m_error;
  mutable std::mutex m_obs_mutex;
  mutable std::condition_variable m_obs_cv;
  SimObservation m_obs;
  FaultOptions m_faults;  // guarded by m_obs_mutex
  // One change of the faults at a time, posted in the order made.
  std::mutex m_faults_update;
};

}  // namespace tavik::sim

// SPDX-License-Identifier: Apache-2.0
// The simulator thread: joins the pseudo-terminal, the link, the MCU model,
// the trace and the requests of other threads in one event loop.
#include "simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "link.h"
#include "pty_port.h"
#include "rx_line.h"
#include "trace.h"

namespace tavik::sim {

namespace {

// Runs the simulated MCU on a thread of its own and lets other threads steer it. Callers put
// requests into a fixed ring under cmd_mutex and write a byte to a wake pipe; the loop in Run()
// carries the requests out in order. Host bytes go from the pseudo-terminal through the link to
// the model, whose answers return through the link and are written once due. Each pass ends by
// copying counters and state into an observation under m_obs_mutex, which the waiting calls watch.
// Start() must succeed before requests are accepted, and Stop() joins the thread before releasing
// what it uses.
enum CommandType {
  kCmdKey,
  kCmdMessage,
  kCmdRaw,
  kCmdBoot,
  kCmdPowerDown,
  kCmdReset,
  kCmdDisconnect,
  kCmdRadioText,
  kCmdTa,
  kCmdUsb,
  kCmdFaults,
};

// Slots in the ring are reused without being wiped, so the fields a request type does not set may
// still hold an earlier request's values. A handler may read only the fields that its own type
// fills in.
struct Command {
  int type = 0;
  uint8_t data[256] = {};
  size_t len = 0;
  int value = 0;
  FaultOptions faults;
};

constexpr size_t kCommandRing = 64;

}  // namespace

// Both callbacks meet here: the link hands accepted host messages to OnHostMessage(), and the
// model hands its messages to SendMessage(). Once the thread runs, they use the line state and
// `now` of the current pass without a lock.
struct McuSimulator::Impl : HostMessageHandler, McuOutput {
  explicit Impl(const SimOptions& o, const ModelOptions& mo, const LinkOptions& lo)
      : opt(o), link(lo, trace, *this), model(mo, *this), rx(lo.byte_time) {}

  // HostMessageHandler: a host message the link accepted.
  void OnHostMessage(const uint8_t* message, size_t len, Micros t) override {
    if (replay) return;  // a replay answers nothing itself
    model.OnHostMessage(message, len, t);
  }
  // McuOutput: a message of the model.
  void SendMessage(const uint8_t* message, size_t len) override {
    if (!slave_open || !port.IsOpen()) {
      ++link.Counters().mcu_messages_dropped;  // nobody listens: the bytes would be lost
      return;
    }
    link.SendMessage(message, len, now);
  }

  SimOptions opt;
  PtyPort port;
  // Must stay declared before `link`: members are built in declaration order, and the link's
  // constructor is handed the trace.
  TraceWriter trace;
  Link link;
  McuModel model;
  RxLine rx;  // the host's bytes on their way, when the input is paced
  bool pace_input = false;
  Micros now = 0;
  std::chrono::steady_clock::time_point t0;
  bool slave_open = false, ever_open = false, booted = false, line_closed = false;
  Micros boot_due = kNever, disconnect_due = kNever, boot_time = 0;
  size_t next_key = 0;
  std::vector<KeyAt> keys;  // sorted by time
  bool replay = false;
  std::vector<ReplayUnit> replay_units;
  size_t replay_next = 0;
  // Pipe that ends the loop's sleep early: [0] is polled by the loop, [1] is written by Post(),
  // PostFaults() and Stop().
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::mutex cmd_mutex;
  Command commands[kCommandRing];
  size_t cmd_head = 0, cmd_count = 0;
  uint64_t cmd_posted = 0;  // requests posted so far (under cmd_mutex)
  // Needs no lock because other threads see it only as requests_done in the published observation.
  uint64_t cmd_done = 0;    // of them, carried out (simulator thread)
};

McuSimulator::McuSimulator() = default;
McuSimulator::~McuSimulator() { Stop(); }

// Returns the slave path, or an empty string with the reason in m_error. Everything is built in a
// local Impl that becomes m_impl only after the last step that can fail, so after a failed start
// the request methods return false.
std::string McuSimulator::Start(const SimOptions& o) {
  Stop();
  m_error.clear();
  ModelOptions mo;
  mo.version = o.version.c_str();
  // A negative clock option means the current time of the computer.
  mo.clock = static_cast<uint32_t>(o.clock >= 0 ? o.clock : ::time(nullptr));
  mo.usb_state = o.usb_state;
  mo.rds = o.rds;
  mo.search_step = o.search_step_ms * Micros{1000};
  mo.scan_dwell = o.scan_dwell_ms * Micros{1000};
  mo.rt_period = o.rt_period_ms * Micros{1000};
  mo.quality_period = o.quality_period_ms * Micros{1000};
  mo.reset_delay = o.reset_delay_ms * Micros{1000};
  // The model gets a number derived from the seed, so it does not start from the same value as the
  // link, which gets the seed itself: seed 0 gives the model 1.
  mo.seed = static_cast<uint32_t>(o.seed * 2654435761u + 1);
  LinkOptions lo;
  // Ten bit times per byte (start, eight data, stop) in whole microseconds: 115200 bit/s gives 86.
  // Zero stands for no pacing and also avoids dividing by a zero rate.
  lo.byte_time = o.pacing && o.baud > 0 ? 10'000'000 / o.baud : 0;
  lo.ack_timeout = o.ack_timeout_ms * Micros{1000};
  lo.retries = o.retries;
  lo.window = o.window;
  lo.repeat_min = o.repeat_min_ms * Micros{1000};
  lo.repeat_window = o.repeat_window_ms * Micros{1000};
  lo.frame_gap = o.frame_gap_ms * Micros{1000};
  lo.faults = o.faults;
  lo.seed = o.seed;
  std::vector<ReplayUnit> replay_units;
  const bool replay = !o.replay_path.empty();
  if (replay) {
    if (!LoadReplay(o.replay_path, &replay_units, &m_error)) return "";
    // A replay repeats what was recorded, retransmissions included, on the
    // recorded clock: nothing is sent again and nothing waits.
    lo.retries = 0;
    lo.window = 0;
  }

  auto impl = std::make_unique<Impl>(o, mo, lo);
  impl->replay = replay;
  impl->pace_input = o.pace_input && lo.byte_time > 0;
  impl->replay_units = std::move(replay_units);
  if (o.trace_stream)
    impl->trace.Attach(o.trace_stream);
  else if (!o.trace_path.empty() && !impl->trace.Open(o.trace_path)) {
    m_error = "cannot open trace file " + o.trace_path;
    return "";
  }
  impl->trace.Mirror(o.trace_ring);
  if (!impl->port.Open(&m_error)) return "";
  if (pipe2(impl->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    m_error = "pipe2 failed";
    return "";
  }
  impl->keys = o.keys;
  // The loop walks the keys with a single index, so they must be in time order; the stable sort
  // keeps keys with equal times in the order given.
  std::stable_sort(impl->keys.begin(), impl->keys.end(),
                   [](const KeyAt& a, const KeyAt& b) { return a.ms < b.ms; });
  impl->t0 = std::chrono::steady_clock::now();
  if (o.boot == BootTrigger::kDelay) impl->boot_due = o.boot_delay_ms * Micros{1000};
  if (o.faults.disconnect_after_ms >= 0)
    impl->disconnect_due = o.faults.disconnect_after_ms * Micros{1000};
  m_slave_path = impl->port.SlavePath();
  // Called on the caller's thread before the loop exists, so a callback that waits for an answer
  // from the MCU would hold up Start() itself.
  if (o.on_line_ready) o.on_line_ready(m_slave_path);
  impl->trace.Note(0, "line %s, %d bit/s%s", m_slave_path.c_str(), o.baud,
                   o.pacing ? "" : " (not paced)");
  {
    std::lock_guard<std::mutex> lock(m_obs_mutex);
    // Clears the results of an earlier run, so that a waiter cannot take an old requests_done or
    // replay_done for a new one.
    m_obs = SimObservation{};
    m_obs.state = impl->model.State();
    m_faults = o.faults;
  }
  m_impl = std::move(impl);
  m_thread = std::thread([this] { Run(); });
  return m_slave_path;
}

// The thread must be joined before the port, pipe and trace are closed, since the loop uses them
// until its last pass. Without a running thread this does nothing, so repeated calls and the
// destructor's call are harmless.
void McuSimulator::Stop() {
  if (!m_thread.joinable()) return;
  m_impl->stop = true;
  char b = 1;
  if (write(m_impl->wake[1], &b, 1) < 0) {
    // The loop also wakes at least every 10 ms while idle.
  }
  m_thread.join();
  m_impl->port.Close();
  close(m_impl->wake[0]);
  close(m_impl->wake[1]);
  m_impl->trace.Close();
  if (const int e = m_impl->trace.WriteError(); e != 0)
    m_error =
        "writing the trace to " +
        (m_impl->opt.trace_path.empty() || m_impl->opt.trace_stream ? std::string("its stream")
         : m_impl->opt.trace_path == "-"                            ? std::string("standard output")
                                                                    : m_impl->opt.trace_path) +
        " failed: " + strerror(e);
  m_impl.reset();
}

// Returns false when nothing is running, the ring is full or the data does not fit. True means
// queued, not carried out; WaitForRequests() waits for that.
bool McuSimulator::Post(int type, const uint8_t* data, size_t len, int value) {
  if (!m_impl) return false;
  {
    std::lock_guard<std::mutex> lock(m_impl->cmd_mutex);
    if (m_impl->cmd_count == kCommandRing || len > sizeof(Command::data)) return false;
    // The free slot follows the last waiting request, wrapping at the end: head 60 with 10 waiting
    // gives 70 % 64 = slot 6.
    Command& c = m_impl->commands[(m_impl->cmd_head + m_impl->cmd_count) % kCommandRing];
    c.type = type;
    c.len = len;
    if (len) memcpy(c.data, data, len);
    c.value = value;
    ++m_impl->cmd_count;
    ++m_impl->cmd_posted;
  }
  char b = 1;
  // EAGAIN means the pipe is full of unread wake bytes, so the loop will wake anyway and the
  // request counts as posted.
  return write(m_impl->wake[1], &b, 1) >= 0 || errno == EAGAIN;
}

bool McuSimulator::InjectKey(uint8_t code) { return Post(kCmdKey, nullptr, 0, code); }
bool McuSimulator::SendMessage(const uint8_t* m, size_t len) {
  return len <= kMaxMcuMessage && Post(kCmdMessage, m, len, 0);
}
bool McuSimulator::SendRaw(const uint8_t* b, size_t len) {
  return len <= kMaxFrame && Post(kCmdRaw, b, len, 0);
}
bool McuSimulator::Boot() { return Post(kCmdBoot, nullptr, 0, 0); }
bool McuSimulator::PowerDown() { return Post(kCmdPowerDown, nullptr, 0, 0); }
bool McuSimulator::Reset() { return Post(kCmdReset, nullptr, 0, 0); }
bool McuSimulator::Disconnect() { return Post(kCmdDisconnect, nullptr, 0, 0); }
bool McuSimulator::SetRadioText(const std::string& text) {
  // Cut to 64 bytes, which with the terminator just fills the loop's 65-byte buffer.
  return Post(kCmdRadioText, reinterpret_cast<const uint8_t*>(text.data()),
              text.size() < 64 ? text.size() : 64, 0);
}
bool McuSimulator::SetTrafficAnnouncement(bool on) { return Post(kCmdTa, nullptr, 0, on); }
bool McuSimulator::SetUsbState(uint8_t state) { return Post(kCmdUsb, nullptr, 0, state); }
FaultOptions McuSimulator::Faults() const {
  std::lock_guard<std::mutex> lock(m_obs_mutex);
  return m_faults;
}

bool McuSimulator::SetFaults(const FaultOptions& faults) {
  std::lock_guard<std::mutex> update(m_faults_update);
  return PostFaults(faults);
}

// The lock spans reading, changing and posting, so two threads changing different faults cannot
// overwrite each other's change. `change` must not call SetFaults() or UpdateFaults(), which would
// lock the same mutex again.
bool McuSimulator::UpdateFaults(const std::function<void(FaultOptions&)>& change) {
  std::lock_guard<std::mutex> update(m_faults_update);
  FaultOptions f = Faults();
  change(f);
  return PostFaults(f);
}

bool McuSimulator::PostFaults(const FaultOptions& faults) {
  if (!m_impl) return false;
  {
    std::lock_guard<std::mutex> lock(m_obs_mutex);
    m_faults = faults;
  }
  {
    std::lock_guard<std::mutex> lock(m_impl->cmd_mutex);
    if (m_impl->cmd_count == kCommandRing) return false;
    Command& c = m_impl->commands[(m_impl->cmd_head + m_impl->cmd_count) % kCommandRing];
    c.type = kCmdFaults;
    c.len = 0;
    c.faults = faults;
    ++m_impl->cmd_count;
    ++m_impl->cmd_posted;
  }
  char b = 1;
  return write(m_impl->wake[1], &b, 1) >= 0 || errno == EAGAIN;
}

SimObservation McuSimulator::Observe() const {
  std::lock_guard<std::mutex> lock(m_obs_mutex);
  return m_obs;
}

// Covers the requests posted up to this call: with 5 posted it waits for requests_done to reach 5,
// and a sixth posted meanwhile does not prolong the wait. The ring is first in, first out, which
// makes comparing counts enough.
bool McuSimulator::WaitForRequests(std::chrono::milliseconds timeout) const {
  if (!m_impl) return false;
  uint64_t posted = 0;
  {
    std::lock_guard<std::mutex> lock(m_impl->cmd_mutex);
    posted = m_impl->cmd_posted;
  }
  return WaitUntil([posted](const SimObservation& o) { return o.requests_done >= posted; },
                   timeout);
}

// `done` runs with m_obs_mutex held, so it must be quick and must not call Observe() or Faults().
// On timeout the result is that of one last check.
bool McuSimulator::WaitUntil(const std::function<bool(const SimObservation&)>& done,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_obs_mutex);
  return m_obs_cv.wait_for(lock, timeout, [&] { return done(m_obs); });
}

void McuSimulator::Run() {
  Impl& s = *m_impl;
  if (s.opt.on_thread_start) s.opt.on_thread_start();
  uint8_t in[512], out[512];
  auto clock = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 s.t0)
        .count();
  };
  // Restarts everything that is timed from the boot: scheduled keys begin again from the first,
  // and a replay from its first unit.
  auto boot = [&](Micros t, bool report_power_up) {
    s.boot_due = kNever;
    s.booted = true;
    s.boot_time = t;
    s.next_key = 0;
    if (s.replay) {
      s.replay_next = 0;
      s.trace.Note(t, "replay of %zu units starts", s.replay_units.size());
    } else {
      s.trace.Note(t, report_power_up ? "power up" : "host line open: state and initialisation");
      s.model.Boot(t, report_power_up);
    }
  };
  auto disconnect = [&](Micros t) {
    s.disconnect_due = kNever;
    if (!s.port.IsOpen()) return;
    s.port.Close();
    s.link.Clear();
    s.rx.Clear();
    s.line_closed = true;
    s.slave_open = false;
    s.trace.Note(t, "line closed by the simulator");
  };

  while (!s.stop) {
    s.now = clock();

    // The host's end of the line.
    if (s.port.IsOpen()) {
      bool open = s.port.SlaveOpen();
      if (open != s.slave_open) {
        s.slave_open = open;
        if (open) {
          s.trace.Note(s.now, "host opened the line");
          // With the slave-open trigger, a later opening boots again only if reboot_on_reopen is
          // set.
          bool first = !s.ever_open;
          s.ever_open = true;
          if (s.opt.boot == BootTrigger::kSlaveOpen && (first || s.opt.reboot_on_reopen))
            s.boot_due = s.now + s.opt.boot_delay_ms * Micros{1000};
        } else {
          s.trace.Note(s.now, "host closed the line");
          s.link.Clear();
          s.rx.Clear();
        }
      }
      if (s.slave_open) {
        for (;;) {
          // No room is treated like nothing to read, which leaves the remaining bytes in the
          // pseudo-terminal until Take() has freed space.
          const size_t room = s.pace_input ? std::min(sizeof in, s.rx.Room()) : sizeof in;
          long n = room != 0 ? s.port.Read(in, room) : 0;
          if (n <= 0) break;
          if (s.pace_input)
            s.rx.Put(in, static_cast<size_t>(n), s.now);
          else
            s.link.OnBytes(in, static_cast<size_t>(n), s.now);
          // The check for a pending boot keeps further bytes from pushing the boot time back.
          if (s.opt.boot == BootTrigger::kFirstByte && !s.booted && s.boot_due == kNever)
            s.boot_due = s.now + s.opt.boot_delay_ms * Micros{1000};
        }
        // Paced input: each byte once the line has carried it, at its time.
        uint8_t b;
        Micros due;
        while (s.rx.Take(s.now, &b, &due)) s.link.OnBytes(&b, 1, due);
      }
    }

    // Requests from other threads.
    for (;;) {
      Command c;
      {
        // Held only while copying the request out, so posting threads never wait for a request to
        // be carried out.
        std::lock_guard<std::mutex> lock(s.cmd_mutex);
        if (s.cmd_count == 0) break;
        c = s.commands[s.cmd_head];
        s.cmd_head = (s.cmd_head + 1) % kCommandRing;
        --s.cmd_count;
      }
      // Counted before the work is done, but published only at the end of the pass, after the
      // handler has run.
      ++s.cmd_done;
      switch (c.type) {
        case kCmdKey:
          s.trace.Note(s.now, "key %d pressed", c.value);
          s.model.InjectKey(static_cast<uint8_t>(c.value));
          break;
        case kCmdMessage:
          s.SendMessage(c.data, c.len);
          break;
        case kCmdRaw:
          if (s.slave_open) s.link.SendRaw(c.data, c.len, s.now);
          break;
        case kCmdBoot:
          boot(s.now, true);
          break;
        case kCmdPowerDown:
          s.model.PowerDown(s.now);
          break;
        case kCmdReset: {
          // Handed straight to the model as a host message, past the link and past the replay
          // check in OnHostMessage().
          const uint8_t reset[] = {0x82, 0xF0, 0x20};
          s.model.OnHostMessage(reset, sizeof reset, s.now);
          break;
        }
        case kCmdDisconnect:
          disconnect(s.now);
          break;
        case kCmdRadioText: {
          char text[65];
          memcpy(text, c.data, c.len);
          text[c.len] = '\0';
          s.model.SetRadioText(text, s.now);
          break;
        }
        case kCmdTa:
          s.model.SetTrafficAnnouncement(c.value != 0);
          break;
        case kCmdUsb:
          s.model.SetUsbState(static_cast<uint8_t>(c.value));
          break;
        case kCmdFaults:
          s.link.SetFaults(c.faults);
          break;
        default:
          break;
      }
    }

    // Timed events.
    if (s.disconnect_due <= s.now) disconnect(s.now);
    // Boots at the time it was due, not when the loop got to it: a boot due at 500000 and handled
    // at 500700 still has its keys and replay units timed from 500000.
    if (s.boot_due <= s.now) boot(s.boot_due, s.opt.power_up_on_open);
    if (s.booted) {
      while (s.next_key < s.keys.size() &&
             s.boot_time + s.keys[s.next_key].ms * Micros{1000} <= s.now)
        s.model.InjectKey(s.keys[s.next_key++].code);
      if (s.replay) {
        while (s.replay_next < s.replay_units.size() &&
               s.boot_time + s.replay_units[s.replay_next].time <= s.now) {
          // The index moves on even while the line is closed, so units due then are skipped and
          // the replay keeps to its recorded times. Units longer than kMaxFrame are sent in
          // pieces.
          const auto& u = s.replay_units[s.replay_next++];
          Micros at = s.boot_time + u.time;
          for (size_t off = 0; off < u.bytes.size(); off += kMaxFrame) {
            size_t n = u.bytes.size() - off < kMaxFrame ? u.bytes.size() - off : kMaxFrame;
            if (s.slave_open) s.link.SendRaw(u.bytes.data() + off, n, at);
          }
        }
      }
    }
    // The MCU runs whether or not it has reported its power-up.
    if (!s.replay) s.model.Advance(s.now);
    s.link.Advance(s.now);

    // Output due on the line.
    if (s.slave_open) {
      for (;;) {
        size_t n = s.link.TakeOutput(s.now, out, sizeof out);
        if (n == 0) break;
        size_t w = s.port.Write(out, n);
        s.link.Counters().bytes_out += w;
        // Bytes the pseudo-terminal does not take are not tried again: if it accepts 500 of 512,
        // the other 12 are counted as lost.
        s.link.Counters().bytes_lost_overrun += n - w;
      }
    }

    // Publish.
    {
      std::lock_guard<std::mutex> lock(m_obs_mutex);
      m_obs.counters = s.link.Counters();
      m_obs.state = s.model.State();
      m_obs.slave_open = s.slave_open;
      m_obs.booted = s.booted;
      m_obs.line_closed = s.line_closed;
      // Requires `booted`, since an empty or unstarted replay would otherwise compare as finished,
      // and an idle link besides the last unit being handed over.
      m_obs.replay_done =
          s.replay && s.booted && s.replay_next == s.replay_units.size() && s.link.Idle();
      m_obs.elapsed_us = s.now;
      m_obs.requests_done = s.cmd_done;
    }
    m_obs_cv.notify_all();

    // Sleep until the next thing to do.
    Micros next = std::min(s.link.NextDue(), s.rx.NextDue());
    if (!s.replay && s.model.NextDue() < next) next = s.model.NextDue();
    if (s.boot_due < next) next = s.boot_due;
    if (s.disconnect_due < next) next = s.disconnect_due;
    if (s.booted && s.next_key < s.keys.size())
      next = std::min(next, s.boot_time + s.keys[s.next_key].ms * Micros{1000});
    if (s.booted && s.replay && s.replay_next < s.replay_units.size())
      next = std::min(next, s.boot_time + s.replay_units[s.replay_next].time);
    // While the slave is closed, POLLHUP cannot be waited for: look again soon.
    if (s.port.IsOpen() && !s.slave_open) next = std::min(next, s.now + 10'000);
    if (s.port.IsOpen() && s.slave_open) next = std::min(next, s.now + 100'000);
    // Reads the clock again because the pass itself took time; a due time already passed gives a
    // negative wait, which becomes zero. With nothing due, the sleep is 100 ms.
    Micros wait = next == kNever ? 100'000 : next - clock();
    if (wait < 0) wait = 0;
    pollfd fds[2] = {{s.wake[0], POLLIN, 0}, {s.port.Fd(), POLLIN, 0}};
    // With the paced input full, the host's bytes wait in the pseudo-terminal.
    nfds_t nfds = (s.port.IsOpen() && s.slave_open && (!s.pace_input || s.rx.Room() != 0)) ? 2 : 1;
    timespec ts{static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000) * 1000};
    int r = ppoll(fds, nfds, &ts, nullptr);
    if (r > 0 && (fds[0].revents & POLLIN)) {
      char drain[64];
      // One pass serves any number of wake bytes. No request is missed by emptying the pipe,
      // because a request enters the ring before its byte is written and the ring is read again at
      // the next pass.
      while (read(s.wake[0], drain, sizeof drain) > 0) {
      }
    }
    // A hang-up of the host's end shows at the top of the loop.
  }
}

}  // namespace tavik::sim

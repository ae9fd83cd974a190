// SPDX-License-Identifier: Apache-2.0
// tavik-mcu-sim: runs a simulated MCU on a pseudo-terminal. Prints the path
// of the line's other end on the first line of standard output, then (if
// asked) the wire trace; reads console commands from standard input.
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "describe.h"
#include "simulator.h"
#include "tavik.h"
#include "web_server.h"

using namespace tavik::sim;

namespace {

// Turns the command line into options, starts the simulator and, if asked, the web panel, then
// runs one poll loop until something ends it. Signals reach that loop through a descriptor beside
// standard input, whose bytes are cut into lines for RunConsoleCommand. Order matters: signals are
// blocked before the first thread starts, the simulator runs before the panel that uses it, and
// both are stopped before the last counters are printed. The exit status is 2 for a bad command
// line, 1 when starting fails or the simulator holds an error at the end, otherwise 0.
const char kUsage[] =
    "usage: tavik-mcu-sim [options]\n"
    "\n"
    "Opens a pseudo-terminal pair and behaves as the head unit's MCU on it. The\n"
    "first line of standard output is the path of the end the host opens (its\n"
    "serial line). Console commands are read from standard input (try 'help');\n"
    "answers and the link counters go to standard error. SIGUSR1 prints the\n"
    "counters; SIGINT or SIGTERM stops, printing them.\n"
    "\n"
    "Start:\n"
    "  --boot=open|first-byte|delay|manual\n"
    "                        what starts the power-up sequence (default open: the\n"
    "                        host opening the line, seen as the pty's hang-up clearing)\n"
    "  --boot-delay=MS       from that event to the power-up report (default 100)\n"
    "  --boot-once           with --boot=open, boot only on the first open (default:\n"
    "                        again each time the host opens the line anew)\n"
    "  --power-up-on-open    the boot also reports power-up first (default: the MCU\n"
    "                        was running, so it reports its state and initialisation\n"
    "                        only; a power-up report resets the host's system phase)\n"
    "Line:\n"
    "  --baud=N              line rate for pacing, 10 bits a byte (default 19200)\n"
    "  --no-pacing           write at memory speed\n"
    "  --pace-input          take the host's bytes at the line rate too\n"
    "  --ack-timeout=MS      wait for the host's acknowledgement of an MCU frame\n"
    "                        (default 150)\n"
    "  --retries=N           retransmissions of an unacknowledged MCU frame (default 2)\n"
    "  --window=N            MCU frames awaiting acknowledgement at once; 0 no limit\n"
    "                        (default 1)\n"
    "  --repeat-window=MS    an identical host frame from --repeat-min to this after\n"
    "                        the previous one is taken as its retransmission:\n"
    "                        acknowledged, not acted on (only while a fault can\n"
    "                        keep the acknowledgement from the host); 0 off\n"
    "                        (default 250)\n"
    "  --repeat-min=MS       sooner than this it is a new request (default 100)\n"
    "  --frame-gap=MS        a pause inside a host frame abandons it (default 50)\n"
    "Faults:\n"
    "  --no-ack              never acknowledge host frames\n"
    "  --late-ack=MS         acknowledge host frames this late\n"
    "  --bit-errors=RATE     chance per data bit of being flipped (0.001 or 1/1000)\n"
    "  --drop-bytes=RATE     chance per byte of being lost\n"
    "  --bad-checksums=RATE  chance per MCU frame of a wrong checksum\n"
    "  --tx-faults-only      bit errors and drops only on MCU-to-host bytes\n"
    "                        (default: both directions)\n"
    "  --disconnect-after=S  close the line S seconds after start (fractions allowed)\n"
    "MCU:\n"
    "  --version-text=TEXT   the 18-character version text (default \"TAVIK-SIM MCU 1.00\")\n"
    "  --clock=SECONDS       initial clock, seconds since 1970 (default: now)\n"
    "  --usb=N               USB state reported (default 1)\n"
    "  --no-rds              send no RDS data\n"
    "  --search-step=MS      time per channel in searches (default 40)\n"
    "  --scan-dwell=MS       time on each station in a scan (default 5000)\n"
    "  --rt-period=MS        radio text repeats/changes this often (default 8000)\n"
    "  --quality-period=MS   signal-quality readings this often (default 1000)\n"
    "  --reset-delay=MS      from power down to power up on reset (default 300)\n"
    "  --key=CODE[@MS]       key event CODE (number or name) MS after power up\n"
    "                        (default 0); repeatable\n"
    "  --seed=N              seed of faults and readings (default 1)\n"
    "Trace and replay:\n"
    "  --trace=FILE          wire trace to FILE, '-' for standard output\n"
    "  --replay=FILE         send the MCU frames of a recorded trace on their\n"
    "                        original clock instead of the simulated MCU's own\n"
    "Front panel:\n"
    "  --web=[ADDR:]PORT     serve the unit's front panel in the browser while it runs\n"
    "                        (ADDR defaults to 127.0.0.1; PORT 0 picks a free one; the\n"
    "                        address goes to standard error: 'web panel: URL')\n"
    "  --web-allow-remote    allow an ADDR other than the loopback (anyone who can\n"
    "                        reach it can press the unit's keys)\n"
    "Other:\n"
    "  --console-status      console answers on standard output, each command's\n"
    "                        followed by a line \". ok\" or \". error\" (for programs)\n"
    "  --duration=S          stop after S seconds\n"
    "  --version             the version of the project and of the driver\n"
    "  --help                this text\n"
    "\n"
    "Trace lines: '<seconds> <dir> <hex bytes> : <words>', dir '→' host to MCU,\n"
    "'←' MCU to host; '<seconds> ! <note>' for events.\n";

// 64-bit, so that the full 32-bit range (--clock) parses where long has 32
// bits (armhf).
bool ParseInt(const char* s, int64_t lo, int64_t hi, int64_t* v) {
  char* end = nullptr;
  // Base 0 takes decimal, 0x and octal forms, so 010 is eight. Too large a number comes back as
  // the largest int64_t and fails the caller's upper bound; *v is written only on success.
  int64_t x = strtoll(s, &end, 0);
  if (end == s || *end != '\0' || x < lo || x > hi) return false;
  *v = x;
  return true;
}

// Splits "5@200" at the first @ into code 5 and 200 ms. Without an @, or with nothing after it,
// the time is 0.
bool ParseKey(const char* arg, KeyAt* key) {
  std::string s(arg);
  std::string code = s, at;
  size_t p = s.find('@');
  if (p != std::string::npos) {
    code = s.substr(0, p);
    at = s.substr(p + 1);
  }
  int64_t v = KeyCode(code.c_str());
  // Names go first. Only when KeyCode finds none is the word read as a number, which then replaces
  // the negative v.
  if (v < 0 && !ParseInt(code.c_str(), 0, 255, &v)) return false;
  int64_t ms = 0;
  if (!at.empty() && !ParseInt(at.c_str(), 0, 86'400'000, &ms)) return false;
  // Written only after both parts have parsed, so a refused argument leaves the key as it was.
  key->code = static_cast<uint8_t>(v);
  key->ms = static_cast<int>(ms);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions opt;
  double duration = -1;
  bool console_status = false;
  bool web = false;
  WebOptions web_opt;
  // Starts at 256 to keep clear of the characters getopt_long returns itself, 'h' and '?'. A new
  // option needs a value here, a row in the table, a case in the switch and a line in the usage
  // text.
  enum {
    kBoot = 256,
    kBootDelay,
    kBootOnce,
    kPowerUpOnOpen,
    kRepeatMin,
    kBaud,
    kNoPacing,
    kPaceInput,
    kAckTimeout,
    kRetries,
    kWindow,
    kRepeat,
    kGap,
    kNoAck,
    kLateAck,
    kBitErrors,
    kDrop,
    kBadSums,
    kTxOnly,
    kDisconnect,
    kVersion,
    kClock,
    kUsb,
    kNoRds,
    kSearchStep,
    kScanDwell,
    kRtPeriod,
    kQuality,
    kResetDelay,
    kKey,
    kSeed,
    kTrace,
    kReplay,
    kDuration,
    kConsoleStatus,
    kVersionInfo,
    kWeb,
    kWebAllowRemote,
    kHelp
  };
  // The null third column makes getopt_long return the value in the fourth. The row of zeros ends
  // the table and has to stay last.
  static const option kOptions[] = {
      {"boot", required_argument, nullptr, kBoot},
      {"boot-delay", required_argument, nullptr, kBootDelay},
      {"boot-once", no_argument, nullptr, kBootOnce},
      {"power-up-on-open", no_argument, nullptr, kPowerUpOnOpen},
      {"repeat-min", required_argument, nullptr, kRepeatMin},
      {"baud", required_argument, nullptr, kBaud},
      {"no-pacing", no_argument, nullptr, kNoPacing},
      {"pace-input", no_argument, nullptr, kPaceInput},
      {"ack-timeout", required_argument, nullptr, kAckTimeout},
      {"retries", required_argument, nullptr, kRetries},
      {"window", required_argument, nullptr, kWindow},
      {"repeat-window", required_argument, nullptr, kRepeat},
      {"frame-gap", required_argument, nullptr, kGap},
      {"no-ack", no_argument, nullptr, kNoAck},
      {"late-ack", required_argument, nullptr, kLateAck},
      {"bit-errors", required_argument, nullptr, kBitErrors},
      {"drop-bytes", required_argument, nullptr, kDrop},
      {"bad-checksums", required_argument, nullptr, kBadSums},
      {"tx-faults-only", no_argument, nullptr, kTxOnly},
      {"disconnect-after", required_argument, nullptr, kDisconnect},
      {"version-text", required_argument, nullptr, kVersion},
      {"clock", required_argument, nullptr, kClock},
      {"usb", required_argument, nullptr, kUsb},
      {"no-rds", no_argument, nullptr, kNoRds},
      {"search-step", required_argument, nullptr, kSearchStep},
      {"scan-dwell", required_argument, nullptr, kScanDwell},
      {"rt-period", required_argument, nullptr, kRtPeriod},
      {"quality-period", required_argument, nullptr, kQuality},
      {"reset-delay", required_argument, nullptr, kResetDelay},
      {"key", required_argument, nullptr, kKey},
      {"seed", required_argument, nullptr, kSeed},
      {"trace", required_argument, nullptr, kTrace},
      {"replay", required_argument, nullptr, kReplay},
      {"duration", required_argument, nullptr, kDuration},
      {"console-status", no_argument, nullptr, kConsoleStatus},
      {"version", no_argument, nullptr, kVersionInfo},
      {"web", required_argument, nullptr, kWeb},
      {"web-allow-remote", no_argument, nullptr, kWebAllowRemote},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };

  // Returns the exit status, so that a case can report and leave main in one statement. optarg is
  // null for options that take no argument.
  auto bad = [&](const char* what) {
    fprintf(stderr, "tavik-mcu-sim: bad value for --%s: %s\n", what, optarg ? optarg : "");
    return 2;
  };
  int64_t v = 0;
  double d = 0;
  int c;
  while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    const char* name = nullptr;
    // Finds the long name for the error message. For 'h' and '?' it stays null, and their cases do
    // not use it.
    for (const auto& o : kOptions)
      if (o.val == c) name = o.name;
    switch (c) {
      case kBoot:
        if (!strcmp(optarg, "open"))
          opt.boot = BootTrigger::kSlaveOpen;
        else if (!strcmp(optarg, "first-byte"))
          opt.boot = BootTrigger::kFirstByte;
        else if (!strcmp(optarg, "delay"))
          opt.boot = BootTrigger::kDelay;
        else if (!strcmp(optarg, "manual"))
          opt.boot = BootTrigger::kManual;
        else
          return bad(name);
        break;
      case kBootOnce:
        // The no-argument options only flip a default held in SimOptions, so giving one twice
        // changes nothing more.
        opt.reboot_on_reopen = false;
        break;
      case kPowerUpOnOpen:
        opt.power_up_on_open = true;
        break;
      case kNoPacing:
        opt.pacing = false;
        break;
      case kPaceInput:
        opt.pace_input = true;
        break;
      case kNoAck:
        opt.faults.no_ack = true;
        break;
      case kTxOnly:
        opt.faults.rx_line_faults = false;
        break;
      case kNoRds:
        opt.rds = false;
        break;
      case kBootDelay:
      case kRepeatMin:
      case kBaud:
      case kAckTimeout:
      case kRetries:
      case kWindow:
      case kRepeat:
      case kGap:
      case kLateAck:
      case kUsb:
      case kSearchStep:
      case kScanDwell:
      case kRtPeriod:
      case kQuality:
      case kResetDelay: {
        // The limit is a day in milliseconds, shared by the retry count and the window for
        // simplicity of range; every limit here fits an int, so the cast below loses nothing.
        int64_t hi = c == kUsb ? 255 : c == kBaud ? 4'000'000 : 86'400'000;
        // A rate or period of 0 is refused for these four. Elsewhere 0 is a setting of its own,
        // such as no limit for the window or off for the repeat window.
        int64_t lo = (c == kBaud || c == kSearchStep || c == kRtPeriod || c == kQuality) ? 1 : 0;
        if (!ParseInt(optarg, lo, hi, &v)) return bad(name);
        int iv = static_cast<int>(v);
        // One value was parsed for the whole group; c matches just one of these tests, which picks
        // the field it goes to.
        if (c == kBootDelay) opt.boot_delay_ms = iv;
        if (c == kBaud) opt.baud = iv;
        if (c == kAckTimeout) opt.ack_timeout_ms = iv;
        if (c == kRetries) opt.retries = iv;
        if (c == kWindow) opt.window = iv;
        if (c == kRepeat) opt.repeat_window_ms = iv;
        if (c == kRepeatMin) opt.repeat_min_ms = iv;
        if (c == kGap) opt.frame_gap_ms = iv;
        if (c == kLateAck) opt.faults.late_ack_ms = iv;
        if (c == kUsb) opt.usb_state = static_cast<uint8_t>(iv);
        if (c == kSearchStep) opt.search_step_ms = iv;
        if (c == kScanDwell) opt.scan_dwell_ms = iv;
        if (c == kRtPeriod) opt.rt_period_ms = iv;
        if (c == kQuality) opt.quality_period_ms = iv;
        if (c == kResetDelay) opt.reset_delay_ms = iv;
        break;
      }
      case kBitErrors:
        // Parsed straight into the option. Faults given here are the starting values; the
        // console's "fault" command can change rates later.
        if (!ParseRate(optarg, &opt.faults.bit_error_rate)) return bad(name);
        break;
      case kDrop:
        if (!ParseRate(optarg, &opt.faults.drop_rate)) return bad(name);
        break;
      case kBadSums:
        if (!ParseRate(optarg, &opt.faults.bad_checksum_rate)) return bad(name);
        break;
      case kDisconnect:
      case kDuration: {
        char* end = nullptr;
        d = strtod(optarg, &end);
        // Seconds that fit the milliseconds of an int (24 days): NaN and
        // infinity are not times.
        if (end == optarg || *end != '\0' || !(d >= 0 && d <= 2'147'483)) return bad(name);
        // The largest value allowed makes 2147483000 ms, just under an int's 2147483647; 1.5
        // becomes 1500. The duration stays in seconds, and its initial -1 means no limit.
        if (c == kDisconnect)
          opt.faults.disconnect_after_ms = static_cast<int>(d * 1000);
        else
          duration = d;
        break;
      }
      case kVersion:
        opt.version = optarg;
        break;
      case kClock:
        // The upper bound is the full unsigned 32-bit range, which is why v has 64 bits.
        if (!ParseInt(optarg, 0, 0xFFFFFFFF, &v)) return bad(name);
        opt.clock = v;
        break;
      case kKey: {
        KeyAt k;
        if (!ParseKey(optarg, &k)) return bad(name);
        // Appended, so each --key on the command line adds an event instead of replacing the last.
        opt.keys.push_back(k);
        break;
      }
      case kSeed:
        // 0 is allowed: Random puts a nonzero constant in its place, as a state of zero would
        // yield nothing but zeros.
        if (!ParseInt(optarg, 0, 0x7FFFFFFFL, &v)) return bad(name);
        opt.seed = static_cast<uint64_t>(v);
        break;
      case kTrace:
      case kReplay:
        // An empty name (an unset variable in a script) would run without
        // the trace, or run the simulated MCU in place of the replay.
        if (*optarg == '\0') return bad(name);
        (c == kTrace ? opt.trace_path : opt.replay_path) = optarg;
        break;
      case kConsoleStatus:
        console_status = true;
        break;
      case kVersionInfo: {
        const tavik_char16* text = Api_GetDLLversion();
        std::string driver;
        // Copies up to the terminating zero unit; a null text gives an empty name. Units from 0x80
        // up are printed as one question mark each, so the output stays plain ASCII.
        for (size_t i = 0; text != nullptr && text[i] != 0; ++i)
          driver += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
        printf("tavik-mcu-sim %s (driver \"%s\")\n", TAVIK_PROJECT_VERSION, driver.c_str());
        // Leaves at once: options after this one are not looked at, and nothing has been started
        // yet.
        return 0;
      }
      case kWeb: {
        std::string why;
        // Only the address is checked here. The server is started much later, once the simulator
        // runs.
        if (!ParseWebAddress(optarg, &web_opt.address, &why)) {
          fprintf(stderr, "tavik-mcu-sim: bad value for --web: %s (%s)\n", optarg, why.c_str());
          return 2;
        }
        web = true;
        break;
      }
      case kWebAllowRemote:
        // Just noted, so it may stand before or after --web. Without --web it has no effect.
        web_opt.allow_remote = true;
        break;
      case kHelp:
      case 'h':
        // Help that was asked for goes to standard output with status 0; the same text after a
        // wrong option goes to standard error with status 2.
        fputs(kUsage, stdout);
        return 0;
      default:
        fputs(kUsage, stderr);
        return 2;
    }
  }
  // getopt_long moves words that are not options to the end, so optind points at the first of
  // them.
  if (optind < argc) {
    fprintf(stderr, "tavik-mcu-sim: unexpected argument %s\n", argv[optind]);
    return 2;
  }
  // The trace is written from its start: on the recording being replayed it
  // would destroy that recording.
  struct stat replay_st {
  }, trace_st{};
  // Compares device and inode, not names, so a link or another path to the same file is found too.
  // If stat fails on the trace, as it does when the file does not exist yet, there is nothing to
  // overwrite.
  if (!opt.replay_path.empty() && !opt.trace_path.empty() &&
      stat(opt.replay_path.c_str(), &replay_st) == 0 &&
      stat(opt.trace_path.c_str(), &trace_st) == 0 && replay_st.st_dev == trace_st.st_dev &&
      replay_st.st_ino == trace_st.st_ino) {
    fprintf(stderr, "tavik-mcu-sim: --trace=%s would overwrite the trace being replayed\n",
            opt.trace_path.c_str());
    return 2;
  }

  // SIGUSR1, SIGINT and SIGTERM reach the main loop through a signalfd:
  // blocked here before any thread starts (the simulator's and the web
  // panel's threads inherit the mask), they interrupt no thread and none
  // can be lost in one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  // Non-blocking, so the read in the loop cannot hang if no signal is waiting after all.
  const int signal_fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd < 0) return 1;
  // A write to a pipe or socket whose reader has gone then fails with an error instead of ending
  // the program.
  signal(SIGPIPE, SIG_IGN);

  McuSimulator sim;
  // The simulator gets only the address of this ring, which is why it is stopped before main
  // returns and the ring goes.
  TraceRing trace_tail;  // the panel's view of the line
  if (web) opt.trace_ring = &trace_tail;
  // Set before Start, which is given the callback with the other options. The flush matters when
  // standard output is a pipe: the path would sit in the buffer while the program reading it
  // waits.
  opt.on_line_ready = [](const std::string& path) {
    printf("%s\n", path.c_str());
    fflush(stdout);
  };
  // An empty result means the start failed, and Error() has the reason.
  if (sim.Start(opt).empty()) {
    fprintf(stderr, "tavik-mcu-sim: %s\n", sim.Error().c_str());
    return 1;
  }
  // Built even without --web, but it serves nothing until Start is called below.
  WebServer panel(sim, trace_tail);
  if (web) {
    std::string why;
    if (!panel.Start(web_opt, &why)) {
      fprintf(stderr, "tavik-mcu-sim: --web: %s\n", why.c_str());
      // The simulator is already running at this point and has to be stopped before leaving.
      sim.Stop();
      return 1;
    }
    fprintf(stderr, "web panel: %s\n", panel.Url().c_str());
  }

  // The steady clock does not jump when the system time is set, so --duration measures time that
  // really passed.
  const auto t0 = std::chrono::steady_clock::now();
  bool stdin_open = true;
  std::string pending;
  for (;;) {
    // Filled in anew on each pass, so after a failed or timed-out poll revents is 0 and not left
    // from the pass before.
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Wakes at least every 100 ms to look at the closed line and the duration below. Once standard
    // input has ended it is left out, as its end would make poll return at once each time and the
    // loop would spin.
    int r = poll(fds, stdin_open ? 2 : 1, 100);
    if (r > 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo si{};
      // Takes one signal per pass; another one waiting makes the next poll return at once.
      if (read(signal_fd, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo == SIGUSR1) {
          fputs(FormatCounters(sim.Counters()).c_str(), stderr);
        } else {
          // SIGINT and SIGTERM leave the main loop here and go through the same orderly stop as
          // "quit".
          break;
        }
      }
    }
    // POLLHUP counts too: when the writer of a pipe has gone and no data is left, it may come
    // without POLLIN, and only the read then finds the end.
    if (stdin_open && r > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buf[512];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      // A read error is treated like the end of the input.
      if (n <= 0) {
        stdin_open = false;  // no console: run on until stopped
        // The console's last command, also when no line end follows it.
        if (!pending.empty()) pending += '\n';
      } else {
        // A read can end in the middle of a line. With "sta" now and "te" plus a line end next
        // time, the command runs only when the line end has come.
        pending.append(buf, static_cast<size_t>(n));
      }
      size_t nl;
      bool quit = false;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        // Takes the line and its line end off the front, so the search starts at the next command.
        pending.erase(0, nl + 1);
        FILE* answers = console_status ? stdout : stderr;
        const ConsoleResult r = RunConsoleCommand(sim, line, answers);
        // Only noted here: lines already read after "quit" are still carried out and answered
        // before the loop ends.
        if (r == ConsoleResult::kQuit) quit = true;
        // "quit" is answered too, before the program stops.
        if (console_status) {
          // "quit" counts as ok. The flush lets a program that waits for this line after each
          // command go on, also through a pipe.
          fputs(r != ConsoleResult::kError ? ". ok\n" : ". error\n", stdout);
          fflush(stdout);
        }
      }
      if (quit) break;
    }
    // Ends the run once the line has been closed, for example by "disconnect" or
    // --disconnect-after.
    if (sim.Observe().line_closed) break;
    // A duration of 0 stops after the first pass. The end may come up to one poll timeout late.
    if (duration >= 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >= duration)
      break;
  }
  // The panel goes first because it works on the simulator. This is also called when it was never
  // started.
  panel.Stop();
  sim.Stop();
  // Read after the stop, so these are the final figures of the run.
  fputs(FormatCounters(sim.Counters()).c_str(), stderr);
  // A trace cut short (a full disk) is not reported as a whole one.
  if (!sim.Error().empty()) {
    fprintf(stderr, "tavik-mcu-sim: %s\n", sim.Error().c_str());
    return 1;
  }
  return 0;
}

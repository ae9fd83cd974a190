// SPDX-License-Identifier: Apache-2.0
// Console commands of the simulator.
#include "console.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

#include "describe.h"
#include "wire.h"

namespace tavik::sim {

namespace {

// Turns one line of text into a call on the simulator and writes any answer to the stream the
// caller gave. RunConsoleCommand takes the command word, lets the small parsers check the
// arguments, and calls McuSimulator only once they have passed, so a malformed line changes
// nothing there. Commands that act on the simulator report whether their request was accepted, not
// what came of it; the two that print figures wait for earlier requests first. ParseRate also
// serves the command-line options in main.cpp.
bool ParseHex(std::istringstream& in, std::vector<uint8_t>* bytes) {
  std::string tok;
  while (in >> tok) {
    char* end = nullptr;
    unsigned long v = strtoul(tok.c_str(), &end, 16);
    // The two-character limit keeps 5A01 from being read as one number and refuses 0x5A too; a
    // lone 5 is taken as 05. A word such as -1 wraps to a huge unsigned value and fails the range
    // check.
    if (*end != '\0' || v > 0xFF || tok.size() > 2) return false;
    bytes->push_back(static_cast<uint8_t>(v));
  }
  // No bytes at all is a failure too, so after success the callers have at least one byte to pass
  // on.
  return !bytes->empty();
}

bool ParseOnOff(const std::string& s, bool* on) {
  // The comma stores the value and then yields true. For any other word *on keeps what it held.
  if (s == "on" || s == "1") return *on = true, true;
  if (s == "off" || s == "0") return *on = false, true;
  return false;
}

// Values meet the format by position alone, so a new field has to go in at the same place in both
// lists.
void PrintState(const McuState& s, FILE* out) {
  fprintf(out,
          "powered %d initialised %d boots %u\n"
          "volume %d mix volume %d balance %d fader %d bass %d middle %d treble %d\n"
          "loudness %d mute %d mix %d\n"
          "contrast %d brightness %d colour %d light mode %d camera %d page %d\n"
          "band %d frequency %d preset %d search status %d TA %d AF %d PTY search %d\n"
          "clock %u usb %d applied %u not understood %u\n",
          s.powered, s.initialised, s.boots, s.volume, s.mix_volume, s.balance, s.fader, s.bass,
          s.middle, s.treble, s.loudness, s.mute, s.mix_active, s.contrast, s.brightness, s.colour,
          s.light_mode, s.camera, s.activate_mode, s.band, s.Frequency(), s.preset_number,
          s.search_status, s.ta_switch, s.af_switch, s.pty_search_type, s.clock_now, s.usb_state,
          s.settings_applied, s.not_understood);
}

}  // namespace

namespace {

// Milliseconds for "fault late": 0 (off) to a day, as --late-ack takes them.
bool ParseLateMs(const std::string& text, int* ms) {
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 10);
  // The first test catches an empty word, the second trailing text such as 20ms. Overflow gives
  // the largest long long, which fails the upper bound; what passes fits an int. The base is 10
  // here, so 010 is ten, while "key" and "usb" read it as octal eight.
  if (end == text.c_str() || *end != '\0' || v < 0 || v > 86'400'000) return false;
  *ms = static_cast<int>(v);
  return true;
}

}  // namespace

// Leaves *rate untouched unless the whole text is a rate, so callers can pass the address of a
// live option.
bool ParseRate(const char* text, double* rate) {
  char* end = nullptr;
  double a = strtod(text, &end);
  if (end == text) return false;
  // For "1/1000" the first strtod stops at the slash with a = 1, the second reads b = 1000, and
  // the rate is 0.001.
  if (*end == '/') {
    const char* d = end + 1;
    double b = strtod(d, &end);
    if (end == d || !(b > 0 && b <= 1e300)) return false;  // NaN and infinity too
    a /= b;
  }
  // Written as a negated "in range" because comparisons with NaN are false: "nan" is refused here,
  // where a < 0 || a > 1 would let it through. 3/2 gives 1.5 and fails as well.
  if (*end != '\0' || !(a >= 0 && a <= 1)) return false;
  *rate = a;
  return true;
}

const char* ConsoleHelp() {
  return "commands:\n"
         "  key CODE|NAME     front-panel key event (names: mute vol-up vol-down mode\n"
         "                    push-encoder key5 play stop prev next)\n"
         "  send HEX...       an MCU message: id, group, payload (framed by the simulator)\n"
         "  raw HEX...        bytes on the line as they are\n"
         "  boot              power-up sequence now\n"
         "  powerdown         report power down and go quiet\n"
         "  reset             power down, then up\n"
         "  rt TEXT           radio text of the tuned station\n"
         "  ta on|off         traffic announcement active\n"
         "  usb N             report USB state N\n"
         "  fault noack on|off | late MS | ber RATE | drop RATE | badsum RATE\n"
         "  disconnect        close the line\n"
         "  counters          link counters\n"
         "  state             the MCU's state\n"
         "  quit              stop the simulator\n";
}

// Tries the command names one after another; each branch returns, so the last line is reached only
// by a word that matched none.
ConsoleResult RunConsoleCommand(McuSimulator& sim, const std::string& line, FILE* out) {
  std::istringstream in(line);
  std::string cmd;
  // A blank line is no error and prints nothing.
  if (!(in >> cmd)) return ConsoleResult::kOk;
  auto fail = [&](const char* why) {
    fprintf(out, "%s: %s\n", cmd.c_str(), why);
    return ConsoleResult::kError;
  };
  auto done = [&](bool posted) {
    return posted ? ConsoleResult::kOk : fail("request queue full or simulator stopped");
  };

  if (cmd == "help" || cmd == "?") {
    fputs(ConsoleHelp(), out);
    return ConsoleResult::kOk;
  }
  if (cmd == "quit" || cmd == "exit") return ConsoleResult::kQuit;
  if (cmd == "key") {
    std::string k;
    if (!(in >> k)) return fail("key code or name expected");
    // Names go first; a negative result means the word is none of them and is then tried as a
    // number.
    int code = KeyCode(k.c_str());
    if (code < 0) {
      char* end = nullptr;
      long v = strtol(k.c_str(), &end, 0);
      // Base 0 accepts 16, 0x10 and 020 alike. A word without digits leaves end on its first
      // character, so this test refuses it too.
      if (*end != '\0' || v < 0 || v > 255) return fail("unknown key");
      code = static_cast<int>(v);
    }
    return done(sim.InjectKey(static_cast<uint8_t>(code)));
  }
  if (cmd == "send" || cmd == "raw") {
    std::vector<uint8_t> bytes;
    if (!ParseHex(in, &bytes)) return fail("hexadecimal bytes expected");
    if (cmd == "send") {
      // The framed form needs the id and group bytes; "raw" may send a single byte.
      if (bytes.size() < 2) return fail("id and group expected");
      if (bytes.size() > kMaxMcuMessage)
        return fail(("at most " + std::to_string(kMaxMcuMessage) + " bytes").c_str());
      return done(sim.SendMessage(bytes.data(), bytes.size()));
    }
    if (bytes.size() > kMaxFrame)
      return fail(("at most " + std::to_string(kMaxFrame) + " bytes").c_str());
    return done(sim.SendRaw(bytes.data(), bytes.size()));
  }
  if (cmd == "boot") return done(sim.Boot());
  if (cmd == "powerdown") return done(sim.PowerDown());
  if (cmd == "reset") return done(sim.Reset());
  if (cmd == "disconnect") return done(sim.Disconnect());
  if (cmd == "rt") {
    std::string text;
    // Skips the blanks after "rt" but keeps those inside the text. With nothing after the command
    // the text stays empty and is passed on like that.
    std::getline(in >> std::ws, text);
    return done(sim.SetRadioText(text));
  }
  if (cmd == "ta") {
    std::string v;
    bool on = false;
    if (!(in >> v) || !ParseOnOff(v, &on)) return fail("on or off expected");
    return done(sim.SetTrafficAnnouncement(on));
  }
  if (cmd == "usb") {
    // The whole word is the number, as for "key" and --usb.
    std::string word;
    char* end = nullptr;
    long v = -1;
    if (in >> word) v = strtol(word.c_str(), &end, 0);
    // Without a word end is still null, so that test has to stand before *end is read.
    if (end == word.c_str() || end == nullptr || *end != '\0' || v < 0 || v > 255)
      return fail("state 0..255 expected");
    return done(sim.SetUsbState(static_cast<uint8_t>(v)));
  }
  if (cmd == "fault") {
    std::string what, v;
    if (!(in >> what >> v)) return fail("fault NAME VALUE expected");
    // Only the one named changes, also when the panel changes another.
    double rate = 0;
    bool on = false;
    int ms = 0;
    // Each lambda below holds its value by copy and so depends on no local of this call.
    std::function<void(FaultOptions&)> change;
    if (what == "noack" && ParseOnOff(v, &on)) {
      change = [on](FaultOptions& x) { x.no_ack = on; };
    } else if (what == "late" && ParseLateMs(v, &ms)) {
      change = [ms](FaultOptions& x) { x.late_ack_ms = ms; };
    } else if (what == "ber" && ParseRate(v.c_str(), &rate)) {
      change = [rate](FaultOptions& x) { x.bit_error_rate = rate; };
    } else if (what == "drop" && ParseRate(v.c_str(), &rate)) {
      change = [rate](FaultOptions& x) { x.drop_rate = rate; };
    } else if (what == "badsum" && ParseRate(v.c_str(), &rate)) {
      change = [rate](FaultOptions& x) { x.bad_checksum_rate = rate; };
    } else {
      // A known name with a bad value ends up here as well, since its parser is part of the
      // condition.
      return fail("unknown fault or bad value");
    }
    return done(sim.UpdateFaults(change));
  }
  // What the commands before it did shows in what these print.
  if (cmd == "counters" || cmd == "stats") {
    // The result of the wait is not looked at: the counters are printed either way.
    sim.WaitForRequests(std::chrono::milliseconds(1000));
    fputs(FormatCounters(sim.Counters()).c_str(), out);
    return ConsoleResult::kOk;
  }
  if (cmd == "state") {
    sim.WaitForRequests(std::chrono::milliseconds(1000));
    PrintState(sim.State(), out);
    return ConsoleResult::kOk;
  }
  return fail("unknown command (try help)");
}

}  // namespace tavik::sim

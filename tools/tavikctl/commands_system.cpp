// SPDX-License-Identifier: Apache-2.0
// System commands (status, clocks, EEPROM, page, USB, reset) and the
// session's own commands (watch, wait, start, stop, settings, ...).
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "commands.h"
#include "format.h"
#include "notifications.h"
#include "tavik.h"

namespace tavikctl {

namespace {

// Reads one getter after another and never calls NeedLink, so it also runs with the link stopped
// and then prints whatever the getters return. The kExitOk at the end is not final: RunWords turns
// it into kExitFailed when a call through the service failed on the way.
int RunStatus(Session& s, const Args& a) {
  if (a.size() != 1) return Usage(a);
  const uint32_t band = Radio_GetCurrentBand();
  printf("link        %s", s.Started() ? "started" : "stopped");
  if (s.sim) printf(", \"COM1:\" is the simulator's line %s", s.sim->SlavePath().c_str());
  printf("\n");
  if (!s.settings_file.empty()) printf("settings    %s\n", s.settings_file.c_str());
  printf("versions    MCU \"%s\", driver \"%s\"\n", Utf8(Api_GetMCUversion()).c_str(),
         Utf8(Api_GetDLLversion()).c_str());
  printf("system      initialised %u, page %u, camera %u, soft-mute/high-cut %u\n",
         Api_GetSysInitState(), Api_GetActivateMode(), API_GetCAMState(),
         API_GetRaidoSoftmuteHighcutState());
  printf("radio       band %u %s, %s, preset %u\n", band, BandName(band),
         CurrentFrequency().c_str(), Radio_GetPresetNum());
  printf("            stereo switch %u indicator %u, local %u\n", Radio_GetStereoStatus(),
         Radio_GetStereoMsg(), Radio_GetSearchLevel());
  printf(
      "RDS         PS \"%s\", PTY %u (no PTY %u), TA %u (announcement %u), TP %u, AF %u, "
      "EON %u\n",
      Utf8(Rds_GetPSdata()).c_str(), Rds_GetPTYMsg(), Rds_GetPTYState(), Rds_GetTAStatus(),
      Rds_GetTAmsg(), Rds_GetTPStatus(), Rds_GetAFStatus(), Rds_GetEONStatus());
  printf("radio text  \"%s\"\n", Utf8(Rds_GetRTStatus()).c_str());
  printf("signal      level %u, IFC %u, USN %u, WAM %u\n", API_RadioStationLevel(),
         API_RadioStationIfc(), API_RadioStationUsn(), API_RadioStationWam());
  printf("presets    ");
  // Eighteen presets in two rows of nine; the break after n == 9 indents the second row to the
  // column of the first.
  for (uint32_t n = 1; n <= 18; ++n) {
    const uint32_t f = Radio_GetPresetFreq(n);
    // Band 2 counts in kHz and prints as a whole number. The other bands count in units of 10 kHz,
    // so 8750 prints as 87.50 and 10005 as 100.05; without the %02u the latter would read 100.5.
    if (band == 2)
      printf(" %u", f);
    else
      printf(" %u.%02u", f / 100, f % 100);
    if (n == 9) printf("\n           ");
  }
  printf("\n");
  printf("audio       volume %u, mute %u, loudness %u, mix %u (volume %u)\n", Aud_GetVolume(),
         Api_GetMuteState(), Aud_GetLoud(), Aud_GetMixAct(), Aud_GetMixVol());
  printf("tone        bass %d, middle %d, treble %d, balance %d, fader %d\n", Aud_GetBass(),
         Aud_GetMid(), Aud_GetTreble(), Aud_GetBalance(), Aud_GetFader());
  printf(
      "            centres: loudness %u, bass %u, middle %u, treble %u; Q: bass %u, "
      "middle %u\n",
      Aud_GetLoudCFre(), Aud_GetBassCFre(), Aud_GetMiddleCFre(), Aud_GetTrebleCFre(),
      Aud_GetBassQ(), Aud_GetMiddleQ());
  printf("display     contrast %u, brightness %u, colour %u, light mode %u, backlight mode %u\n",
         Vid_getContrast(), Vid_GetBright(), Vid_GetColor(), Vid_GetLightMode(),
         Vid_GetBackLightMode());
  printf("clocks      MCU %s, RDS %s\n", UtcTime(Api_GetCurrentTime()).c_str(),
         UtcTime(Api_GetRDSTime()).c_str());
  PrintLinkStats();
  return kExitOk;
}

// Tries "now", then a plain number, then a date, and writes *t only when one of them fits. It
// reads a[1] unchecked, so the caller must have made sure of at least one argument, as RunTime
// does by handling the bare command first.
bool ParseTime(const Args& a, uint32_t* t) {
  if (a[1] == "now") {
    *t = static_cast<uint32_t>(time(nullptr));
    return true;
  }
  // Seconds since 1970: the whole 32-bit range, also where long has 32 bits.
  if (a.size() == 2 && !a[1].empty() && a[1][0] != '-') {
    // Decimal, or hexadecimal with "0x", as every number of the commands.
    const bool hex = a[1].size() > 2 && a[1][0] == '0' && (a[1][1] == 'x' || a[1][1] == 'X');
    char* end = nullptr;
    const unsigned long long v = strtoull(a[1].c_str(), &end, hex ? 16 : 10);
    // A date such as 2027-02-03 stops strtoull at the first '-', so it falls through to the date
    // formats. A number too large for 64 bits comes back as the largest value, which the range
    // test refuses without a look at errno.
    if (*end == '\0' && v <= 0xFFFFFFFFu) {
      *t = static_cast<uint32_t>(v);
      return true;
    }
  }
  // Split cuts "2027-02-03 10:15" into two words at the space; they are joined again here because
  // the formats expect a single string.
  std::string text = a[1];
  for (size_t i = 2; i < a.size(); ++i) text += " " + a[i];
  for (const char* f : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M"}) {
    // Zeroed for each format, so the one without seconds yields second 0 and nothing stays behind
    // from a format that failed halfway.
    tm parts{};
    const char* end = strptime(text.c_str(), f, &parts);
    if (end && *end == '\0') {
      // The MCU's clock counts unsigned 32-bit seconds from 1970: a date
      // outside them is refused, not wrapped round into another; so is a
      // day the month does not have (2027-02-30), not moved into the next.
      const tm asked = parts;
      // timegm reads the fields as UTC and normalises them in place, which is why the copy is
      // taken first: 2027-02-30 becomes 2 March, and the comparison below then sees a different
      // day and month.
      const long long seconds = static_cast<long long>(timegm(&parts));
      if (seconds < 0 || seconds > 0xFFFFFFFFll) return false;
      if (parts.tm_mday != asked.tm_mday || parts.tm_mon != asked.tm_mon ||
          parts.tm_year != asked.tm_year)
        return false;
      *t = static_cast<uint32_t>(seconds);
      return true;
    }
  }
  return false;
}

// Alone it prints both clocks and needs no link. With an argument it goes through SetAndReport,
// which refuses when the link is stopped.
int RunTime(Session& s, const Args& a) {
  if (a.size() == 1) {
    printf("MCU clock %s (%u)\nRDS clock %s (%u)\n", UtcTime(Api_GetCurrentTime()).c_str(),
           Api_GetCurrentTime(), UtcTime(Api_GetRDSTime()).c_str(), Api_GetRDSTime());
    return kExitOk;
  }
  uint32_t t = 0;
  if (!ParseTime(a, &t)) return Usage(a);
  Report r;
  r.label = "MCU clock";
  r.notification = "UWM_MCU_TIME_UPDATA";
  r.value = [] { return static_cast<long>(Api_GetCurrentTime()); };
  r.expected = t;
  // With t = 1000, a report from 998 to 1002 ends the wait at once. A report of 1003 is kept while
  // AwaitReport waits at most 300 ms more for a better one; if none comes, the last value is
  // printed and the command still returns kExitOk.
  r.tolerance = 2;  // the clock runs on while the request travels
  // The value travels through Report as a long; the cast back to 32 unsigned bits keeps times
  // after 2038 right where long has 32 bits.
  r.format = [](long v) { return UtcTime(static_cast<uint32_t>(v)); };
  return SetAndReport(
      s, a, [&] { return Api_SetCurrentTime(t); }, r);
}

// Accepts one or two hex digits without a prefix, so "7" and "1F" pass while "0x1F" is too long.
// The cast in the loop is needed because isxdigit is undefined for negative char values.
bool IsHexByte(const std::string& w) {
  if (w.empty() || w.size() > 2) return false;
  for (char c : w)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Builds only the request for reading or writing here; both then share the same wait and the same
// dump of the page.
int RunEeprom(Session& s, const Args& a) {
  long page = 0;
  if (a.size() < 3 || !ParseLong(a[2], 0, 12, &page)) return Usage(a);
  const uint32_t p = static_cast<uint32_t>(page);
  std::function<int32_t()> send;
  // Starts as zeros, and the write call takes no length, so a shorter write hands over zeros for
  // the rest of the 32 bytes.
  uint8_t data[32] = {};
  if (a[1] == "read" && a.size() == 3) {
    send = [p] { return Api_CallEepromData(p); };
  } else if (a[1] == "write" && a.size() >= 4) {
    // The words count as bytes only if there are at most 32 and every one of them passes
    // IsHexByte. "write 3 41 42" gives the bytes 0x41 and 0x42, but "write 3 41 hello" gives the
    // text "41 hello".
    bool hex = a.size() - 3 <= 32;
    for (size_t i = 3; i < a.size(); ++i) hex = hex && IsHexByte(a[i]);
    if (hex) {
      for (size_t i = 3; i < a.size(); ++i)
        data[i - 3] = static_cast<uint8_t>(strtoul(a[i].c_str(), nullptr, 16));
    } else {
      std::string text = a[3];
      for (size_t i = 4; i < a.size(); ++i) text += " " + a[i];
      // Counts bytes, not characters, so UTF-8 letters outside ASCII take more than one. Exactly
      // 32 bytes fit, with no terminator added.
      if (text.size() > 32) return Fail(a, "at most 32 bytes fit a page");
      for (size_t i = 0; i < text.size(); ++i) data[i] = static_cast<uint8_t>(text[i]);
    }
    // Holds data by reference, so the array must outlive the call; it does, because SetAndReport
    // runs send before this function returns.
    send = [p, &data] { return Api_SetEepromData(p, data); };
  } else {
    return Usage(a);
  }
  Report r;
  r.label = "EEPROM page";
  r.notification = "UWM_SYS_EEPROM";
  // The page number travels in wParam; the bytes are then in the mirror.
  r.value = [p] { return static_cast<long>(p); };
  r.expected = p;
  int rc = SetAndReport(s, a, send, r);
  // Dumped only after the report has come. On a time-out or interrupt the mirror may still hold
  // older bytes, so nothing is shown.
  if (rc == kExitOk) fputs(HexDump(Api_GetEepromData(p), 32).c_str(), stdout);
  return rc;
}

// The tolerance stays 0: if the MCU reports another page than the one asked for, AwaitReport gives
// it the short grace time, then prints the reported page and returns kExitOk.
int RunPage(Session& s, const Args& a) {
  if (a.size() == 1) {
    printf("page %u\n", Api_GetActivateMode());
    return kExitOk;
  }
  long v = 0;
  if (a.size() != 2 || !ParseLong(a[1], 0, 255, &v)) return Usage(a);
  Report r;
  r.label = "page";
  r.notification = "UWM_PAGE_UPDATA";
  r.value = [] { return static_cast<long>(Api_GetActivateMode()); };
  r.expected = v;
  return SetAndReport(
      s, a, [&] { return Api_SetActivateMode(static_cast<uint32_t>(v)); }, r);
}

// Waits by itself instead of through SetAndReport, because the state arrives in the message's
// wparam and AwaitReport does not hand the message out.
int RunUsb(Session& s, const Args& a) {
  if (a.size() != 1) return Usage(a);
  if (!NeedLink(s, a)) return kExitFailed;
  // Must come before the request: a UWM_SYS_USB still queued from earlier would otherwise be taken
  // for the answer.
  s.Drain();
  Api_GetUsbState();
  Msg m;
  Got g = s.WaitFor(IdOf("UWM_SYS_USB"), s.timeout_ms, &m);
  if (g == Got::kInterrupted) return kExitInterrupted;
  if (g == Got::kLost) return kExitFailed;
  if (g == Got::kTimeout) {
    fprintf(stderr, "tavikctl: usb: no UWM_SYS_USB from the MCU\n");
    return kExitTimeout;
  }
  printf("USB state %u\n", m.wparam);
  return kExitOk;
}

int RunReset(Session& s, const Args& a) {
  if (a.size() != 1) return Usage(a);
  if (!NeedLink(s, a)) return kExitFailed;
  // Discards an earlier UWM_SYS_INIT_END, which would otherwise end the wait before this reset has
  // taken effect.
  s.Drain();
  Api_Reset();
  Msg m;
  // A fixed 10 seconds, whatever time-out the session has set.
  Got g = s.WaitFor(IdOf("UWM_SYS_INIT_END"), 10'000, &m);
  if (g == Got::kInterrupted) return kExitInterrupted;
  if (g == Got::kLost) return kExitFailed;
  if (g == Got::kTimeout) {
    fprintf(stderr, "tavikctl: reset: the MCU did not report its initialisation\n");
    return kExitTimeout;
  }
  printf("MCU reset and initialised\n");
  return kExitOk;
}

// Runs a console command of the simulator for the command `a`: its answer
// is printed; a command it refuses fails.
int AskSimulator(Session& s, const Args& a, const std::string& line) {
  if (!s.sim) return Fail(a, "no simulator (start tavikctl with --sim)");
  std::string answer;
  // A signal ends the wait for the answer as it ends every other wait.
  const int ok = s.sim->Ask(line, &answer, 2000, InterruptFd());
  // Tested before the result of Ask, so that a wait cut short by a signal is reported as an
  // interrupt and not as a silent simulator.
  if (Interrupted()) return kExitInterrupted;
  if (ok < 0) return Fail(a, "the simulator does not answer");
  if (ok == 0) {
    // The answer is printed as it came, with no newline added; an empty one is replaced by a
    // newline so that the error line still ends.
    fprintf(stderr, "tavikctl: %s: the simulator refused it: %s", a[0].c_str(),
            answer.empty() ? "\n" : answer.c_str());
    return kExitFailed;
  }
  fputs(answer.c_str(), stdout);
  fflush(stdout);
  return kExitOk;
}

// Joins the words with single spaces, so extra spaces between words and the quotes that Split
// removed do not reach the simulator.
int RunSim(Session& s, const Args& a) {
  if (a.size() < 2) return Usage(a);
  std::string line = a[1];
  for (size_t i = 2; i < a.size(); ++i) line += " " + a[i];
  return AskSimulator(s, a, line);
}

int RunKey(Session& s, const Args& a) {
  if (a.size() != 2) return Usage(a);
  // A code is a number as every other here ("010" is ten); the simulator
  // takes a leading 0 for octal, so it gets the code in plain decimal.
  long code = 0;
  // "010" is sent as "key 10" and "0x1F" as "key 31". Whatever ParseLong refuses, such as 300 or a
  // key's name, is passed on below as written for the simulator to judge.
  if (ParseLong(a[1], 0, 255, &code)) return AskSimulator(s, a, "key " + std::to_string(code));
  return AskSimulator(s, a, "key " + a[1]);
}

// watch [SECONDS] [NAME...]: every notification (or the named ones) as it
// arrives, until the time is up or Ctrl-C.
int RunWatch(Session& s, const Args& a) {
  // Negative stands for no time limit; ParseSeconds never yields a negative value, so the two
  // cannot be confused.
  double seconds = -1;
  size_t first_name = 1;
  if (a.size() > 1) {
    // A number there is the time, and must be one; anything else is a name.
    char* end = nullptr;
    (void)strtod(a[1].c_str(), &end);
    // "-3" is a complete number, so it is refused with the usage text instead of being looked up
    // as a name.
    if (*end == '\0') {
      if (!ParseSeconds(a[1], &seconds)) return Usage(a);
      first_name = 2;
    }
  }
  std::vector<uint32_t> only;
  for (size_t i = first_name; i < a.size(); ++i) {
    const Notification* n = FindByName(a[i]);
    if (!n) return Fail(a, "no notification named " + a[i]);
    only.push_back(n->id);
  }
  // From here on every way out of the loop is a break, so that the restore after it runs; a return
  // inside would leave the session's show switched off.
  const bool was_shown = s.show;
  s.show = false;  // printed here, once
  const auto t0 = std::chrono::steady_clock::now();
  int rc = kExitOk;
  for (;;) {
    // Without a limit the wait is cut into pieces of an hour; a time-out merely starts the next
    // one.
    int left = 3'600'000;
    if (seconds >= 0) {
      double done = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (done >= seconds) break;
      // The cast truncates, so with 0.4 ms left it gives 0; the extra millisecond makes that a
      // real wait instead of a busy loop. The product fits an int because kMaxSeconds bounds it to
      // 1,000,000,000 ms.
      left = static_cast<int>((seconds - done) * 1000) + 1;
    }
    Msg m;
    Got g = s.Next(&m, left);
    if (g == Got::kInterrupted) {
      // Ctrl-C ends a watch without a time limit as its normal end.
      rc = seconds < 0 && !TerminateRequested() ? kExitOk : kExitInterrupted;
      // Only the normal end clears the interrupt. A timed watch or a termination request returns
      // kExitInterrupted and leaves it set.
      if (rc == kExitOk) ClearInterrupt();
      break;
    }
    if (g == Got::kLost) {
      rc = kExitFailed;
      break;
    }
    if (g != Got::kMessage) continue;
    // With no names given every message is wanted; otherwise its id must be among those named.
    bool wanted = only.empty();
    for (uint32_t id : only) wanted = wanted || id == m.id;
    // Its reader gone (tavikctl watch | head), nothing it prints is read.
    if (wanted && !s.Print(m)) {
      rc = Fail(a, std::string("cannot write the output: ") + strerror(errno));
      break;
    }
  }
  s.show = was_shown;
  return rc;
}

// wait NAME [SECONDS]: until that notification arrives; prints it.
int RunWait(Session& s, const Args& a) {
  if (a.size() < 2 || a.size() > 3) return Usage(a);
  const Notification* n = FindByName(a[1]);
  if (!n) return Fail(a, "no notification named " + a[1]);
  // The default is 10 seconds, not the session's time-out.
  double seconds = 10;
  if (a.size() == 3 && !ParseSeconds(a[2], &seconds)) return Usage(a);
  Msg m;
  const bool was_shown = s.show;
  // Nothing is drained first, unlike in usb and reset, so a message still queued when the command
  // begins can satisfy the wait.
  Got g = s.WaitFor(n->id, static_cast<int>(seconds * 1000), &m);
  if (g == Got::kInterrupted) return kExitInterrupted;
  if (g == Got::kLost) return kExitFailed;
  if (g == Got::kTimeout) {
    fprintf(stderr, "tavikctl: wait: no %s within %.1f s\n", n->name, seconds);
    return kExitTimeout;
  }
  // With show on, the wait itself prints what arrives except the hidden names; printing here only
  // in the remaining cases keeps the line from appearing twice.
  if (!was_shown || s.hidden.count(m.id)) s.Print(m);
  return kExitOk;
}

int RunSleep(Session& s, const Args& a) {
  double seconds = 0;
  if (a.size() != 2 || !ParseSeconds(a[1], &seconds)) return Usage(a);
  // Notifications keep being taken (and shown when asked) meanwhile.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline is fixed, so messages taken meanwhile do not lengthen the sleep. "sleep 0"
    // returns here without taking any.
    if (left.count() <= 0) return kExitOk;
    Msg m;
    const Got g = s.Next(&m, static_cast<int>(left.count()));
    if (g == Got::kInterrupted) return kExitInterrupted;
    if (g == Got::kLost) return kExitFailed;
  }
}

int RunShow(Session& s, const Args& a) {
  bool on = false;
  if (a.size() != 2 || !ParseOnOff(a[1], &on)) return Usage(a);
  s.show = on;
  return kExitOk;
}

// Works through the names in order and stops at the first unknown one; those before it stay
// hidden. Hiding a name twice changes nothing.
int RunHide(Session& s, const Args& a) {
  if (a.size() < 2) return Usage(a);
  for (size_t i = 1; i < a.size(); ++i) {
    const Notification* n = FindByName(a[i]);
    if (!n) return Fail(a, "no notification named " + a[i]);
    s.hidden.insert(n->id);
  }
  return kExitOk;
}

// As with hide, names before an unknown one have already taken effect when it fails. Erasing an id
// that is not hidden does nothing.
int RunUnhide(Session& s, const Args& a) {
  if (a.size() < 2) return Usage(a);
  for (size_t i = 1; i < a.size(); ++i) {
    const Notification* n = FindByName(a[i]);
    if (!n) return Fail(a, "no notification named " + a[i]);
    s.hidden.erase(n->id);
  }
  return kExitOk;
}

int RunStart(Session& s, const Args& a) {
  if (a.size() != 1) return Usage(a);
  printf("TAVIK_init() = %d (settings loaded%s)\n", s.Start(),
         s.settings_file.empty() ? "" : (" from " + s.settings_file).c_str());
  // Pushes the line out before the wait for the boot, which can take a while.
  fflush(stdout);
  // The simulated MCU boots again on the line opened anew: what is sent
  // before its start-up has ended is lost to it. A simulator that boots
  // only once says nothing, and the start is done all the same.
  if (s.boot_wait) {
    const Got g = s.AwaitBoot();
    if (g == Got::kInterrupted) return kExitInterrupted;
    if (g == Got::kLost) return kExitFailed;
  }
  return kExitOk;
}

int RunStop(Session& s, const Args& a) {
  if (a.size() != 1) return Usage(a);
  printf("TAVIK_uninit() = %d (settings saved, link stopped)\n", s.Stop());
  return kExitOk;
}

int RunSettings(Session& s, const Args& a) {
  if (a.size() != 1) return Usage(a);
  if (s.settings_file.empty()) return Fail(a, "the settings root is not known (use --root)");
  std::ifstream in(s.settings_file, std::ios::binary);
  if (!in) return Fail(a, "cannot read " + s.settings_file);
  printf("%s:\n", s.settings_file.c_str());
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // The file is opened in binary, so lines ending in CR LF keep their CR; it is dropped here so
    // that it does not reach the terminal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    printf("  %s\n", line.c_str());
    ++n;
  }
  printf("(%d lines)\n", n);
  return kExitOk;
}

int RunNames(Session&, const Args& a) {
  if (a.size() != 1) return Usage(a);
  size_t count = 0;
  const Notification* all = AllNotifications(&count);
  for (size_t i = 0; i < count; ++i) printf("0x%04X  %s\n", all[i].id, all[i].full_name);
  return kExitOk;
}

// Arguments are ignored. CommandHelp walks the finished table, this entry included, and adds the
// line for quit and exit itself.
int RunHelp(Session&, const Args&) {
  printf("commands:\n%s", CommandHelp().c_str());
  return kExitOk;
}

}  // namespace

// The order of these entries is the order in the help. An empty usage must be "" and not null,
// because CommandHelp reads its first character.
void AddSystemCommands(std::vector<Command>* out) {
  out->push_back({"status", "", "the mirrored state: radio, RDS, audio, display, clocks, versions",
                  RunStatus});
  out->push_back({"time", "[now|SECONDS|YYYY-MM-DD HH:MM[:SS]]",
                  "set the MCU clock (UTC); alone: the MCU and RDS clocks", RunTime});
  out->push_back({"eeprom", "read PAGE | write PAGE HEX...|TEXT",
                  "an EEPROM page 0..12 (32 bytes; a write is confirmed by the page read back)",
                  RunEeprom});
  out->push_back({"page", "[N]", "the activate mode (page shown)", RunPage});
  out->push_back({"usb", "", "ask the MCU for the USB state", RunUsb});
  out->push_back({"reset", "", "reset the MCU and wait until it is initialised again", RunReset});
  out->push_back({"watch", "[SECONDS] [NAME...]",
                  "print each notification as it arrives (all, or the named), until Ctrl-C",
                  RunWatch});
  out->push_back({"wait", "NAME [SECONDS]", "wait for one notification (default 10 s)", RunWait});
  out->push_back({"sleep", "SECONDS", "let time pass (notifications are still taken)", RunSleep});
  // Has no function to run: RunWords handles "say" before it searches the table, since it needs
  // the line as written. The entry is there for the help, and calling its run would be a call
  // through null.
  out->push_back({"say", "TEXT", "print a line of text (scripts)", nullptr});
  out->push_back(
      {"show", "on|off", "print the notifications that arrive while commands wait", RunShow});
  out->push_back({"hide", "NAME...", "do not print these while commands wait", RunHide});
  out->push_back({"unhide", "NAME...", "print these again while commands wait", RunUnhide});
  out->push_back({"start", "", "TAVIK_init: load the settings, start the link", RunStart});
  out->push_back({"stop", "", "TAVIK_uninit: save the settings, stop the link", RunStop});
  out->push_back({"settings", "", "print the settings file", RunSettings});
  out->push_back(
      {"key", "NAME|CODE", "(--sim) press a front-panel key on the simulated MCU", RunKey});
  out->push_back({"sim", "COMMAND...", "(--sim) a console command of the simulator", RunSim});
  out->push_back({"names", "", "the registered notification names and their ids", RunNames});
  out->push_back({"help", "", "this list", RunHelp});
}

}  // namespace tavikctl

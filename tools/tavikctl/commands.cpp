// SPDX-License-Identifier: Apache-2.0
// The command table, its dispatcher and help, and the setters' report-back
// wait.
#include "commands.h"

#include <strings.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "json_output.h"
#include "notifications.h"
#include "service_client.h"
#include "tavik_platform.h"

namespace tavikctl {

namespace {

using Clock = std::chrono::steady_clock;

// A report of another value than the one asked for is waited on this much
// longer: a report already on the line may have come first.
constexpr int kGraceMs = 300;

}  // namespace

// Takes a typed line to its command and, for setters, on to the value the MCU reports. RunCommand
// splits the line, runs it directly or inside the JSON capture, and looks the first word up in a
// table built once on first use. Setters come back here through SetAndReport, which checks the
// link, clears old messages, sends, and then waits. The parsing helpers write their result only on
// success, and exit codes carry the outcome back to the caller.
const std::vector<Command>& AllCommands() {
  static const std::vector<Command> all = [] {
    std::vector<Command> v;
    AddAudioCommands(&v);
    AddRadioCommands(&v);
    AddSystemCommands(&v);
    AddLinkCommands(&v);
    return v;
  }();
  return all;
}

Args Split(const std::string& line) {
  Args out;
  std::string cur;
  bool in_word = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // An opening quote already starts a word, so "" yields an empty argument instead of
      // vanishing. Quotes may also sit inside a word: a"b c"d becomes the single word ab cd.
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) out.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(cur);
  return out;
}

namespace {

// Runs the command of words `a`, written as `line`.
int RunWords(Session& s, const Args& a, const std::string& line) {
  if (a.empty() || a[0][0] == '#') return kExitOk;
  // Command names are taken in any case, "quit", "exit" and "say" too (they
  // have no entry to run).
  if (strcasecmp(a[0].c_str(), "quit") == 0 || strcasecmp(a[0].c_str(), "exit") == 0)
    return kExitQuit;
  if (strcasecmp(a[0].c_str(), "say") == 0) {
    // The text as written, spaces and quotes included.
    const size_t at = line.find_first_not_of(" \t") + 3;  // past the word "say"
    std::string text = at < line.size() ? line.substr(at + 1) : "";
    printf("%s\n", text.c_str());
    fflush(stdout);
    return kExitOk;
  }
  for (const auto& c : AllCommands()) {
    if (strcasecmp(c.name, a[0].c_str()) != 0) continue;
    BeginServiceCommand();
    const int rc = c.run(s, a);
    // Through the service, a call that failed (the service gone) gave 0
    // for a value: what the command printed is not the unit's state.
    return rc == kExitOk && ServiceCallFailed() ? kExitFailed : rc;
  }
  fprintf(stderr, "tavikctl: unknown command '%s' (try help)\n", a[0].c_str());
  return kExitUsage;
}

int RunCommandWords(Session& s, const Args& words, const std::string& line) {
  if (!json::Enabled() || words.empty() || words[0][0] == '#') return RunWords(s, words, line);
  return json::RunCaptured(words, [&] { return RunWords(s, words, line); });
}

}  // namespace

int RunCommand(Session& s, const std::string& line) {
  return RunCommandWords(s, Split(line), line);
}

int RunCommandWords(Session& s, const Args& words) {
  std::string line;
  for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
  return RunCommandWords(s, words, line);
}

std::string CommandHelp() {
  std::string out;
  for (const auto& c : AllCommands()) {
    std::string head = std::string("  ") + c.name + (c.usage[0] ? " " : "") + c.usage;
    char buf[512];
    // Short heads are padded to 30 columns; a longer one gets its own line, with the help text on
    // the next, so the help column stays aligned.
    if (head.size() < 30)
      snprintf(buf, sizeof buf, "%-30s %s\n", head.c_str(), c.help);
    else
      snprintf(buf, sizeof buf, "%s\n%-30s %s\n", head.c_str(), "", c.help);
    out += buf;
  }
  out += "  quit | exit                  leave (the link is stopped and the settings saved)\n";
  return out;
}

int Fail(const Args& a, const std::string& why) {
  fprintf(stderr, "tavikctl: %s: %s\n", a.empty() ? "" : a[0].c_str(), why.c_str());
  return kExitFailed;
}

int Usage(const Args& a) {
  for (const auto& c : AllCommands())
    if (strcasecmp(c.name, a[0].c_str()) == 0) fprintf(stderr, "usage: %s %s\n", c.name, c.usage);
  return kExitUsage;
}

bool ParseSeconds(const std::string& text, double* seconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = strtod(text.c_str(), &end);
  // !(v >= 0) also refuses NaN.
  if (*end != '\0' || !(v >= 0) || v > kMaxSeconds) return false;
  *seconds = v;
  return true;
}

bool ParseLong(const std::string& text, long lo, long hi, long* v) {
  if (text.empty()) return false;
  // Leading zeros do not make a number octal: "volume 010" is ten.
  const size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
  // "0x" without a digit fails this length test, is read as decimal, stops at the x and is refused
  // below.
  const bool hex = text.size() > digits + 2 && text[digits] == '0' &&
                   (text[digits + 1] == 'x' || text[digits + 1] == 'X');
  char* end = nullptr;
  errno = 0;
  long x = strtol(text.c_str(), &end, hex ? 16 : 10);
  // On overflow strtol returns the nearest limit of long, which could pass the range test if the
  // caller's bound were that limit.
  if (errno == ERANGE) return false;
  if (*end != '\0' || x < lo || x > hi) return false;
  *v = x;
  return true;
}

bool ParseOnOff(const std::string& text, bool* on) {
  if (text == "on" || text == "1" || text == "yes") return *on = true, true;
  if (text == "off" || text == "0" || text == "no") return *on = false, true;
  return false;
}

bool ParseFrequency(const std::string& text, uint32_t band, uint32_t* f) {
  std::string t = text;
  bool mhz = false, khz = false;
  if (t.size() > 3 && strcasecmp(t.c_str() + t.size() - 3, "mhz") == 0) {
    t.resize(t.size() - 3);
    mhz = true;
  } else if (t.size() > 3 && strcasecmp(t.c_str() + t.size() - 3, "khz") == 0) {
    t.resize(t.size() - 3);
    khz = true;
  }
  if (t.empty()) return false;
  // On the FM bands, whose unit is 10 kHz, a figure in kHz is ten units.
  if (khz && band != 2) {
    long v = 0;
    if (!ParseLong(t, 0, 655350, &v) || v % 10 != 0) return false;
    *f = static_cast<uint32_t>(v / 10);
    return true;
  }
  char* end = nullptr;
  if (t.find('.') != std::string::npos || mhz) {
    if (band == 2) return false;  // AM is given in kHz
    double v = strtod(t.c_str(), &end);
    if (*end != '\0' || !(v > 0 && v <= 655)) return false;  // NaN too
    *f = static_cast<uint32_t>(std::lround(v * 100));
    return true;
  }
  // A number in the band's units, decimal or hexadecimal as every other.
  long v = 0;
  if (!ParseLong(t, 0, 65535, &v)) return false;
  *f = static_cast<uint32_t>(v);
  return true;
}

bool NeedLink(Session& s, const Args& a) {
  if (!s.Started()) {
    Fail(a, "the link is stopped (use start)");
    return false;
  }
  // A line that opened for tavikctl's own look but not for the driver (held
  // by another program, not a terminal): nothing sent could be answered.
  if (!UsingService() && tavik_link_state() == TAVIK_LINK_NEVER_OPENED) {
    tavik_link_stats st{};
    tavik_get_link_stats(&st);
    if (st.last_error != 0) {
      Fail(a,
           std::string("the line of \"COM1:\" did not open: ") + tavik_error_text(st.last_error));
      return false;
    }
  }
  return true;
}

int AwaitReport(Session& s, const Args& a, const Report& r) {
  const uint32_t id = IdOf(r.notification);
  const int timeout = r.timeout_ms > 0 ? r.timeout_ms : s.timeout_ms;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
  bool got = false;
  long last = 0;
  auto print = [&](long v) {
    std::string text = r.format ? r.format(v) : std::to_string(v);
    printf("%s %s\n", r.label, text.c_str());
    fflush(stdout);
  };
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    Msg m;
    Got g = s.Next(&m, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (g == Got::kInterrupted) return kExitInterrupted;
    if (g == Got::kLost) return kExitFailed;
    if (g == Got::kTimeout) break;
    if (m.id != id) continue;
    last = r.value();
    if (labs(last - r.expected) <= r.tolerance) {
      print(last);
      return kExitOk;
    }
    if (!got) deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(kGraceMs));
    got = true;
  }
  if (got) {
    print(last);  // the MCU reported another value than the one asked for
    return kExitOk;
  }
  char buf[160];
  snprintf(buf, sizeof buf, "no %s from the MCU within %.1f s", r.notification, timeout / 1000.0);
  fprintf(stderr, "tavikctl: %s: %s\n", a[0].c_str(), buf);
  return kExitTimeout;
}

int SetAndReport(Session& s, const Args& a, const std::function<int32_t()>& send, const Report& r) {
  if (!NeedLink(s, a)) return kExitFailed;
  // This must come before the send, since draining afterwards could throw away the answer itself.
  s.Drain();  // what came before the request does not answer it
  if (send() == 0) return Fail(a, "the driver rejected the value");
  return AwaitReport(s, a, r);
}

}  // namespace tavikctl

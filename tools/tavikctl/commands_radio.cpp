// SPDX-License-Identifier: Apache-2.0
// Radio and RDS commands: band, tuning, searches, presets, PTY, TA, AF and
// the tuner's parameters.
#include <cstdio>

#include "commands.h"
#include "format.h"
#include "tavik.h"

namespace tavikctl {

namespace {

// Turns the typed radio commands into driver calls and prints what the tuner reports back. Most
// commands check their words, fill a Report with the answering notification, a getter and the
// expected value, and hand it to SetAndReport with a lambda that sends the request. The three
// searches (seek, ams, pty search) share RunSearch with its longer timeout. Setters that get no
// report check the link themselves and only print the request. Without arguments, tune, preset,
// pty and stereo print the mirrored state and send nothing.
constexpr int kSearchTimeoutMs = 30'000;  // a search may run over the whole band

long CurrentFreq() { return static_cast<long>(Radio_GetCurrentFreq()); }
std::string FreqText(long f) { return Frequency(static_cast<uint32_t>(f), Radio_GetCurrentBand()); }

// A missing direction means up. On an unknown word the result is false and *up keeps its old
// value, so callers must not send it.
bool ParseDirection(const Args& a, uint32_t* up) {
  if (a.size() == 1 || a[1] == "up" || a[1] == "+") return *up = 1, true;
  if (a[1] == "down" || a[1] == "-") return *up = 0, true;
  return false;
}

void PrintStation() {
  std::string ps = Utf8(Rds_GetPSdata());
  if (ps.find_first_not_of(' ') == std::string::npos) ps.clear();  // no RDS name yet
  // The PS name takes three %s (opening text, name, closing quote), so all of it vanishes when the
  // name is empty.
  printf("station %s, preset %u%s%s%s\n", CurrentFrequency().c_str(), Radio_GetPresetNum(),
         ps.empty() ? "" : ", PS \"", ps.c_str(), ps.empty() ? "" : "\"");
}

int RunTune(Session& s, const Args& a) {
  if (a.size() == 1) {
    PrintStation();
    return kExitOk;
  }
  uint32_t f = 0;
  // The text is parsed for the band tuned now, because the unit depends on it: FM counts in 10
  // kHz, so 10000 is 100.00 MHz, while AM counts in kHz.
  if (a.size() != 2 || !ParseFrequency(a[1], Radio_GetCurrentBand(), &f)) return Usage(a);
  Report r;
  r.label = "frequency";
  r.notification = "UWM_RADIO_NEW_FREQ";
  r.value = CurrentFreq;
  r.expected = f;
  r.format = FreqText;
  return SetAndReport(
      s, a, [&] { return Radio_SetFreq(f); }, r);
}

int RunStep(Session& s, const Args& a) {
  uint32_t up = 0;
  if (a.size() > 2 || !ParseDirection(a, &up)) return Usage(a);
  Report r;
  r.label = "frequency";
  r.notification = "UWM_RADIO_NEW_FREQ";
  r.value = CurrentFreq;
  r.expected = -1;  // any new frequency answers
  // The frequency after a step is not known beforehand, so the tolerance is made wide enough to
  // take in all of them: 10000 is 10001 away from -1, far below 1 << 30.
  r.tolerance = 1 << 30;
  r.format = FreqText;
  return SetAndReport(
      s, a, [&] { return Radio_ManSearch(up); }, r);
}

// Shared by the commands that end in their own notification, whose name is passed as end. The exit
// code goes back to the caller, which can add output of its own on success, as RunAms does with
// the presets.
int RunSearch(Session& s, const Args& a, const char* end, const std::function<int32_t()>& send) {
  Report r;
  r.label = "stopped on";
  r.notification = end;
  r.value = CurrentFreq;
  r.expected = -1;
  r.tolerance = 1 << 30;
  r.timeout_ms = kSearchTimeoutMs;
  r.format = FreqText;
  int rc = SetAndReport(s, a, send, r);
  if (rc == kExitOk) PrintStation();
  return rc;
}

int RunSeek(Session& s, const Args& a) {
  uint32_t up = 0;
  if (a.size() > 2 || !ParseDirection(a, &up)) return Usage(a);
  return RunSearch(s, a, "UWM_RADIO_AUTOSEARCH_END", [&] { return Radio_AutoSearch(up); });
}

void PrintPresets() {
  // The band is read once, so the whole list is printed in one unit. Presets are numbered from 1,
  // not 0.
  const uint32_t band = Radio_GetCurrentBand();
  for (uint32_t n = 1; n <= 18; ++n)
    printf("  preset %2u  %s%s\n", n, Frequency(Radio_GetPresetFreq(n), band).c_str(),
           n == Radio_GetPresetNum() ? "  (current)" : "");
}

int RunAms(Session& s, const Args& a) {
  if (a.size() != 1) return Usage(a);
  int rc = RunSearch(s, a, "UWM_RADIO_AMS_END", [] { return Radio_AMS(); });
  if (rc == kExitOk) PrintPresets();
  return rc;
}

int RunScan(Session& s, const Args& a) {
  if (a.size() != 1) return Usage(a);
  Report r;
  r.label = "scanning from";
  // The first new frequency ends the wait, not the end of the scan, so the ordinary timeout is
  // enough here.
  r.notification = "UWM_RADIO_NEW_FREQ";
  r.value = CurrentFreq;
  r.expected = -1;
  r.tolerance = 1 << 30;
  r.format = FreqText;
  int rc = SetAndReport(
      s, a, [] { return Radio_SCAN(); }, r);
  if (rc == kExitOk) printf("the scan goes on; tune or recall a preset to stop it\n");
  return rc;
}

int RunPreset(Session& s, const Args& a) {
  if (a.size() == 1 || (a.size() == 2 && a[1] == "list")) {
    PrintPresets();
    return kExitOk;
  }
  long n = 0;
  // This check serves both recall and store; any other word in a[1] passes it and ends in the
  // Usage call at the bottom.
  if (a.size() != 3 || !ParseLong(a[2], 1, 18, &n)) return Usage(a);
  const uint32_t p = static_cast<uint32_t>(n);
  if (a[1] == "recall") {
    Report r;
    r.label = "frequency";
    r.notification = "UWM_RADIO_NEW_FREQ";
    r.value = CurrentFreq;
    // Taken from the mirror before the request goes out: the recall has to arrive at the frequency
    // stored under this preset.
    r.expected = Radio_GetPresetFreq(p);
    // The preset number is read when the text is made, not when the Report is filled, so it can
    // show the number after the recall.
    r.format = [](long f) {
      return FreqText(f) + ", preset " + std::to_string(Radio_GetPresetNum());
    };
    return SetAndReport(
        s, a, [&] { return radio_RecallPreset(p); }, r);
  }
  if (a[1] == "store") {
    Report r;
    r.label = "preset";
    r.notification = "UWM_RADIO_PREFREQ_UPDATE";
    r.value = [p] { return static_cast<long>(Radio_GetPresetFreq(p)); };
    // A store is done when the preset holds the frequency tuned now. Storing 9850 as preset 3 on
    // FM prints "3 = 98.50 MHz".
    r.expected = CurrentFreq();
    r.format = [p](long f) { return std::to_string(p) + " = " + FreqText(f); };
    return SetAndReport(
        s, a, [&] { return Radio_StorePreset(p); }, r);
  }
  return Usage(a);
}

int RunPty(Session& s, const Args& a) {
  if (a.size() == 1) {
    printf("pty %u (no PTY %u)\n", Rds_GetPTYMsg(), Rds_GetPTYState());
    return kExitOk;
  }
  long code = 0;
  // Programme types have five bits in RDS, hence 0 to 31. A search with a bad code falls through
  // to the next check, which wants exactly two words and so gives the usage text.
  if (a.size() == 3 && a[1] == "search" && ParseLong(a[2], 0, 31, &code)) {
    int rc = RunSearch(s, a, "UWM_RADIO_PTY_SEARCH_END",
                       [&] { return Rds_StartPTYSearch(static_cast<uint32_t>(code)); });
    return rc;
  }
  if (a.size() != 2 || !ParseLong(a[1], 0, 31, &code)) return Usage(a);
  if (!NeedLink(s, a)) return kExitFailed;
  Rds_SetPTYSwitch(static_cast<uint32_t>(code));  // recorded at once; no report follows
  printf("pty %u\n", Rds_GetPTYMsg());
  return kExitOk;
}

int RunStereo(Session& s, const Args& a) {
  bool on = false;
  if (a.size() == 1) {
    printf("stereo switch %u, indicator %u\n", Radio_GetStereoStatus(), Radio_GetStereoMsg());
    return kExitOk;
  }
  if (a.size() != 2 || !ParseOnOff(a[1], &on)) return Usage(a);
  if (!NeedLink(s, a)) return kExitFailed;
  Radio_SetStereoStatus(on);
  // The wording is "requested" because no notification is awaited and no getter is read
  // afterwards.
  printf("stereo %s requested\n", on ? "on" : "off");
  return kExitOk;
}

int RunParam(Session& s, const Args& a) {
  long index = 0, value = 0;
  if (a.size() == 3 && a[1] == "read" && ParseLong(a[2], 0, 255, &index)) {
    const uint32_t i = static_cast<uint32_t>(index);
    Report r;
    r.label = "radio value";
    r.notification = "UWM_RADIO_IC_MSG";
    r.value = [i] { return static_cast<long>(API_GetRadioValue(i)); };
    r.expected = -1;
    r.tolerance = 1 << 30;
    if (!NeedLink(s, a)) return kExitFailed;
    // Notifications already queued are dropped before the request; otherwise an older
    // UWM_RADIO_IC_MSG could be taken for this answer. The drain must therefore come before the
    // call, and the wait after it.
    s.Drain();
    API_CallRadioValue(i);
    return AwaitReport(s, a, r);
  }
  if (a.size() == 4 && a[1] == "write" && ParseLong(a[2], 0, 255, &index) &&
      ParseLong(a[3], 0, 255, &value)) {
    if (!NeedLink(s, a)) return kExitFailed;
    // Index and value were each limited to 0..255 above, so the casts lose nothing. No answer is
    // awaited; the printed line repeats the typed numbers.
    API_SetRadioValue(static_cast<uint32_t>(index), static_cast<uint32_t>(value));
    printf("radio value %ld = %ld written\n", index, value);
    return kExitOk;
  }
  return Usage(a);
}

}  // namespace

// Each entry holds the name, the argument pattern, the help text and the handler. One handler,
// RunRadioLevel, serves band, ta and af.
void AddRadioCommands(std::vector<Command>* out) {
  out->push_back({"band", "[0|1|2]", "tuner band: 0 FM low, 1 FM, 2 AM", RunRadioLevel});
  out->push_back({"tune", "[FREQ]",
                  "tune (100.0 or 100.0MHz, or 10000 in 10 kHz; AM in kHz); alone: the station",
                  RunTune});
  out->push_back({"step", "[up|down]", "one channel step", RunStep});
  out->push_back({"seek", "[up|down]", "automatic search to the next station", RunSeek});
  out->push_back({"ams", "", "automatic memory store: search the band, fill the presets", RunAms});
  out->push_back({"scan", "", "start a scan (plays each station a while)", RunScan});
  out->push_back({"preset", "[list|recall N|store N]", "presets 1..18", RunPreset});
  out->push_back({"pty", "[CODE|search CODE]", "programme type; search for one", RunPty});
  out->push_back({"ta", "[on|off]", "RDS traffic announcements", RunRadioLevel});
  out->push_back({"af", "[on|off]", "RDS alternative frequencies", RunRadioLevel});
  out->push_back({"stereo", "[on|off]", "stereo switch (nothing is reported back)", RunStereo});
  out->push_back({"param", "read N | write N V", "the tuner's parameter table", RunParam});
}

}  // namespace tavikctl

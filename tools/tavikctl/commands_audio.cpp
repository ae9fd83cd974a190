// SPDX-License-Identifier: Apache-2.0
// Audio and display commands: each sends one setting and prints the value
// the MCU reports back.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "commands.h"
#include "tavik.h"

namespace tavikctl {

namespace {

// Runs the audio and display settings from one table, where a row gives the range, setter, getter
// and notification of a setting. RunLevel finds the row by the command's own name, prints the
// current value when there is no argument, and otherwise checks the argument and hands the row to
// SetAndReport. Backlight, camera and channel have functions of their own because they do not fit
// one value with one report. AddAudioCommands turns the rows into commands, leaving out three that
// are reached through RunRadioLevel.
struct Level {
  const char* name;
  const char* help;
  // Both ends are allowed. They serve as the limits when parsing and as the text of the usage.
  long lo, hi;
  // Returns the driver's status, where 0 means the value was rejected and no report is waited for.
  int32_t (*set)(long v);
  long (*get)();
  // Turned into a message id by name when a setter waits, so the spelling matters.
  const char* notification;
  bool on_off;  // takes on|off instead of a number
};

// The lambdas capture nothing, so they convert to plain function pointers, and they cast between
// long and the type used for the driver call. Some notification names start with UMW_ and others
// with UWM_; they are looked up as written, so evening them out would change the lookup.
const Level kLevels[] = {
    {"volume", "volume", 0, 100, [](long v) { return Aud_SetVolume(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Aud_GetVolume()); }, "UWM_AUD_VOL", false},
    {"mixvol", "mix channel volume", 0, 100,
     [](long v) { return Aud_SetMixVol(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Aud_GetMixVol()); }, "UWM_AUD_MIXVOL", false},
    {"bass", "bass", -14, 14, [](long v) { return Aud_SetBass(static_cast<int32_t>(v)); },
     [] { return static_cast<long>(Aud_GetBass()); }, "UMW_AUD_BASS", false},
    {"middle", "middle", -14, 14, [](long v) { return Aud_SetMid(static_cast<int32_t>(v)); },
     [] { return static_cast<long>(Aud_GetMid()); }, "UWM_AUD_MID", false},
    {"treble", "treble", -14, 14, [](long v) { return Aud_SetTreble(static_cast<int32_t>(v)); },
     [] { return static_cast<long>(Aud_GetTreble()); }, "UWM_AUD_TREBLE", false},
    {"balance", "balance, sent with the fader as last reported", -7, 7,
     [](long v) { return Aud_SetBalance(static_cast<int32_t>(v)); },
     [] { return static_cast<long>(Aud_GetBalance()); }, "UWM_AUD_BALANCE", false},
    {"fader", "fader, sent with the balance as last reported", -7, 7,
     [](long v) { return Aud_SetFader(static_cast<int32_t>(v)); },
     [] { return static_cast<long>(Aud_GetFader()); }, "UWM_AUD_FADER", false},
    {"loudness", "loudness switch", 0, 1,
     [](long v) { return Aud_SetLoud(static_cast<int32_t>(v)); },
     [] { return static_cast<long>(Aud_GetLoud()); }, "UWM_AUD_LOUD", true},
    {"mute", "audio mute", 0, 1, [](long v) { return Api_SetMuteState(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Api_GetMuteState()); }, "UWM_AUD_MUTE", true},
    {"mix", "mix channel on or off", 0, 1,
     [](long v) { return Aud_SetMixAct(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Aud_GetMixAct()); }, "UWM_AUD_MIXACT", true},
    {"loudc", "loudness centre frequency code", 0, 3,
     [](long v) { return Aud_SetLoudCFre(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Aud_GetLoudCFre()); }, "UWM_AUD_LOUDC", false},
    {"bassc", "bass centre frequency code", 0, 3,
     [](long v) { return Aud_SetBassCFre(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Aud_GetBassCFre()); }, "UMW_AUD_BASSC", false},
    {"middlec", "middle centre frequency code", 0, 3,
     [](long v) { return Aud_SetMiddleCFre(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Aud_GetMiddleCFre()); }, "UWM_AUD_MIDC", false},
    {"treblec", "treble centre frequency code", 0, 3,
     [](long v) { return Aud_SetTrebleCFre(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Aud_GetTrebleCFre()); }, "UWM_AUD_TREBLEC", false},
    {"bassq", "bass Q code", 0, 3, [](long v) { return Aud_SetBassQ(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Aud_GetBassQ()); }, "UMW_AUD_BASSQ", false},
    {"middleq", "middle Q code", 0, 3,
     [](long v) { return Aud_SetMiddleQ(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Aud_GetMiddleQ()); }, "UWM_AUD_MIDQ", false},
    {"contrast", "display contrast", 0, 60,
     [](long v) { return Vid_SetContrast(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Vid_getContrast()); }, "UWM_VID_CONTRAST", false},
    {"brightness", "display brightness", 0, 60,
     [](long v) { return Vid_SetBright(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Vid_GetBright()); }, "UWM_VID_BRIGHT", false},
    {"colour", "display colour", 0, 60,
     [](long v) { return Vid_SetColor(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Vid_GetColor()); }, "UWM_VID_COLOR", false},
    {"light", "display light mode", 0, 2,
     [](long v) { return Vid_SetLightMode(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Vid_GetLightMode()); }, "UWM_VID_LIGHTMODE", false},
    {"band", "tuner band: 0 FM low, 1 FM, 2 AM", 0, 2,
     [](long v) { return Radio_SetBand(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Radio_GetCurrentBand()); }, "UWM_RADIO_BAND", false},
    {"ta", "RDS traffic announcements", 0, 1,
     [](long v) { return Rds_SetTASwitch(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Rds_GetTAStatus()); }, "UWM_RADIO_TA_UPDATE", true},
    {"af", "RDS alternative frequencies", 0, 1,
     [](long v) { return Rds_SetAFMsg(static_cast<uint32_t>(v)); },
     [] { return static_cast<long>(Rds_GetAFStatus()); }, "UWM_RADIO_AF_UPDATE", true},
};

// Ignores letter case as the dispatcher does; otherwise "VOLUME" would reach RunLevel and then
// find no row. The pointer leads into the static table and stays valid.
const Level* Find(const std::string& name) {
  for (const auto& l : kLevels)
    if (strcasecmp(l.name, name.c_str()) == 0) return &l;
  return nullptr;
}

int RunLevel(Session& s, const Args& a) {
  const Level* l = Find(a[0]);
  if (!l) return Fail(a, "no such setting");
  // Used both for the direct print and as the report's format, so a switch reads "on" or "off" in
  // either case.
  auto show = [&](long v) {
    if (l->on_off) return std::string(v ? "on" : "off");
    return std::to_string(v);
  };
  // Reading needs no running link: it prints what the getter returns and sends nothing.
  if (a.size() == 1) {
    printf("%s %s\n", l->name, show(l->get()).c_str());
    return kExitOk;
  }
  if (a.size() != 2) return Usage(a);
  long v = 0;
  bool on = false;
  // A switch also takes numbers: "01" is not among the on/off words, falls through to ParseLong
  // with the range 0 to 1, and means on. A value such as "2" fails both and gets the message
  // below.
  if (l->on_off && ParseOnOff(a[1], &on)) {
    v = on ? 1 : 0;
  } else if (!ParseLong(a[1], l->lo, l->hi, &v)) {
    char buf[96];
    if (l->on_off)
      snprintf(buf, sizeof buf, "on or off expected, not '%s'", a[1].c_str());
    else
      snprintf(buf, sizeof buf, "%ld..%ld expected, not '%s'", l->lo, l->hi, a[1].c_str());
    // The result of Fail is dropped on purpose, because a bad argument should exit with the usage
    // code and not as a failed command.
    Fail(a, buf);
    return kExitUsage;
  }
  Report r;
  r.label = l->name;
  r.notification = l->notification;
  r.value = l->get;
  r.expected = v;
  // The copy of show still refers to l in this function. That holds because SetAndReport does its
  // waiting before it returns, so r is not used afterwards.
  r.format = show;
  return SetAndReport(
      s, a, [&] { return l->set(v); }, r);
}

// Backlight mode: contrast and brightness both to 30 (mode 0) or 10.
int RunBacklight(Session& s, const Args& a) {
  if (a.size() == 1) {
    printf("backlight %u (contrast %u, brightness %u)\n", Vid_GetBackLightMode(), Vid_getContrast(),
           Vid_GetBright());
    return kExitOk;
  }
  long mode = 0;
  if (a.size() != 2 || !ParseLong(a[1], 0, 255, &mode)) return Usage(a);
  // The level is not sent; it is what both reports are expected to carry. Mode 0 waits for 30, and
  // modes 1 to 255 wait for 10.
  const long level = mode == 0 ? 30 : 10;
  Report contrast;
  contrast.label = "contrast";
  contrast.notification = "UWM_VID_CONTRAST";
  contrast.value = [] { return static_cast<long>(Vid_getContrast()); };
  contrast.expected = level;
  // One send is answered by two reports, and contrast is awaited first. A brightness report that
  // came before it would be consumed by this wait, so the second wait relies on that order.
  int r = SetAndReport(
      s, a, [&] { return Vid_SetBackLightMode(static_cast<uint32_t>(mode)); }, contrast);
  if (r != kExitOk) return r;
  // The copy carries over the expected level and the default time-out; only the label,
  // notification and getter differ.
  Report bright = contrast;
  bright.label = "brightness";
  bright.notification = "UWM_VID_BRIGHT";
  bright.value = [] { return static_cast<long>(Vid_GetBright()); };
  // Waits without SetAndReport, since its drain could discard a brightness report that is already
  // queued, and a second send is not wanted.
  return AwaitReport(s, a, bright);
}

// The camera state is recorded by the driver at once; the MCU reports it
// only in its state snapshot.
int RunCamera(Session& s, const Args& a) {
  long v = 0;
  bool on = false;
  // The words are tried first, so "on" gives 1 and "off" 0; other text must be a number from 0 to
  // 255.
  if (a.size() == 2 && ParseOnOff(a[1], &on))
    v = on;
  else if (a.size() == 2 && !ParseLong(a[1], 0, 255, &v))
    return Usage(a);
  if (a.size() == 2) {
    // Only setting needs the link. With no argument the code goes straight to the print below,
    // even when the link is stopped.
    if (!NeedLink(s, a)) return kExitFailed;
    API_SetCAMState(static_cast<uint32_t>(v));
  } else if (a.size() != 1) {
    return Usage(a);
  }
  // Prints the getter's value after a set as well, rather than echoing the argument.
  printf("camera %u\n", API_GetCAMState());
  return kExitOk;
}

int RunChannel(Session& s, const Args& a) {
  long v = 0;
  // The argument is checked before the link, so a bad number shows the usage even while the link
  // is stopped.
  if (a.size() != 2 || !ParseLong(a[1], 0, 255, &v)) return Usage(a);
  if (!NeedLink(s, a)) return kExitFailed;
  API_SetAuidoChannel(static_cast<uint32_t>(v));
  // Says "requested" because no report is awaited that could confirm the change.
  printf("audio channel %ld requested\n", v);
  return kExitOk;
}

}  // namespace

void AddAudioCommands(std::vector<Command>* out) {
  // A command holds bare pointers to its texts, so the usage strings built here must live as long
  // as the command table; hence the static.
  static std::vector<std::string> usages;
  // Room for every row is taken up front. If the vector had to grow, the strings would move, and
  // pointers already given out by c_str could dangle. This counts on the function being run once,
  // as it is when the table is built.
  usages.reserve(sizeof kLevels / sizeof kLevels[0]);
  for (const auto& l : kLevels) {
    // Skipped here so that they can be listed with the radio commands; their rows still serve
    // RunLevel.
    if (!strcmp(l.name, "band") || !strcmp(l.name, "ta") || !strcmp(l.name, "af")) continue;
    char buf[48];
    if (l.on_off)
      snprintf(buf, sizeof buf, "[on|off]");
    else
      snprintf(buf, sizeof buf, "[%ld..%ld]", l.lo, l.hi);
    // Stored before its pointer is taken, since buf is reused for the next row. For bass the text
    // is "[-14..14]".
    usages.push_back(buf);
    out->push_back({l.name, usages.back().c_str(), l.help, RunLevel});
  }
  out->push_back({"backlight", "[MODE]",
                  "backlight mode: contrast and brightness 30 for mode 0, else 10", RunBacklight});
  out->push_back(
      {"camera", "[on|off|STATE]", "rear camera state (recorded by the driver)", RunCamera});
  out->push_back(
      {"channel", "N", "select the audio channel (nothing is reported back)", RunChannel});
}

// The radio commands reuse the level table for band, TA and AF.
int RunRadioLevel(Session& s, const Args& a) { return RunLevel(s, a); }

}  // namespace tavikctl

/* SPDX-License-Identifier: Apache-2.0 */
// The command set of tavikctl: the table, the parsing helpers shared by
// the command files, and the report-back wait of setter commands.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "session.h"

namespace tavikctl {

using Args = std::vector<std::string>;  // [0] is the command's name

struct Command {
  const char* name;
  const char* usage;  // arguments, "" for none
  const char* help;   // one line
  int (*run)(Session& s, const Args& a);
};

// Each command file adds its commands, in the order help lists them.
void AddAudioCommands(std::vector<Command>* out);
void AddRadioCommands(std::vector<Command>* out);
void AddSystemCommands(std::vector<Command>* out);
void AddLinkCommands(std::vector<Command>* out);
// The link's counters and the port's state, as "stats" prints them.
void PrintLinkStats();

const std::vector<Command>& AllCommands();
// Splits a line into words; "double quotes" keep spaces.
Args Split(const std::string& line);
// Runs one command line; returns its exit code. "quit" returns kExitQuit.
int RunCommand(Session& s, const std::string& line);
// The same for a command given as words already (a one-shot command's
// arguments): a word keeps its quotes, tabs and spaces.
int RunCommandWords(Session& s, const Args& words);
inline constexpr int kExitQuit = -1;
// The command reference, for --help and "help".
std::string CommandHelp();

// ---- helpers for the command files ----

// Prints "tavikctl: <cmd>: <why>" to standard error; returns kExitFailed.
int Fail(const Args& a, const std::string& why);
int Usage(const Args& a);  // names the usage; returns kExitUsage
// A decimal number ("010" is ten), or hexadecimal with "0x".
bool ParseLong(const std::string& text, long lo, long hi, long* v);
bool ParseOnOff(const std::string& text, bool* on);
// A time in seconds, 0 to kMaxSeconds (so that its milliseconds fit an int).
constexpr double kMaxSeconds = 1'000'000;
bool ParseSeconds(const std::string& text, double* seconds);
// A frequency on `band`: "100.0" or "100.0MHz" (MHz) on the FM bands, or a
// number in the band's own units (10 kHz on FM, kHz on AM).
bool ParseFrequency(const std::string& text, uint32_t band, uint32_t* f);

// What a setter waits for: a notification, then a getter's value.
struct Report {
  const char* label;                        // printed before the value
  const char* notification;                 // short name
  std::function<long()> value;              // the getter
  long expected = 0;                        // the value asked for
  long tolerance = 0;                       // a report within this of expected counts as the answer
  int timeout_ms = 0;                       // 0: the session's time-out
  std::function<std::string(long)> format;  // how the value is printed (default: the number)
};
// Sends with `send` (which returns the export's status: 0 = rejected), then
// waits for the report-back and prints "<label> <value>". A report of a
// different value is waited on a little longer for the asked one, then
// printed as it is. Exit code: 0, kExitFailed, kExitTimeout or kExitInterrupted.
int SetAndReport(Session& s, const Args& a, const std::function<int32_t()>& send, const Report& r);
// Waits for a report without sending (after a send done by the caller).
int AwaitReport(Session& s, const Args& a, const Report& r);
// The link must run for commands that send.
bool NeedLink(Session& s, const Args& a);
// The on/off and numbered settings of the audio file that belong to the
// radio's help section (band, ta, af).
int RunRadioLevel(Session& s, const Args& a);

}  // namespace tavikctl

// SPDX-License-Identifier: Apache-2.0
// Fuzz target: tavikctl's command lines, as a script or the prompt gives
// them. Each input line is split into words and run on a session whose link
// is stopped (so a command that would send stops at its check for the
// link, after its arguments were read); the first byte chooses whether the
// lines also go through --json's capture, and whether they are run again
// from their words as a one-shot command's arguments are. Every word also
// goes through the number, time, on/off and frequency readers, whose
// results must lie in the range asked for. Commands that wait for time to
// pass (watch, wait, sleep) and the link's start and stop are not run.
#include <strings.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "json_output.h"
#include "session.h"

namespace {

using tavikctl::Args;

tavikctl::Session& TheSession() {
  static tavikctl::Session* s = [] {
    // What the commands print is not looked at; libFuzzer's own output and
    // the sanitizers' reports still reach the real standard error.
    FILE* null = fopen("/dev/null", "w");
    if (null == nullptr) abort();
    stdout = null;
    stderr = null;
    auto* session = new tavikctl::Session;  // kept until the process ends
    std::string error;
    if (!session->Open(&error)) abort();
    session->timeout_ms = 0;
    return session;
  }();
  return *s;
}

bool Skipped(const Args& a) {
  if (a.empty()) return false;
  for (const char* name : {"watch", "wait", "sleep", "start", "stop"})
    if (strcasecmp(a[0].c_str(), name) == 0) return true;
  return false;
}

void CheckReaders(const std::string& w) {
  static const long kBounds[][2] = {{0, 100}, {-14, 14}, {0, 255}, {1, 18}, {0, 65535}};
  for (const auto& b : kBounds) {
    long v = b[0] - 1;
    if (tavikctl::ParseLong(w, b[0], b[1], &v) && (v < b[0] || v > b[1])) abort();
  }
  double seconds = -1;
  if (tavikctl::ParseSeconds(w, &seconds) &&
      !(seconds >= 0 && seconds <= tavikctl::kMaxSeconds && std::isfinite(seconds)))
    abort();
  bool on = false;
  (void)tavikctl::ParseOnOff(w, &on);
  for (uint32_t band = 0; band < 4; ++band) {
    uint32_t f = 0x7FFFFFFF;
    if (tavikctl::ParseFrequency(w, band, &f) && f > 65535) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tavikctl::Session& s = TheSession();
  const bool captured = data[0] & 1;
  const bool as_words = data[0] & 2;
  std::vector<std::string> lines(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back() += static_cast<char>(data[i]);
  }
  for (const std::string& line : lines) {
    const Args words = tavikctl::Split(line);
    for (const std::string& w : words) CheckReaders(w);
    if (Skipped(words)) continue;
    if (captured)
      (void)tavikctl::json::RunCaptured(words, [&] { return tavikctl::RunCommand(s, line); });
    else
      (void)tavikctl::RunCommand(s, line);
    if (as_words) (void)tavikctl::RunCommandWords(s, words);
  }
  return 0;
}

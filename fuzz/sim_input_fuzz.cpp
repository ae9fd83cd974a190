// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the simulator's text inputs. The first byte chooses which
// reader takes the rest:
//  0  a trace file for --replay: every line through the line reader, whose
//     unit lines must come back the same when the trace writer writes them
//     again, and the whole file through the replay's loader;
//  1  console lines, carried out on a running simulator;
//  2  option values: rates, the web panel's address, loopback host names.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "simulator.h"
#include "trace.h"
#include "trace_ring.h"
#include "web_server.h"
#include "wire.h"

namespace {

using tavik::sim::TraceRecord;

std::string g_replay_path;

void RemoveReplay() { unlink(g_replay_path.c_str()); }

const std::string& ReplayPath() {
  static const std::string path = [] {
    struct stat st;
    const bool shm =
        stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
    std::string templ = std::string(shm ? "/dev/shm" : "/tmp") + "/tavik-fuzz-replay-XXXXXX";
    const int fd = mkstemp(templ.data());
    if (fd < 0) abort();
    close(fd);
    g_replay_path = templ;
    atexit(RemoveReplay);
    return templ;
  }();
  return path;
}

std::vector<std::string> Lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back() += static_cast<char>(data[i]);
  }
  return lines;
}

void TraceFile(const uint8_t* data, size_t size) {
  for (const std::string& line : Lines(data, size)) {
    TraceRecord r;
    if (!tavik::sim::ParseTraceLine(line.c_str(), &r) || r.dir == tavik::sim::TraceDir::kNote)
      continue;
    if (r.n == 0 || r.n > tavik::sim::kMaxTraceBytes || r.time < 0) abort();
    // Written again, the line reads back as the same unit at the same time.
    tavik::sim::TraceRing ring;
    tavik::sim::TraceWriter writer;
    writer.Mirror(&ring);
    writer.Bytes(r.time, r.dir, r.bytes, r.n, r.words.c_str());
    bool seen = false;
    ring.Since(0, [&](const tavik::sim::TraceRing::Line& l) {
      TraceRecord again;
      // Lines longer than the ring keeps are cut, bytes included.
      if (strlen(l.text) == tavik::sim::TraceRing::kLineMax) return;
      if (!tavik::sim::ParseTraceLine(l.text, &again)) abort();
      if (again.time != r.time || again.dir != r.dir || again.n != r.n ||
          memcmp(again.bytes, r.bytes, r.n) != 0)
        abort();
      seen = true;
    });
    (void)seen;
  }
  FILE* f = fopen(ReplayPath().c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  if (fclose(f) != 0) abort();
  std::vector<tavik::sim::ReplayUnit> units;
  std::string error;
  if (tavik::sim::LoadReplay(ReplayPath(), &units, &error)) {
    if (units.empty() || units.front().time != 0) abort();
    for (const auto& u : units)
      if (u.time < 0 || u.bytes.size() < 2 || u.bytes[0] != tavik::sim::kStartByte) abort();
  } else if (error.empty()) {
    abort();
  }
}

tavik::sim::McuSimulator& Simulator() {
  static tavik::sim::McuSimulator* sim = [] {
    auto* s = new tavik::sim::McuSimulator;  // runs until the process ends
    tavik::sim::SimOptions o;
    o.boot = tavik::sim::BootTrigger::kManual;
    o.pacing = false;
    o.clock = 1'700'000'000;
    if (s->Start(o).empty()) abort();
    return s;
  }();
  return *sim;
}

void Console(const uint8_t* data, size_t size) {
  static FILE* out = fopen("/dev/null", "w");
  if (out == nullptr) abort();
  tavik::sim::McuSimulator& sim = Simulator();
  for (const std::string& line : Lines(data, size)) {
    (void)tavik::sim::RunConsoleCommand(sim, line, out);
    const tavik::sim::FaultOptions f = sim.Faults();
    if (!(f.bit_error_rate >= 0 && f.bit_error_rate <= 1) ||
        !(f.drop_rate >= 0 && f.drop_rate <= 1) ||
        !(f.bad_checksum_rate >= 0 && f.bad_checksum_rate <= 1) || f.late_ack_ms < 0)
      abort();
  }
}

void Options(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  double rate = -1;
  if (tavik::sim::ParseRate(text.c_str(), &rate) && !(rate >= 0 && rate <= 1)) abort();
  tavik::sim::WebAddress a;
  std::string why;
  if (tavik::sim::ParseWebAddress(text, &a, &why)) {
    if (a.host.empty() || a.port < 0 || a.port > 65535) abort();
  } else if (why.empty()) {
    abort();
  }
  (void)tavik::sim::IsLoopbackHost(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0:
      TraceFile(data + 1, size - 1);
      break;
    case 1:
      Console(data + 1, size - 1);
      break;
    default:
      Options(data + 1, size - 1);
      break;
  }
  return 0;
}

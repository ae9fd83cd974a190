// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the driver's wire trace fed with whatever the line carries.
// Bytes in both directions, in pieces the input chooses, with the units the
// driver gives up cut in between, go through the serial edge's tap with the
// driver's describer, into a text trace and a pcap trace at once. When both
// end, each file must hold every byte tapped, in order, per direction, and
// each text line must read back, as the simulator's replay reads it, as the
// unit's bytes (the words of any message, however hostile, stay inside the
// line).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/wire_trace.h"
#include "tavik_platform.h"
#include "trace.h"
#include "wire/trace_words.h"

namespace {

using tavik::platform::WireDir;

struct Files {
  std::string dir, text, pcap;
};

// Constructed before any input, so still there when the exit removes them.
Files g_files;

void RemoveFiles() {
  unlink(g_files.text.c_str());
  unlink(g_files.pcap.c_str());
  rmdir(g_files.dir.c_str());
}

const Files& F() {
  static const bool made = [] {
    struct stat st;
    const bool shm =
        stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
    std::string templ = std::string(shm ? "/dev/shm" : "/tmp") + "/tavik-fuzz-trace-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) abort();
    tavik::platform::SetWireDescriber(&tavik::wire::TraceDescriber());
    g_files = Files{templ, templ + "/wire.txt", templ + "/wire.pcap"};
    atexit(RemoveFiles);
    return true;
  }();
  (void)made;
  return g_files;
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) abort();
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Files& files = F();
  if (tavik_set_trace_file(files.text.c_str(), TAVIK_TRACE_TEXT) != 1) abort();
  if (tavik_set_trace_file(files.pcap.c_str(), TAVIK_TRACE_PCAP) != 1) abort();
  std::string tapped[2];
  // Each piece: a head byte (direction, a cut before it, its length), then
  // its bytes.
  for (size_t at = 0; at < size;) {
    const uint8_t head = data[at++];
    const WireDir dir = (head & 1) ? WireDir::kMcuToHost : WireDir::kHostToMcu;
    if (head & 2) tavik::platform::CutWireUnit(dir);
    size_t n = 1 + (head >> 2);
    if (n > size - at) n = size - at;
    tavik::platform::TapBytes(dir, data + at, n);
    tapped[static_cast<int>(dir)].append(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  // Ending a trace writes out what it holds, the units under way cut off.
  if (tavik_set_trace_file(nullptr, TAVIK_TRACE_TEXT) != 1) abort();
  if (tavik_set_trace_file(nullptr, TAVIK_TRACE_PCAP) != 1) abort();

  std::string text_seen[2];
  const std::string text = ReadFile(files.text);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) abort();  // every line ends
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line[0] == '#') continue;
    tavik::sim::TraceRecord r;
    if (!tavik::sim::ParseTraceLine(line.c_str(), &r)) abort();
    if (r.dir == tavik::sim::TraceDir::kNote) abort();  // nothing was dropped
    const int d = r.dir == tavik::sim::TraceDir::kMcuToHost ? 1 : 0;
    text_seen[d].append(reinterpret_cast<const char*>(r.bytes), r.n);
  }
  if (text_seen[0] != tapped[0] || text_seen[1] != tapped[1]) abort();

  std::string pcap_seen[2];
  const std::string pcap = ReadFile(files.pcap);
  if (pcap.size() < 24 || Le32(pcap, 0) != 0xA1B2C3D4u || Le32(pcap, 20) != 147) abort();
  for (size_t at = 24; at < pcap.size();) {
    if (pcap.size() - at < 16) abort();
    const uint32_t caplen = Le32(pcap, at + 8), len = Le32(pcap, at + 12);
    at += 16;
    if (caplen != len || caplen < 2 || caplen > pcap.size() - at) abort();
    const uint8_t dir = static_cast<uint8_t>(pcap[at]);
    if (dir > 1) abort();
    pcap_seen[dir].append(pcap, at + 1, caplen - 1);
    at += caplen;
  }
  if (pcap_seen[0] != tapped[0] || pcap_seen[1] != tapped[1]) abort();
  return 0;
}

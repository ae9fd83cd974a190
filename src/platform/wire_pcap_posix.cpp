// SPDX-License-Identifier: Apache-2.0
// The pcap side of the wire trace, written with libpcap: a "dead" handle of
// link type DLT_USER0 and its dump file, flushed after each portion the
// trace's writer takes, so that a capture can be read while the driver runs.
// Also how the trace's files are opened here.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>

#include "platform/wire_trace.h"

namespace tavik::platform {

struct PcapSink {
  pcap_t* handle = nullptr;
  pcap_dumper_t* dumper = nullptr;
};

// "e": closed on exec, so that the programs the process starts do not hold
// the trace open for writing.
std::FILE* OpenTraceFile(const char* path, bool) { return std::fopen(path, "we"); }

PcapSink* PcapOpen(const char* path) {
  pcap_t* handle = pcap_open_dead(DLT_USER0, 65535);
  if (handle == nullptr) return nullptr;
  // "-" is the standard output, as libpcap names it.
  const bool to_stdout = std::strcmp(path, "-") == 0;
  std::FILE* file = to_stdout ? nullptr : OpenTraceFile(path, true);
  pcap_dumper_t* dumper = to_stdout         ? pcap_dump_open(handle, path)
                          : file != nullptr ? pcap_dump_fopen(handle, file)
                                            : nullptr;
  if (dumper == nullptr) {
    if (file != nullptr) std::fclose(file);
    pcap_close(handle);
    return nullptr;
  }
  return new PcapSink{handle, dumper};
}

void PcapWrite(PcapSink* sink, WireDir dir, int64_t wall_us, const uint8_t* unit, size_t n) {
  uint8_t record[1 + 512];
  if (n > sizeof record - 1) n = sizeof record - 1;
  record[0] = static_cast<uint8_t>(dir);
  std::memcpy(record + 1, unit, n);
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(wall_us / 1'000'000);
  header.ts.tv_usec = static_cast<suseconds_t>(wall_us % 1'000'000);
  header.caplen = header.len = static_cast<bpf_u_int32>(n + 1);
  pcap_dump(reinterpret_cast<u_char*>(sink->dumper), &header, record);
}

void PcapFlush(PcapSink* sink) { pcap_dump_flush(sink->dumper); }

void PcapClose(PcapSink* sink) {
  if (sink == nullptr) return;
  pcap_dump_close(sink->dumper);
  pcap_close(sink->handle);
  delete sink;
}

}  // namespace tavik::platform

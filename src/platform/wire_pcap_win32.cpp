// SPDX-License-Identifier: Apache-2.0
// The pcap side of the wire trace on Windows, written by hand: the cross
// build has no libpcap, and the classic pcap file is small and fixed (a
// 24-byte file header, then a 16-byte header before each record, in the
// writer's byte order, which the magic number tells readers). Link type
// DLT_USER0, microsecond stamps, flushed after each portion the trace's
// writer takes, as libpcap's dump file is on the other backends.
#include <cstdio>
#include <cstring>

#include "platform/wire_trace.h"

namespace tavik::platform {

namespace {

constexpr uint32_t kMagicMicroseconds = 0xA1B2C3D4;
constexpr uint32_t kLinkTypeUser0 = 147;  // DLT_USER0
constexpr uint32_t kSnapLength = 65535;
constexpr size_t kMaxRecord = 1 + 512;  // the direction byte and the unit, as elsewhere

void Put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, sizeof v); }
void Put16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, sizeof v); }

}  // namespace

struct PcapSink {
  FILE* file = nullptr;
};

std::FILE* OpenTraceFile(const char* path, bool binary) {
  return std::fopen(path, binary ? "wb" : "w");
}

PcapSink* PcapOpen(const char* path) {
  FILE* file = OpenTraceFile(path, true);
  if (file == nullptr) return nullptr;
  uint8_t header[24] = {};
  Put32(header, kMagicMicroseconds);
  Put16(header + 4, 2);  // version 2.4
  Put16(header + 6, 4);
  // thiszone and sigfigs stay 0: stamps are UTC.
  Put32(header + 16, kSnapLength);
  Put32(header + 20, kLinkTypeUser0);
  if (std::fwrite(header, 1, sizeof header, file) != sizeof header || std::fflush(file) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return new PcapSink{file};
}

void PcapWrite(PcapSink* sink, WireDir dir, int64_t wall_us, const uint8_t* unit, size_t n) {
  if (n > kMaxRecord - 1) n = kMaxRecord - 1;
  uint8_t record[16 + kMaxRecord];
  Put32(record, static_cast<uint32_t>(wall_us / 1'000'000));
  Put32(record + 4, static_cast<uint32_t>(wall_us % 1'000'000));
  Put32(record + 8, static_cast<uint32_t>(n + 1));   // captured
  Put32(record + 12, static_cast<uint32_t>(n + 1));  // on the line
  record[16] = static_cast<uint8_t>(dir);
  std::memcpy(record + 17, unit, n);
  std::fwrite(record, 1, 17 + n, sink->file);
}

void PcapFlush(PcapSink* sink) { std::fflush(sink->file); }

void PcapClose(PcapSink* sink) {
  if (sink == nullptr) return;
  std::fclose(sink->file);
  delete sink;
}

}  // namespace tavik::platform

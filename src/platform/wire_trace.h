/* SPDX-License-Identifier: Apache-2.0 */
// The wire trace of the serial line: a tap at the serial edge that records
// every byte both ways, timestamped, one line per unit (a frame, an
// acknowledgement, a loose byte) in the simulator's trace format, and/or one
// pcap record per unit. The platform knows no messages: the driver registers
// a describer that cuts the byte stream into units and puts them in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/export.h"

namespace tavik::platform {

enum class WireDir : uint8_t { kHostToMcu = 0, kMcuToHost = 1 };

struct WireDescriber {
  // The length of the unit that starts at bytes[0], given the n bytes seen
  // so far (n >= 1); 0 while more bytes are needed.
  size_t (*unit_length)(const uint8_t* bytes, size_t n);
  // The words of one unit (always terminated, cut to out_n).
  void (*describe)(WireDir dir, const uint8_t* unit, size_t n, char* out, size_t out_n);
};

// The describer the tap uses from now on; null: every read or write is one
// unit, without words.
TAVIK_PLATFORM_EXPORT void SetWireDescriber(const WireDescriber* describer);

// True while a trace is being written (one relaxed load: the serial edge
// asks before each tap).
TAVIK_PLATFORM_EXPORT bool WireTraceOn();

// The bytes that went out (written by the driver) or came in (read by it).
// Formats into a fixed ring (no system call, no allocation); the trace's
// own thread writes the files.
TAVIK_PLATFORM_EXPORT void TapBytes(WireDir dir, const uint8_t* bytes, size_t n);

// The driver gave up the unit under way in `dir`: the receiver dropped a
// frame left half-way, or the line took only part of a write and the rest
// is lost. What the trace holds of it is written out as cut off, and the
// next byte starts a unit of its own. Only this cuts a unit short, however
// long its bytes are apart: the trace then cuts where the driver does, and
// a frame the driver accepted after a pause is one unit in it too. Nothing
// while no trace is on.
TAVIK_PLATFORM_EXPORT void CutWireUnit(WireDir dir);

// At the driver's start: TAVIK_TRACE=FILE (a pcap file when it ends in
// ".pcap") starts a trace unless one is being written already.
TAVIK_PLATFORM_EXPORT void StartWireTraceFromEnvironment();

// The pcap side of a backend (wire_pcap_*.cpp): one record per unit on the
// link type DLT_USER0, the first byte the direction (0 host to MCU, 1 MCU to
// host), stamped with the wall-clock time of its first byte. Open gives null
// when the file cannot be written.
struct PcapSink;
PcapSink* PcapOpen(const char* path);
// Opens a trace file for writing anew (text, or binary for a capture), not
// inherited by the programs the process starts where the system has that;
// null on failure.
std::FILE* OpenTraceFile(const char* path, bool binary);
void PcapWrite(PcapSink* sink, WireDir dir, int64_t wall_us, const uint8_t* unit, size_t n);
void PcapFlush(PcapSink* sink);
void PcapClose(PcapSink* sink);

}  // namespace tavik::platform

// SPDX-License-Identifier: Apache-2.0
// The Win32 backend has no pcap writer (no libpcap in the cross build): a
// pcap trace is refused, the text trace works as everywhere.
#include "platform/wire_trace.h"

namespace tavik::platform {

struct PcapSink {};

PcapSink* PcapOpen(const char*) { return nullptr; }
void PcapWrite(PcapSink*, WireDir, int64_t, const uint8_t*, size_t) {}
void PcapFlush(PcapSink*) {}
void PcapClose(PcapSink*) {}

}  // namespace tavik::platform

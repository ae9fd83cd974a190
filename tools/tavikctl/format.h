/* SPDX-License-Identifier: Apache-2.0 */
// Formatting helpers of tavikctl: the driver's UTF-16 texts, frequencies,
// clocks and byte dumps as plain text.
#pragma once

#include <cstdint>
#include <string>

#include "tavik.h"

namespace tavikctl {

// UTF-16 (NUL-terminated) to UTF-8; characters below 0x20 become '.'.
std::string Utf8(const tavik_char16* text);
// A frequency in the units of `band`: "100.00 MHz" on bands 0 and 1, "999 kHz" on band 2.
std::string Frequency(uint32_t frequency, uint32_t band);
// The current frequency on the current band.
std::string CurrentFrequency();
// Seconds since 1970 as "2026-12-22 16:50:00 UTC".
std::string UtcTime(uint32_t seconds);
// "0x1F 0x00 ..." style hex of `n` bytes, 16 a line with an offset.
std::string HexDump(const uint8_t* bytes, size_t n);
// Printable bytes as characters, others as '.'.
std::string Printable(const uint8_t* bytes, size_t n);
// The band's name: "FM1", "FM", "AM".
const char* BandName(uint32_t band);

}  // namespace tavikctl

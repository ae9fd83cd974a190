// SPDX-License-Identifier: Apache-2.0
// Formatting helpers of tavikctl.
#include "format.h"

#include <cstdio>
#include <ctime>

namespace tavikctl {

// Turns driver values into plain text for the commands' output. The functions keep no state and
// most depend only on their arguments; CurrentFrequency is the one that asks the driver. HexDump
// builds its right-hand column with Printable. Text conversion treats a null pointer as an empty
// string and otherwise relies on the terminating zero.
std::string Utf8(const tavik_char16* text) {
  std::string out;
  if (!text) return out;
  for (const tavik_char16* p = text; *p; ++p) {
    uint32_t c = static_cast<uint32_t>(*p);
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. Looking at p[1] stays inside the text because *p is not the terminator. An unpaired
    // surrogate is encoded on its own as three bytes.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
    }
    if (c < 0x20 || c == 0x7F) {
      out += '.';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two-byte form: U+00E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Frequency(uint32_t frequency, uint32_t band) {
  char buf[32];
  if (band == 2)
    snprintf(buf, sizeof buf, "%u kHz", frequency);
  else
    snprintf(buf, sizeof buf, "%u.%02u MHz", frequency / 100, frequency % 100);
  return buf;
}

std::string CurrentFrequency() { return Frequency(Radio_GetCurrentFreq(), Radio_GetCurrentBand()); }

std::string UtcTime(uint32_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return buf;
}

std::string HexDump(const uint8_t* bytes, size_t n) {
  std::string out;
  char buf[32];
  for (size_t i = 0; i < n; i += 16) {
    snprintf(buf, sizeof buf, "  %02zu:", i);
    out += buf;
    for (size_t k = i; k < i + 16 && k < n; ++k) {
      snprintf(buf, sizeof buf, " %02X", bytes[k]);
      out += buf;
    }
    // The last row may be short: with n = 20 it covers 4 bytes. Its hex part is not padded, so its
    // characters start further left.
    out += "  " + Printable(bytes + i, n - i < 16 ? n - i : 16) + "\n";
  }
  return out;
}

std::string Printable(const uint8_t* bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
  return out;
}

const char* BandName(uint32_t band) {
  switch (band) {
    case 0:
      return "FM low (65-74 MHz)";
    case 1:
      return "FM (87.5-108 MHz)";
    case 2:
      return "AM (522-1620 kHz)";
    default:
      return "unknown band";
  }
}

}  // namespace tavikctl

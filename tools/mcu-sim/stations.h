/* SPDX-License-Identifier: Apache-2.0 */
// The built-in table of receivable stations per band, with their RDS data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik::sim {

// Band limits and channel step, in the band's units (10 kHz on bands 0 and
// 1, kHz on band 2).
struct BandInfo {
  uint16_t min, max, step;
};
inline constexpr size_t kBandCount = 3;
const BandInfo& Band(uint8_t band);

struct Station {
  uint8_t band;
  uint16_t freq;
  uint8_t level;         // field strength reading, 0..63
  bool rds;              // false: no PS, text, PTY, AF or clock
  const char* ps;        // 8 characters
  uint8_t pty;           // programme type code
  bool tp;               // traffic programme
  const char* texts[3];  // radio texts, sent in turn; unused entries are null
  uint16_t af[4];        // alternative frequencies (band 1 units); 0 ends the list
};

// The station on `freq` of `band`, or null.
const Station* FindStation(uint8_t band, uint16_t freq);
// All stations, for searches and listings.
const Station* Stations(size_t* count);

// RDS AF code of an FM frequency in 10 kHz units: 1 is 87.6 MHz, 204 is 107.9 MHz.
inline uint8_t AfCode(uint16_t freq) { return static_cast<uint8_t>((freq - 8750) / 10); }

}  // namespace tavik::sim

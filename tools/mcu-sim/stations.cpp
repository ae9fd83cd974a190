// SPDX-License-Identifier: Apache-2.0
// The built-in station table: a few FM stations with RDS, a few without,
// and AM stations (no RDS on AM).
#include "stations.h"

namespace tavik::sim {

namespace {

constexpr BandInfo kBands[kBandCount] = {
    {6500, 7400, 3},    // band 0: 65.00..74.00 MHz, 30 kHz channels
    {8750, 10800, 10},  // band 1: 87.50..108.00 MHz, 100 kHz channels
    {522, 1620, 9},     // band 2: 522..1620 kHz, 9 kHz channels
};

constexpr Station kStations[] = {
    {0, 6620, 38, false, nullptr, 0, false, {}, {}},
    {0, 7007, 30, false, nullptr, 0, false, {}, {}},
    {1,
     8810,
     42,
     true,
     "SIM POP ",
     10,
     false,
     {"Pop hits around the clock", "SIM POP - the best mix", nullptr},
     {9380, 0}},
    {1,
     9150,
     36,
     true,
     "CLASSIC ",
     14,
     false,
     {"Now: Symphony No. 5 in C minor", nullptr, nullptr},
     {0}},
    {1, 9600, 30, false, nullptr, 0, false, {}, {}},
    {1,
     10000,
     50,
     true,
     "TAVIK FM",
     10,
     true,
     {"Tavik FM on 100.0 - music and traffic", "Now playing: Test Tone in A",
      "Traffic news every half hour"},
     {9470, 10320, 10560, 0}},
    {1,
     10420,
     45,
     true,
     "NEWS 24 ",
     1,
     true,
     {"News, weather and sport", "Headlines on the hour", nullptr},
     {8970, 0}},
    {1, 10680, 40, true, "ROCK 106", 11, false, {"Rock without a break", nullptr, nullptr}, {0}},
    {2, 531, 40, false, nullptr, 0, false, {}, {}},
    {2, 999, 35, false, nullptr, 0, false, {}, {}},
    {2, 1494, 28, false, nullptr, 0, false, {}, {}},
};

}  // namespace

const BandInfo& Band(uint8_t band) { return kBands[band < kBandCount ? band : 1]; }

const Station* FindStation(uint8_t band, uint16_t freq) {
  for (const auto& s : kStations)
    if (s.band == band && s.freq == freq) return &s;
  return nullptr;
}

const Station* Stations(size_t* count) {
  *count = sizeof(kStations) / sizeof(kStations[0]);
  return kStations;
}

}  // namespace tavik::sim

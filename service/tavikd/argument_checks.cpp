// SPDX-License-Identifier: Apache-2.0
// The documented ranges of the setters that reject arguments.
#include "argument_checks.h"

namespace tavikd {

// Decides, without keeping state, whether a setter's argument lies outside its accepted range,
// mostly after cutting it to its low byte: a volume of 300 is tested as 44 and passes.
bool VolumeRejected(uint32_t volume) { return LowByte(volume) > 100; }
// 242 is the byte 0xF2, which reads as -14 and is accepted.
bool ToneRejected(int32_t level) { return SignedByte(level) < -14 || SignedByte(level) > 14; }
bool BalanceRejected(int32_t level) { return SignedByte(level) < -7 || SignedByte(level) > 7; }
bool LoudnessRejected(int32_t loudness) { return SignedByte(loudness) > 1; }
bool CodeRejected(uint32_t code) { return LowByte(code) > 3; }
bool DisplayLevelRejected(uint32_t level) { return LowByte(level) > 60; }
bool BandRejected(uint32_t band) { return LowByte(band) > 2; }

// The band is compared whole, not by its low byte, so 256 takes the default branch.
bool FrequencyRejected(uint32_t band, uint32_t frequency) {
  switch (band) {
    case 0:
      return frequency < 6500 || frequency > 7400;
    case 1:
      return frequency < 8750 || frequency > 10800;
    case 2:
      return frequency < 522 || frequency > 1620;
    default:
      return false;
  }
}

bool SearchLevelRejected(int32_t level) { return level > 1; }
bool PresetRejected(uint32_t n) { return LowByte(n) < 1 || LowByte(n) > 18; }

}  // namespace tavikd

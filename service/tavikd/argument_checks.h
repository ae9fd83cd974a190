/* SPDX-License-Identifier: Apache-2.0 */
// The arguments the driver's setters reject, as tavik.h documents them.
//
// A setter returns 0 both when it rejects its argument and when the send
// queue was full; only the first is the caller's fault. The service tells
// them apart with these checks: a 0 for an argument outside the documented
// range is org.freedesktop.DBus.Error.InvalidArgs, any other result goes
// back to the caller as the method's result.
#pragma once

#include <cstdint>

namespace tavikd {

// 8-bit arguments are used through their low byte (signed ones as the
// two's-complement byte).
inline uint32_t LowByte(uint32_t v) { return v & 0xFFu; }
inline int32_t SignedByte(int32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }

bool VolumeRejected(uint32_t volume);       // Aud_SetVolume, Aud_SetMixVol: 0..100
bool ToneRejected(int32_t level);           // bass, middle, treble: -14..14
bool BalanceRejected(int32_t level);        // balance, fader: -7..7
bool LoudnessRejected(int32_t loudness);    // above 1
bool CodeRejected(uint32_t code);           // centre frequencies and Q codes: 0..3
bool DisplayLevelRejected(uint32_t level);  // contrast, brightness, colour: 0..60
bool BandRejected(uint32_t band);           // above 2
// Outside the range of `band` (0..2); no frequency is rejected on another band.
bool FrequencyRejected(uint32_t band, uint32_t frequency);
bool SearchLevelRejected(int32_t level);  // above 1, a signed 32-bit comparison
bool PresetRejected(uint32_t n);          // outside 1..18

}  // namespace tavikd

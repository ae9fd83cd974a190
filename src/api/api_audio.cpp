// SPDX-License-Identifier: Apache-2.0
// The audio exports: volume, tone controls, loudness, balance and fader, the
// centre frequencies and Q factors, the mix channel and the audio-setting
// table.
#include <cstdint>

#include "api/api_helpers.h"
#include "protocol/outbound.h"
#include "state/system_state.h"
#include "tavik.h"

namespace tavik {
namespace {

// Turns the C audio exports into settings messages and answers the getters from the shared
// SystemState. A setter narrows its argument to a byte, checks the range, queues a message and
// returns 1, or 0 if the value or the queue refused it. Most setters leave the store untouched, so
// a getter called straight afterwards may still give the old value; only the mix switch and the
// setting table are recorded at once. Getters send nothing.
SystemState& Sys() { return SystemState::Instance(); }

// The audio processor's sub-commands of settings command 1.
enum AudioSub : uint32_t {
  // These numbers go into the message, so they must not be renumbered to close the gap at 4 and 5.
  kSubVolume = 0,
  kSubBass = 1,
  kSubTreble = 2,
  kSubMiddle = 3,
  kSubLoudness = 6,
  kSubMixActive = 7,
  kSubMixVolume = 8,
  kSubLoudnessCentre = 9,
  kSubBassCentre = 10,
  kSubMiddleCentre = 11,
  kSubTrebleCentre = 12,
  kSubBassQ = 13,
  kSubMiddleQ = 14,
};

constexpr uint32_t kCommandAudio = 1;
// Unlike command 1 this one has no sub-command: its two fields carry the balance and the fader.
constexpr uint32_t kCommandBalanceFader = 2;
// Here the table index takes the place of the sub-command.
constexpr uint32_t kCommandAudioTable = 7;

// An argument read as a two's-complement byte (Low8 reads it unsigned).
int32_t Signed8(int32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }
// For bytes from the store: 0xFA becomes -6, where a plain widening would give 250.
int32_t SignedByte(uint8_t b) { return static_cast<int8_t>(b); }

// Send setting (0x80, 1, sub, v) when v lies within the bounds; 1 when sent,
// 0 when rejected.
int32_t SendAudioUnsigned(uint32_t arg, uint32_t hi, uint32_t sub) {
  // The check sees only the low byte: 101 is refused against a limit of 100, but 300 is 0x12C,
  // becomes 44 and is sent.
  const uint32_t v = Low8(arg);
  if (v > hi) return 0;
  return Status(SendSetting(kGroupSettings, kCommandAudio, sub, v));
}

// Both bounds are inclusive and apply after the byte is read as signed: with -14..14, 250 becomes
// -6 and passes, while 15 returns 0 and nothing is sent.
int32_t SendAudioSigned(int32_t arg, int32_t lo, int32_t hi, uint32_t sub) {
  const int32_t v = Signed8(arg);
  if (v < lo || v > hi) return 0;
  // The cast keeps the two's-complement bits, so -6 has 0xFA as its low byte, the form that
  // SignedByte reads back.
  return Status(SendSetting(kGroupSettings, kCommandAudio, sub, static_cast<uint32_t>(v)));
}

// Balance and fader travel together; the value not being set is sent as the
// store holds it now.
int32_t SendBalanceFader(int32_t balance, int32_t fader) {
  return Status(SendSetting(kGroupSettings, kCommandBalanceFader, static_cast<uint32_t>(balance),
                            static_cast<uint32_t>(fader)));
}

// Used with both signs, so the tone range is symmetric around 0.
constexpr int32_t kToneLimit = 14;
constexpr int32_t kBalanceLimit = 7;
constexpr uint32_t kLevelMax = 100;
// The highest code for the centre frequencies and Q factors alike, which makes four codes, 0..3.
constexpr uint32_t kCodeMax = 3;

}  // namespace
}  // namespace tavik

using tavik::Sys;

extern "C" {

TAVIK_API int32_t Aud_SetVolume(uint32_t volume) {
  return tavik::SendAudioUnsigned(volume, tavik::kLevelMax, tavik::kSubVolume);
}

TAVIK_API uint32_t Aud_GetVolume(void) { return Sys().GetValue(tavik::Volume) & 0xFF; }

TAVIK_API int32_t Aud_SetBass(int32_t bass) {
  return tavik::SendAudioSigned(bass, -tavik::kToneLimit, tavik::kToneLimit, tavik::kSubBass);
}

TAVIK_API int32_t Aud_GetBass(void) { return tavik::SignedByte(Sys().GetByte(tavik::Bass)); }

TAVIK_API int32_t Aud_SetTreble(int32_t treble) {
  return tavik::SendAudioSigned(treble, -tavik::kToneLimit, tavik::kToneLimit, tavik::kSubTreble);
}

TAVIK_API int32_t Aud_GetTreble(void) { return tavik::SignedByte(Sys().GetByte(tavik::Treble)); }

TAVIK_API int32_t Aud_SetMid(int32_t middle) {
  return tavik::SendAudioSigned(middle, -tavik::kToneLimit, tavik::kToneLimit, tavik::kSubMiddle);
}

TAVIK_API int32_t Aud_GetMid(void) { return tavik::SignedByte(Sys().GetByte(tavik::Middle)); }

TAVIK_API int32_t Aud_SetBalance(int32_t balance) {
  const int32_t b = tavik::Signed8(balance);
  if (b < -tavik::kBalanceLimit || b > tavik::kBalanceLimit) return 0;
  // With a stored fader of -2, setting the balance to 3 sends the pair (3, -2), so the fader keeps
  // its place. The order of the arguments is fixed: balance first.
  return tavik::SendBalanceFader(b, tavik::SignedByte(Sys().GetByte(tavik::Fader)));
}

TAVIK_API int32_t Aud_GetBalance(void) { return tavik::SignedByte(Sys().GetByte(tavik::Balance)); }

TAVIK_API int32_t Aud_SetFader(int32_t fader) {
  const int32_t f = tavik::Signed8(fader);
  if (f < -tavik::kBalanceLimit || f > tavik::kBalanceLimit) return 0;
  // The mirror of Aud_SetBalance: here the balance is filled in from the store and the new fader
  // goes second.
  return tavik::SendBalanceFader(tavik::SignedByte(Sys().GetByte(tavik::Balance)), f);
}

TAVIK_API int32_t Aud_GetFader(void) { return tavik::SignedByte(Sys().GetByte(tavik::Fader)); }

TAVIK_API int32_t Aud_SetLoud(int32_t loudness) {
  // At most 1; negative values pass and travel as their byte.
  return tavik::SendAudioSigned(loudness, INT32_MIN, 1, tavik::kSubLoudness);
}

// Read from a flag, unlike the levels, so this getter is unsigned although the setter takes a
// signed value.
TAVIK_API uint32_t Aud_GetLoud(void) { return Sys().GetFlag(tavik::Loudness); }

TAVIK_API int32_t Aud_SetMixVol(uint32_t volume) {
  // A mix volume above 100 is refused with 0 like every other rejected
  // level: a caller must not take a value that was never sent as accepted.
  return tavik::SendAudioUnsigned(volume, tavik::kLevelMax, tavik::kSubMixVolume);
}

TAVIK_API uint32_t Aud_GetMixVol(void) { return Sys().GetValue(tavik::MixVolume) & 0xFF; }

TAVIK_API int32_t Aud_SetLoudCFre(uint32_t code) {
  return tavik::SendAudioUnsigned(code, tavik::kCodeMax, tavik::kSubLoudnessCentre);
}

TAVIK_API uint32_t Aud_GetLoudCFre(void) { return Sys().GetValue(tavik::LoudnessCentre) & 0xFF; }

TAVIK_API int32_t Aud_SetBassCFre(uint32_t code) {
  return tavik::SendAudioUnsigned(code, tavik::kCodeMax, tavik::kSubBassCentre);
}

TAVIK_API uint32_t Aud_GetBassCFre(void) { return Sys().GetValue(tavik::BassCentre) & 0xFF; }

TAVIK_API int32_t Aud_SetMiddleCFre(uint32_t code) {
  return tavik::SendAudioUnsigned(code, tavik::kCodeMax, tavik::kSubMiddleCentre);
}

TAVIK_API uint32_t Aud_GetMiddleCFre(void) { return Sys().GetValue(tavik::MiddleCentre) & 0xFF; }

TAVIK_API int32_t Aud_SetTrebleCFre(uint32_t code) {
  return tavik::SendAudioUnsigned(code, tavik::kCodeMax, tavik::kSubTrebleCentre);
}

TAVIK_API uint32_t Aud_GetTrebleCFre(void) { return Sys().GetValue(tavik::TrebleCentre) & 0xFF; }

TAVIK_API int32_t Aud_SetBassQ(uint32_t code) {
  return tavik::SendAudioUnsigned(code, tavik::kCodeMax, tavik::kSubBassQ);
}

TAVIK_API uint32_t Aud_GetBassQ(void) { return Sys().GetValue(tavik::BassQ) & 0xFF; }

TAVIK_API int32_t Aud_SetMiddleQ(uint32_t code) {
  return tavik::SendAudioUnsigned(code, tavik::kCodeMax, tavik::kSubMiddleQ);
}

TAVIK_API uint32_t Aud_GetMiddleQ(void) { return Sys().GetValue(tavik::MiddleQ) & 0xFF; }

TAVIK_API int32_t Aud_SetMixAct(uint32_t active) {
  // The result is held back so that the store can be updated before returning. Any value is
  // accepted; there is no range check.
  const tavik::Sent sent =
      tavik::SendSetting(tavik::kGroupSettings, tavik::kCommandAudio, tavik::kSubMixActive, active);
  // Recorded from the whole argument, not only the byte that is sent.
  Sys().SetFlag(active != 0 ? 1 : 0, tavik::MixActive);
  return tavik::Status(sent);
}

TAVIK_API uint32_t Aud_GetMixAct(void) { return Sys().GetFlag(tavik::MixActive); }

TAVIK_API int32_t Audi_SetSetting(uint32_t index, uint32_t value) {
  // The same narrowed index serves the message and the store: 261 becomes 5 in both. An index
  // above 17 is still sent.
  const uint32_t i = tavik::Low8(index);
  const tavik::Sent sent =
      tavik::SendSetting(tavik::kGroupSettings, tavik::kCommandAudioTable, i, value);
  // The table holds entries 0..17; SystemState ignores the indexes above.
  Sys().SetAudioSetting(i, tavik::Low8(value));
  return tavik::Status(sent);
}

TAVIK_API uint32_t Audi_GetSetting(uint32_t index) {
  // Narrows the index just as the setter does, so both reach the same entry for the same argument.
  return Sys().GetAudioSetting(tavik::Low8(index));
}

}  // extern "C"

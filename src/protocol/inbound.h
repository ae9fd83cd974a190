/* SPDX-License-Identifier: Apache-2.0 */
// Shared pieces of the inbound decoders: the message ids, the frame's
// payload view, the byte-to-text conversion, the search-status memory and
// the decoders that DispatchFrame chooses from.
#pragma once

#include <cstdint>

#include "protocol/dispatch.h"
#include "state/wide_text.h"

namespace tavik {

// Inbound message ids.
inline constexpr uint8_t kMsgStateSnapshot = 0;
inline constexpr uint8_t kMsgInitEnd = 1;
inline constexpr uint8_t kMsgItemUpdate = 2;
inline constexpr uint8_t kMsgKeyEvent = 3;
inline constexpr uint8_t kMsgPowerEvent = 4;
inline constexpr uint8_t kMsgInitStep = 6;
inline constexpr uint8_t kMsgAudioSettingTable = 7;
inline constexpr uint8_t kMsgEepromPage = 8;
inline constexpr uint8_t kMsgUsbState = 9;

inline constexpr uint8_t kInboundGroupRadio = 0x00;
inline constexpr uint8_t kInboundGroupSystem = 0xF0;

// n bytes become n wide characters with the same code values (0..255); a
// zero byte is kept like any other.
WideText BytesToText(const uint8_t* bytes, uint32_t count);

// The radio search status reported by the previous radio item 1; 0 at load.
// Used by the receiver thread alone.
extern uint8_t g_last_search_state;

// The payload of a complete frame (L, id, group, P[0] ...): P(k) and how many
// payload bytes the frame really carries. Decoders check Has(n) before they
// read, so a short frame never reads bytes left over from an earlier frame.
class Payload {
 public:
  explicit Payload(const uint8_t* frame) : m_frame(frame) {}
  int Size() const { return m_frame[0] >= 2 ? m_frame[0] - 2 : 0; }
  bool Has(int n) const { return Size() >= n; }
  uint8_t operator[](int k) const { return m_frame[3 + k]; }
  const uint8_t* At(int k) const { return m_frame + 3 + k; }
  // Item updates send two-byte values high byte first.
  uint32_t WordHighFirst(int k) const { return (*this)[k] * 256u + (*this)[k + 1]; }
  // The radio snapshot sends them low byte first.
  uint32_t WordLowFirst(int k) const { return (*this)[k] + (*this)[k + 1] * 256u; }
  uint32_t Flag(int k) const { return (*this)[k] != 0 ? 1 : 0; }

 private:
  const uint8_t* m_frame;
};

// The decoders, each given the whole frame (see DispatchFrame).
void DecodeRadioSnapshot(const uint8_t* frame, const Stores& stores);
void DecodeRadioItem(const uint8_t* frame, const Stores& stores);
void DecodePowerEvent(const uint8_t* frame, const Stores& stores);
void DecodeSystemSnapshot(const uint8_t* frame, const Stores& stores);
void DecodeSystemItem(const uint8_t* frame, const Stores& stores);
void DecodeKeyEvent(const uint8_t* frame, const Stores& stores);
void DecodeAudioSettingTable(const uint8_t* frame, const Stores& stores);
void DecodeEepromPage(const uint8_t* frame, const Stores& stores);
void DecodeEndOfInit(const uint8_t* frame, const Stores& stores);
void DecodeUsbState(const uint8_t* frame, const Stores& stores);

}  // namespace tavik

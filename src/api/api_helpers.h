/* SPDX-License-Identifier: Apache-2.0 */
// Small pieces shared by the export files: an argument read as its low 8
// bits, a setter's status from what became of its message, and a store's
// text slot copied into an export's fixed buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sync.h"
#include "protocol/outbound.h"

namespace tavik {

// An argument read as its low 8 bits.
inline uint32_t Low8(uint32_t v) { return v & 0xFF; }

// A setter's status once its message went to the builders: 0 when the
// sender's queue had no room and refused it; otherwise 1 (the message was
// queued, or dropped because the link is not started). The message of an
// earlier call is never pushed out, and nothing waits for room.
inline int32_t Status(Sent sent) { return sent == Sent::kQueueFull ? 0 : 1; }
// The status of a setter that sends two messages: 0 when either was refused.
inline int32_t Status(Sent first, Sent second) { return Status(first) & Status(second); }

// Each text export owns one buffer with a fixed address; a call copies the
// slot's current text into it under the store's lock, so two callers never
// write the buffer at the same time.
template <class Store, class Slot, size_t N>
const char16_t* CopyTextSlot(Store& store, char16_t (&buffer)[N], Slot slot) {
  platform::CriticalSectionGuard guard(Store::Lock());
  store.GetText(slot).CopyTo(buffer, N);
  return buffer;
}

}  // namespace tavik

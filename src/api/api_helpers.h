// Small pieces shared by the export files: an argument read as its low 8
// bits, and a store's text slot copied into an export's fixed buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

namespace tavik {

// An argument read as its low 8 bits.
inline uint32_t Low8(uint32_t v) { return v & 0xFF; }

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

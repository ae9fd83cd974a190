// The design shared by the three state stores: values in indexed slots of
// four kinds (byte, flag, 32-bit number, wide text), each access under the
// store's own lock. A store supplies its slot table; the lock, the selection
// by index and the copy in or out live here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/sync.h"
#include "state/wide_text.h"

namespace tavik {

enum class SlotKind : uint8_t { kNone, kByte, kFlag, kNumber, kText };

// One row of a store's slot table: the index, its kind, and where the value
// lives in the store object.
template <class Store>
struct SlotEntry {
  uint32_t index;
  SlotKind kind;
  void* (*address)(Store&);
};

// Direct-indexed table of a store's slots: selection is constant-time.
template <class Store, size_t N>
class SlotTable {
 public:
  template <size_t M>
  constexpr explicit SlotTable(const SlotEntry<Store> (&entries)[M]) {
    for (const auto& e : entries) {
      m_kind[e.index] = e.kind;
      m_address[e.index] = e.address;
    }
  }

  // The slot's storage, or nullptr for an index outside the table or of
  // another kind.
  void* Find(Store& store, uint32_t index, SlotKind kind) const {
    if (index >= N || m_kind[index] != kind) return nullptr;
    return m_address[index](store);
  }

 private:
  SlotKind m_kind[N] = {};
  void* (*m_address[N])(Store&) = {};
};

// The accessors every store offers, over any table: enter the lock, select
// the slot, copy the value, leave. Byte and flag slots share 8-bit storage.
namespace slot_access {

template <class Store, class Table>
uint8_t Get8(Store& s, const Table& t, platform::CriticalSection& lock, uint32_t index,
             SlotKind kind) {
  platform::CriticalSectionGuard guard(lock);
  auto* p = static_cast<uint8_t*>(t.Find(s, index, kind));
  return p ? *p : 0;
}

template <class Store, class Table>
void Set8(Store& s, const Table& t, platform::CriticalSection& lock, uint32_t value, uint32_t index,
          SlotKind kind) {
  platform::CriticalSectionGuard guard(lock);
  if (auto* p = static_cast<uint8_t*>(t.Find(s, index, kind))) *p = static_cast<uint8_t>(value);
}

template <class Store, class Table>
uint32_t Get32(Store& s, const Table& t, platform::CriticalSection& lock, uint32_t index) {
  platform::CriticalSectionGuard guard(lock);
  auto* p = static_cast<uint32_t*>(t.Find(s, index, SlotKind::kNumber));
  return p ? *p : 0;
}

template <class Store, class Table>
void Set32(Store& s, const Table& t, platform::CriticalSection& lock, uint32_t value,
           uint32_t index) {
  platform::CriticalSectionGuard guard(lock);
  if (auto* p = static_cast<uint32_t*>(t.Find(s, index, SlotKind::kNumber))) *p = value;
}

template <class Store, class Table>
WideText GetText(Store& s, const Table& t, platform::CriticalSection& lock, uint32_t index) {
  platform::CriticalSectionGuard guard(lock);
  auto* p = static_cast<WideText*>(t.Find(s, index, SlotKind::kText));
  return p ? *p : WideText();
}

template <class Store, class Table>
void SetText(Store& s, const Table& t, platform::CriticalSection& lock, const WideText& value,
             uint32_t index) {
  platform::CriticalSectionGuard guard(lock);
  if (auto* p = static_cast<WideText*>(t.Find(s, index, SlotKind::kText))) *p = value;
}

}  // namespace slot_access

// Builds a slot-table row for a member (or array element) of a store; used
// inside the store's own member function so that private members are reachable.
#define TAVIK_SLOT(Store, index, kind, member)                                  \
  ::tavik::SlotEntry<Store> {                                                   \
    index, ::tavik::SlotKind::kind, [](Store& s) -> void* { return &s.member; } \
  }

// Creates a store on first use in static storage: no heap, so creation cannot
// fail, and the object lives until the process ends.
template <class Store>
Store& CreateOnce(platform::CriticalSection& lock) {
  alignas(Store) static unsigned char storage[sizeof(Store)];
  static Store* instance = nullptr;
  platform::CriticalSectionGuard guard(lock);
  if (instance == nullptr) instance = new (storage) Store();
  return *instance;
}

}  // namespace tavik

/* SPDX-License-Identifier: Apache-2.0 */
// The design shared by the three state stores: values in slots of four
// kinds (byte, flag, 32-bit number, wide text), named by the store's own
// scoped enum, each access under the store's own lock. A store supplies its
// slot table; the lock, the instance, the selection by slot and the copy in
// or out live here once, in SlotStore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/sync.h"
#include "state/wide_text.h"

namespace tavik {

enum class SlotKind : uint8_t { kNone, kByte, kFlag, kNumber, kText };

struct StateTestAccess;

// One row of a store's slot table: the slot, its kind, and where the value
// lives in the store object.
template <class Store, class Slot>
struct SlotEntry {
  Slot slot;
  SlotKind kind;
  void* (*address)(Store&);
};

// Direct-indexed table of a store's slots, as large as the slot enum's end:
// selection is constant-time. Built at compile time, where a slot given two
// rows, or one beyond the end, is an error.
template <class Store, class Slot, Slot kEnd>
class SlotTable {
 public:
  static constexpr size_t kSize = static_cast<size_t>(kEnd);

  template <size_t M>
  consteval explicit SlotTable(const SlotEntry<Store, Slot> (&entries)[M]) {
    for (const auto& e : entries) {
      const auto i = static_cast<size_t>(e.slot);
      if (i >= kSize) throw "slot beyond the end of its enum";
      if (m_kind[i] != SlotKind::kNone) throw "two rows for one slot";
      m_kind[i] = e.kind;
      m_address[i] = e.address;
    }
  }

  // The slot's storage, or nullptr for a slot outside the table or of
  // another kind.
  void* Find(Store& store, Slot slot, SlotKind kind) const {
    const auto i = static_cast<size_t>(slot);
    if (i >= kSize || m_kind[i] != kind) return nullptr;
    return m_address[i](store);
  }

 private:
  SlotKind m_kind[kSize] = {};
  void* (*m_address[kSize])(Store&) = {};
};

// The base of a store: Store derives from SlotStore<Store, Slot, kEnd>,
// declares it a friend and defines
//   static const SlotTable<Store, Slot, kEnd>& Slots();
// Byte and flag slots share 8-bit storage; a slot of another kind reads as
// 0 (or empty) and ignores writes.
template <class Store, class Slot, Slot kEnd>
class SlotStore {
 public:
  using Table = SlotTable<Store, Slot, kEnd>;

  // The one store of the process; the first call creates it in static
  // storage (no heap, so creation cannot fail; it lives until the process
  // ends).
  static Store& Instance() {
    platform::CriticalSectionGuard guard(Lock());
    Store*& instance = InstancePointer();
    if (instance == nullptr) instance = new (Storage()) Store();
    return *instance;
  }

  // The store's lock: exists from load and is never destroyed, so that
  // static destructors (the bus manager's) can still use the store at
  // unload. Held for one slot access at a time.
  static platform::CriticalSection& Lock() {
    static platform::CriticalSection* lock = new platform::CriticalSection();
    return *lock;
  }

  uint8_t GetByte(Slot slot) { return Get<uint8_t>(slot, SlotKind::kByte, 0); }
  void SetByte(uint32_t value, Slot slot) {
    Set(slot, SlotKind::kByte, static_cast<uint8_t>(value));
  }
  uint8_t GetFlag(Slot slot) { return Get<uint8_t>(slot, SlotKind::kFlag, 0); }
  void SetFlag(uint32_t value, Slot slot) {
    Set(slot, SlotKind::kFlag, static_cast<uint8_t>(value));
  }
  uint32_t GetValue(Slot slot) { return Get<uint32_t>(slot, SlotKind::kNumber, 0); }
  void SetValue(uint32_t value, Slot slot) { Set(slot, SlotKind::kNumber, value); }
  WideText GetText(Slot slot) { return Get<WideText>(slot, SlotKind::kText, WideText()); }
  void SetText(const WideText& text, Slot slot) { Set(slot, SlotKind::kText, text); }

 protected:
  SlotStore() = default;
  ~SlotStore() = default;

 private:
  friend struct StateTestAccess;

  template <class T>
  T Get(Slot slot, SlotKind kind, const T& none) {
    platform::CriticalSectionGuard guard(Lock());
    auto* p = static_cast<T*>(Store::Slots().Find(static_cast<Store&>(*this), slot, kind));
    return p != nullptr ? *p : none;
  }

  template <class T>
  void Set(Slot slot, SlotKind kind, const T& value) {
    platform::CriticalSectionGuard guard(Lock());
    if (auto* p = static_cast<T*>(Store::Slots().Find(static_cast<Store&>(*this), slot, kind)))
      *p = value;
  }

  // Back to the values of a freshly loaded library (tests only; nothing may
  // use the store meanwhile).
  static void Recreate() {
    platform::CriticalSectionGuard guard(Lock());
    Store*& instance = InstancePointer();
    if (instance != nullptr) instance->~Store();
    instance = new (Storage()) Store();
  }

  static Store*& InstancePointer() {
    static Store* instance = nullptr;
    return instance;
  }
  static void* Storage() {
    alignas(Store) static unsigned char storage[sizeof(Store)];
    return storage;
  }

  // Takes the lock into existence when the library is loaded (each store's
  // file instantiates its SlotStore explicitly, which defines this).
  static inline platform::CriticalSection* const s_lock_at_load = &Lock();
};

// Builds a slot-table row for a member (or array element) of a store; used
// inside the store's own member function so that private members are reachable.
#define TAVIK_SLOT(Store, slot, kind, member)                                  \
  ::tavik::SlotEntry<Store, decltype(slot)> {                                  \
    slot, ::tavik::SlotKind::kind, [](Store& s) -> void* { return &s.member; } \
  }

}  // namespace tavik

/* SPDX-License-Identifier: Apache-2.0 */
// Locks and atomic counters: a recursive critical section and the two atomic
// operations the bus needs (increment, exchange-with-zero).
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace tavik::platform {

// A recursive mutual-exclusion lock: the same thread may enter it again.
// The storage is opaque so that each backend keeps its own native object.
class TAVIK_PLATFORM_EXPORT CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  void Leave();

 private:
  alignas(16) unsigned char m_storage[64];
};

// Holds a critical section for the lifetime of the guard.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
  ~CriticalSectionGuard() { m_cs.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection& m_cs;
};

// Atomically adds one; returns the new value.
TAVIK_PLATFORM_EXPORT int32_t AtomicIncrement(int32_t* value);
// Atomically replaces the value with 0; returns the previous value.
TAVIK_PLATFORM_EXPORT int32_t AtomicExchangeZero(int32_t* value);
// Sequentially consistent load and store of a counter or flag shared
// between threads.
TAVIK_PLATFORM_EXPORT int32_t AtomicLoad(const int32_t* value);
TAVIK_PLATFORM_EXPORT void AtomicStore(int32_t* value, int32_t new_value);

}  // namespace tavik::platform

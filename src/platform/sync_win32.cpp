// SPDX-License-Identifier: Apache-2.0
// Recursive critical sections over Win32 CRITICAL_SECTION objects, and the
// atomic counters over the Interlocked functions.
#include <windows.h>

#include <new>

#include "platform/sync.h"

namespace tavik::platform {

namespace {
CRITICAL_SECTION* Native(unsigned char* storage) {
  // Valid only once the constructor has placed a CRITICAL_SECTION in these bytes; launder yields a
  // pointer to that object, not to the byte array.
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
volatile LONG* AsLong(int32_t* value) {
  static_assert(sizeof(LONG) == sizeof(int32_t), "LONG is 32 bits on Windows");
  return reinterpret_cast<volatile LONG*>(value);
}
}  // namespace

CriticalSection::CriticalSection() {
  static_assert(sizeof(CRITICAL_SECTION) <= sizeof(m_storage), "section does not fit the storage");
  static_assert(alignof(CRITICAL_SECTION) <= 16, "section needs a stronger alignment");
  // Critical sections are recursive on Windows.
  InitializeCriticalSection(new (m_storage) CRITICAL_SECTION);
}

CriticalSection::~CriticalSection() { DeleteCriticalSection(Native(m_storage)); }

void CriticalSection::Enter() { EnterCriticalSection(Native(m_storage)); }

// Runs on the thread that entered, once per Enter: after two Enters, the first Leave still keeps
// other threads out.
void CriticalSection::Leave() { LeaveCriticalSection(Native(m_storage)); }

int32_t AtomicIncrement(int32_t* value) { return InterlockedIncrement(AsLong(value)); }

// Reads and clears in one step, so a concurrent increment counts either in this result or in the
// next.
int32_t AtomicExchangeZero(int32_t* value) { return InterlockedExchange(AsLong(value), 0); }

int32_t AtomicLoad(const int32_t* value) {
  // Swapping 0 for 0 leaves any value as it was and returns it with a full barrier; the memory
  // must still be writable.
  return InterlockedCompareExchange(AsLong(const_cast<int32_t*>(value)), 0, 0);
}

void AtomicStore(int32_t* value, int32_t new_value) {
  InterlockedExchange(AsLong(value), new_value);
}

}  // namespace tavik::platform

// SPDX-License-Identifier: Apache-2.0
// Recursive critical sections over pthread mutexes (priority-inheriting with
// the real-time class), and the two atomic counters.
#include <pthread.h>

#include <atomic>
#include <new>

#include "platform/posix_internal.h"
#include "platform/sync.h"
#include "platform/thread_class.h"

namespace tavik::platform {

namespace {
pthread_mutex_t* Native(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}
}  // namespace

namespace posix {

void InitSharedMutex(pthread_mutex_t* mutex, bool recursive) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  if (recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  // Refused where the system has no priority-inheriting futexes: a plain
  // mutex then, as without the real-time class.
  if (LocksInheritPriority()) (void)pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
  if (pthread_mutex_init(mutex, &attr) != 0) {
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
    pthread_mutex_init(mutex, &attr);
  }
  pthread_mutexattr_destroy(&attr);
}

}  // namespace posix

CriticalSection::CriticalSection() {
  static_assert(sizeof(pthread_mutex_t) <= sizeof(m_storage), "mutex does not fit the storage");
  static_assert(alignof(pthread_mutex_t) <= 16, "mutex needs a stronger alignment");
  posix::InitSharedMutex(new (m_storage) pthread_mutex_t, true);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(Native(m_storage)); }

void CriticalSection::Enter() { pthread_mutex_lock(Native(m_storage)); }

void CriticalSection::Leave() { pthread_mutex_unlock(Native(m_storage)); }

int32_t AtomicIncrement(int32_t* value) {
  return std::atomic_ref<int32_t>(*value).fetch_add(1, std::memory_order_seq_cst) + 1;
}

int32_t AtomicExchangeZero(int32_t* value) {
  return std::atomic_ref<int32_t>(*value).exchange(0, std::memory_order_seq_cst);
}

int32_t AtomicLoad(const int32_t* value) {
  return std::atomic_ref<int32_t>(*const_cast<int32_t*>(value)).load(std::memory_order_seq_cst);
}

void AtomicStore(int32_t* value, int32_t new_value) {
  std::atomic_ref<int32_t>(*value).store(new_value, std::memory_order_seq_cst);
}

}  // namespace tavik::platform

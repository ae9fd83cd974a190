// SPDX-License-Identifier: Apache-2.0
// Registered message names (an in-process atom table) and client windows as
// fixed-capacity message queues with a signal descriptor (events_linux.h)
// for outside event loops.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/events_linux.h"
#include "platform/link_diagnostics.h"
#include "platform/posix_internal.h"
#include "platform/text.h"
#include "platform/window_messages.h"
#include "tavik_platform.h"

namespace tavik::platform {

namespace {

// ---- registered names ------------------------------------------------------

constexpr uint32_t kFirstMessageId = 0xC000;
constexpr uint32_t kLastMessageId = 0xFFFF;
constexpr size_t kMaxNameLength = 255;

struct NameTable {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  std::unordered_map<std::u16string, uint32_t> ids;  // by name with ASCII letters folded
  uint32_t next = kFirstMessageId;
};

// Never destroyed: the driver registers its names while it is loaded and
// may post while the process unloads it.
NameTable& Names() {
  static NameTable* table = new NameTable;
  return *table;
}

// ---- windows -----------------------------------------------------------------

constexpr uint32_t kSlotCount = 64;
constexpr uint32_t kWindowQueueCapacity = 1024;

struct WindowSlot {
  pthread_mutex_t lock;    // the receiver's posts and the client's takes
  pthread_cond_t pending;  // on the monotonic clock
  uint32_t handle = 0;     // 0 while free
  uint32_t generation = 0;
  int event_fd = -1;
  tavik_msg* ring = nullptr;  // allocated once per slot, kept for reuse
  uint32_t head = 0;
  uint32_t count = 0;
};

struct WindowTable {
  pthread_mutex_t create_lock = PTHREAD_MUTEX_INITIALIZER;
  WindowSlot slots[kSlotCount];
  uint32_t next_slot = 0;  // slots are handed out round-robin, so handles are not reused soon

  WindowTable() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    for (WindowSlot& slot : slots) {
      posix::InitSharedMutex(&slot.lock, false);
      pthread_cond_init(&slot.pending, &attr);
    }
    pthread_condattr_destroy(&attr);
  }
};

WindowTable& Windows() {
  static WindowTable* table = new WindowTable;
  return *table;
}

// A handle is (generation << 6) | slot; never 0 (generation starts at 1) and
// never the broadcast handle.
uint32_t MakeHandle(uint32_t generation, uint32_t slot) { return (generation << 6) | slot; }

WindowSlot* SlotOf(uint32_t handle) {
  if (handle == 0 || handle == kBroadcastWindow) return nullptr;
  return &Windows().slots[handle % kSlotCount];
}

// Slot lock held. The signal descriptor is readable exactly while messages
// wait.
bool Push(WindowSlot& slot, const tavik_msg& msg) {
  if (slot.count >= kWindowQueueCapacity) {
    Link().Add(Link().notifications_lost);  // a client that does not read its window
    return false;
  }
  slot.ring[(slot.head + slot.count) % kWindowQueueCapacity] = msg;
  if (++slot.count == 1) {
    posix::SignalFdRaise(slot.event_fd);
    pthread_cond_broadcast(&slot.pending);
  }
  return true;
}

bool PostToSlot(WindowSlot& slot, uint32_t handle, uint32_t message, uint32_t wParam,
                uint32_t lParam) {
  posix::MutexGuard guard(slot.lock);
  if (slot.handle == 0 || (handle != kBroadcastWindow && slot.handle != handle)) return false;
  return Push(slot, tavik_msg{slot.handle, message, wParam, lParam});
}

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? c - u'a' + u'A' : c; }

}  // namespace

uint32_t RegisterWindowMessage(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return 0;
  char16_t key[kMaxNameLength + 1];
  size_t length = 0;
  for (; name[length] != 0; ++length) {
    if (length == kMaxNameLength) return 0;
    key[length] = FoldAscii(name[length]);
  }
  NameTable& table = Names();
  const std::u16string folded(key, length);
  posix::MutexGuard guard(table.lock);
  const auto found = table.ids.find(folded);
  if (found != table.ids.end()) return found->second;
  if (table.next > kLastMessageId) return 0;
  const uint32_t id = table.next++;
  table.ids.emplace(folded, id);
  return id;
}

bool PostWindowMessage(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam) {
  if (window == kBroadcastWindow) {
    bool any = false;
    for (WindowSlot& slot : Windows().slots) {
      any = PostToSlot(slot, kBroadcastWindow, message, wParam, lParam) || any;
    }
    return any;
  }
  WindowSlot* slot = SlotOf(window);
  return slot != nullptr && PostToSlot(*slot, window, message, wParam, lParam);
}

}  // namespace tavik::platform

using namespace tavik::platform;

extern "C" {

uint32_t tavik_window_create(void) {
  WindowTable& table = Windows();
  posix::MutexGuard create_guard(table.create_lock);
  for (uint32_t tries = 0; tries < kSlotCount; ++tries) {
    const uint32_t index = table.next_slot;
    table.next_slot = (table.next_slot + 1) % kSlotCount;
    WindowSlot& slot = table.slots[index];
    posix::MutexGuard guard(slot.lock);
    if (slot.handle != 0) continue;
    if (slot.ring == nullptr) slot.ring = new (std::nothrow) tavik_msg[kWindowQueueCapacity];
    const int fd = posix::SignalFdCreate();
    if (slot.ring == nullptr || fd < 0) {
      if (fd >= 0) close(fd);
      return 0;  // out of memory or descriptors: no window
    }
    uint32_t generation = slot.generation + 1;
    if (generation > (UINT32_MAX >> 6)) generation = 1;
    if (MakeHandle(generation, index) == kBroadcastWindow) ++generation;
    slot.generation = generation;
    slot.handle = MakeHandle(generation, index);
    slot.event_fd = fd;
    slot.head = 0;
    slot.count = 0;
    return slot.handle;
  }
  return 0;
}

void tavik_window_destroy(uint32_t window) {
  WindowSlot* slot = SlotOf(window);
  if (slot == nullptr) return;
  posix::MutexGuard guard(slot->lock);
  if (slot->handle != window) return;
  slot->handle = 0;
  slot->count = 0;
  close(slot->event_fd);
  slot->event_fd = -1;
  pthread_cond_broadcast(&slot->pending);  // waiters see the window gone
}

int tavik_window_get_message(uint32_t window, tavik_msg* msg, int timeout_ms) {
  WindowSlot* slot = SlotOf(window);
  if (slot == nullptr) return -1;
  const int64_t deadline =
      timeout_ms > 0 ? posix::MonotonicNowNs() + static_cast<int64_t>(timeout_ms) * 1000000 : 0;
  posix::MutexGuard guard(slot->lock);
  for (;;) {
    if (slot->handle != window) return -1;
    if (slot->count > 0) {
      if (msg != nullptr) *msg = slot->ring[slot->head];
      slot->head = (slot->head + 1) % kWindowQueueCapacity;
      if (--slot->count == 0) posix::SignalFdClear(slot->event_fd);
      return 1;
    }
    if (timeout_ms == 0) return 0;
    if (timeout_ms < 0) {
      pthread_cond_wait(&slot->pending, &slot->lock);
    } else {
      if (posix::MonotonicNowNs() >= deadline) return 0;
      const timespec ts = posix::ToTimespec(deadline);
      pthread_cond_timedwait(&slot->pending, &slot->lock, &ts);
    }
  }
}

int tavik_window_fd(uint32_t window) {
  WindowSlot* slot = SlotOf(window);
  if (slot == nullptr) return -1;
  posix::MutexGuard guard(slot->lock);
  return slot->handle == window ? slot->event_fd : -1;
}

}  // extern "C"

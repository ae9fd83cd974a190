// Registered message names (an in-process atom table) and client windows as
// fixed-capacity message queues with an eventfd for outside event loops.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <unordered_map>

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
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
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
    for (WindowSlot& slot : slots) pthread_cond_init(&slot.pending, &attr);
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

// Slot lock held. The eventfd counter is non-zero exactly while messages wait.
bool Push(WindowSlot& slot, const tavik_msg& msg) {
  if (slot.count >= kWindowQueueCapacity) {
    Link().Add(Link().notifications_lost);  // a client that does not read its window
    return false;
  }
  slot.ring[(slot.head + slot.count) % kWindowQueueCapacity] = msg;
  if (++slot.count == 1) {
    const uint64_t one = 1;
    (void)!write(slot.event_fd, &one, sizeof one);
    pthread_cond_broadcast(&slot.pending);
  }
  return true;
}

void DrainEventFd(int fd) {
  uint64_t value;
  (void)!read(fd, &value, sizeof value);
}

bool PostToSlot(WindowSlot& slot, uint32_t handle, uint32_t message, uint32_t wParam,
                uint32_t lParam) {
  pthread_mutex_lock(&slot.lock);
  bool delivered = false;
  if (slot.handle != 0 && (handle == kBroadcastWindow || slot.handle == handle)) {
    delivered = Push(slot, tavik_msg{slot.handle, message, wParam, lParam});
  }
  pthread_mutex_unlock(&slot.lock);
  return delivered;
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
  pthread_mutex_lock(&table.lock);
  uint32_t id = 0;
  const std::u16string folded(key, length);
  const auto found = table.ids.find(folded);
  if (found != table.ids.end()) {
    id = found->second;
  } else if (table.next <= kLastMessageId) {
    id = table.next++;
    table.ids.emplace(folded, id);
  }
  pthread_mutex_unlock(&table.lock);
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
  pthread_mutex_lock(&table.create_lock);
  uint32_t handle = 0;
  for (uint32_t tries = 0; tries < kSlotCount && handle == 0; ++tries) {
    const uint32_t index = table.next_slot;
    table.next_slot = (table.next_slot + 1) % kSlotCount;
    WindowSlot& slot = table.slots[index];
    pthread_mutex_lock(&slot.lock);
    if (slot.handle == 0) {
      if (slot.ring == nullptr) slot.ring = new (std::nothrow) tavik_msg[kWindowQueueCapacity];
      const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (slot.ring != nullptr && fd >= 0) {
        uint32_t generation = slot.generation + 1;
        if (generation > (UINT32_MAX >> 6)) generation = 1;
        if (MakeHandle(generation, index) == kBroadcastWindow) ++generation;
        slot.generation = generation;
        slot.handle = MakeHandle(generation, index);
        slot.event_fd = fd;
        slot.head = 0;
        slot.count = 0;
        handle = slot.handle;
      } else if (fd >= 0) {
        close(fd);
      }
      pthread_mutex_unlock(&slot.lock);
      if (handle == 0) break;  // out of memory or descriptors: no window
    } else {
      pthread_mutex_unlock(&slot.lock);
    }
  }
  pthread_mutex_unlock(&table.create_lock);
  return handle;
}

void tavik_window_destroy(uint32_t window) {
  WindowSlot* slot = SlotOf(window);
  if (slot == nullptr) return;
  pthread_mutex_lock(&slot->lock);
  if (slot->handle == window) {
    slot->handle = 0;
    slot->count = 0;
    close(slot->event_fd);
    slot->event_fd = -1;
    pthread_cond_broadcast(&slot->pending);  // waiters see the window gone
  }
  pthread_mutex_unlock(&slot->lock);
}

int tavik_window_get_message(uint32_t window, tavik_msg* msg, int timeout_ms) {
  WindowSlot* slot = SlotOf(window);
  if (slot == nullptr) return -1;
  const int64_t deadline =
      timeout_ms > 0 ? posix::MonotonicNowNs() + static_cast<int64_t>(timeout_ms) * 1000000 : 0;
  pthread_mutex_lock(&slot->lock);
  int result;
  for (;;) {
    if (slot->handle != window) {
      result = -1;
      break;
    }
    if (slot->count > 0) {
      if (msg != nullptr) *msg = slot->ring[slot->head];
      slot->head = (slot->head + 1) % kWindowQueueCapacity;
      if (--slot->count == 0) DrainEventFd(slot->event_fd);
      result = 1;
      break;
    }
    if (timeout_ms == 0) {
      result = 0;
      break;
    }
    if (timeout_ms < 0) {
      pthread_cond_wait(&slot->pending, &slot->lock);
    } else {
      if (posix::MonotonicNowNs() >= deadline) {
        result = 0;
        break;
      }
      timespec ts;
      ts.tv_sec = static_cast<time_t>(deadline / 1000000000);
      ts.tv_nsec = static_cast<long>(deadline % 1000000000);
      pthread_cond_timedwait(&slot->pending, &slot->lock, &ts);
    }
  }
  pthread_mutex_unlock(&slot->lock);
  return result;
}

int tavik_window_fd(uint32_t window) {
  WindowSlot* slot = SlotOf(window);
  if (slot == nullptr) return -1;
  pthread_mutex_lock(&slot->lock);
  const int fd = slot->handle == window ? slot->event_fd : -1;
  pthread_mutex_unlock(&slot->lock);
  return fd;
}

}  // extern "C"

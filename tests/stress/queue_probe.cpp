// SPDX-License-Identifier: Apache-2.0
// The queue probe: the wrapper the linker puts in front of
// rmtBusSender::QueueMessage. It records into fixed slots claimed with one
// relaxed atomic increment, so that it adds no ordering between the client
// threads that a race detector could mistake for synchronisation.
#include "queue_probe.h"

#include <atomic>
#include <cstring>

namespace tavik {
class rmtBusSender;
}

// The mangled name of bool tavik::rmtBusSender::QueueMessage(const uint8_t*).
extern "C" bool __real__ZN5tavik12rmtBusSender12QueueMessageEPKh(tavik::rmtBusSender* self,
                                                                 const uint8_t* entry);
extern "C" bool __wrap__ZN5tavik12rmtBusSender12QueueMessageEPKh(tavik::rmtBusSender* self,
                                                                 const uint8_t* entry);

namespace tavik::test {
namespace {

struct Slot {
  uint8_t length;
  uint8_t bytes[255];
};

std::atomic<uint64_t> g_accepted{0};
std::atomic<uint64_t> g_refused{0};
Slot g_slots[QueueProbe::kMaxRecorded];

}  // namespace

void QueueProbe::Reset() {
  g_accepted.store(0);
  g_refused.store(0);
}

uint64_t QueueProbe::Accepted() { return g_accepted.load(std::memory_order_relaxed); }
uint64_t QueueProbe::Refused() { return g_refused.load(std::memory_order_relaxed); }

std::vector<std::vector<uint8_t>> QueueProbe::AcceptedMessages() {
  std::vector<std::vector<uint8_t>> out;
  const uint64_t n = Accepted() < kMaxRecorded ? Accepted() : kMaxRecorded;
  for (uint64_t i = 0; i < n; ++i)
    out.emplace_back(g_slots[i].bytes, g_slots[i].bytes + g_slots[i].length);
  return out;
}

}  // namespace tavik::test

extern "C" bool __wrap__ZN5tavik12rmtBusSender12QueueMessageEPKh(tavik::rmtBusSender* self,
                                                                 const uint8_t* entry) {
  using tavik::test::g_accepted;
  using tavik::test::g_refused;
  using tavik::test::g_slots;
  // The entry is copied before the call: the caller's buffer is its own, and
  // what is recorded is exactly what was offered.
  tavik::test::Slot copy{};
  if (entry != nullptr) {
    copy.length = entry[0];
    std::memcpy(copy.bytes, entry + 1, entry[0]);
  }
  const bool queued = __real__ZN5tavik12rmtBusSender12QueueMessageEPKh(self, entry);
  if (!queued) {
    g_refused.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const uint64_t i = g_accepted.fetch_add(1, std::memory_order_relaxed);
  if (i < tavik::test::QueueProbe::kMaxRecorded) g_slots[i] = copy;
  return true;
}

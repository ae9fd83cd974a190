// SPDX-License-Identifier: Apache-2.0
// Critical sections (recursive, exclusive) and the atomic counters.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tp = tavik::platform;

namespace {

TEST(SyncTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  tp::CriticalSection cs;
  // Deliberately not atomic: its sum comes out right only if the critical section keeps the other
  // threads out.
  int64_t plain = 0;
  int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        tp::CriticalSectionGuard outer(cs);
        // A lock that is not recursive would hang here, since `outer` is still held by this
        // thread.
        tp::CriticalSectionGuard inner(cs);  // the same thread enters again
        plain = plain + 1;
        tp::AtomicIncrement(&counter);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 20000 rounds.
  EXPECT_EQ(plain, 80000);
  EXPECT_EQ(counter, 80000);
}

TEST(SyncTest, AtomicCountersReturnWhatTheCallerNeeds) {
  int32_t value = 41;
  EXPECT_EQ(tp::AtomicIncrement(&value), 42);
  EXPECT_EQ(tp::AtomicExchangeZero(&value), 42);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(tp::AtomicExchangeZero(&value), 0);
  tp::AtomicStore(&value, -3);
  EXPECT_EQ(tp::AtomicLoad(&value), -3);

  // Increments racing with exchanges lose nothing.
  int32_t owed = 0;
  int64_t taken = 0;
  std::thread producer([&] {
    for (int i = 0; i < 100000; ++i) tp::AtomicIncrement(&owed);
  });
  for (int i = 0; i < 100000; ++i) taken += tp::AtomicExchangeZero(&owed);
  producer.join();
  // Increments made after the loop's last exchange are still in `owed`. Only after the join is it
  // certain that no more will come, so this exchange completes the sum.
  taken += tp::AtomicExchangeZero(&owed);
  EXPECT_EQ(taken, 100000);
}

}  // namespace

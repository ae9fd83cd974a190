// SPDX-License-Identifier: Apache-2.0
// Decoding allocates nothing: every kind of inbound frame, fed through the
// receiver many times, under a global allocator that counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "decode_table.h"
#include "protocol/dispatch.h"

#if defined(__GNUC__) && !defined(__clang__)
// The replacement operators pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<long> g_allocations{0};
std::atomic<bool> g_counting{false};
}  // namespace

void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavik {
namespace {

TEST(DecodingAllocations, NoHeapAllocationPerInboundMessage) {
  rmtBusSender sender;
  rmtBusReceiver receiver;
  receiver.SetSenderLink(&sender);
  receiver.SetFrameSink(DispatchToProcessStores, nullptr);
  test::ClientWindow window;
  SystemState::Instance().SetClientWindow(window.Handle());
  std::vector<test::Bytes> frames;
  for (const auto& row : test::DecodeRows()) frames.push_back(test::Frame(row.message));
  // Warm up once (first use creates the stores in static storage).
  for (const auto& f : frames) receiver.AcceptBytes(f.data(), static_cast<uint32_t>(f.size()));

  g_allocations = 0;
  g_counting = true;
  for (int round = 0; round < 20; ++round)
    for (const auto& f : frames) receiver.AcceptBytes(f.data(), static_cast<uint32_t>(f.size()));
  g_counting = false;
  EXPECT_EQ(0, g_allocations.load())
      << "allocations while decoding " << 20 * frames.size() << " frames";
}

}  // namespace
}  // namespace tavik

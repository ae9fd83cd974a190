// SPDX-License-Identifier: Apache-2.0
// Wall-clock behaviour of the started link at its real 10 ms ticks:
// retransmission spacing and the cost of an idle link.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "mcu_peer.h"
#include "tavik.h"

namespace tavik {
namespace {

using test::Bytes;
using test::Hex;
using test::milliseconds;
using Clock = std::chrono::steady_clock;

const Bytes kNoticeMessage = {0x82, 0xF0, 0x21};

class Lifecycle : public ::testing::Test {
 protected:
  test::TempRoot root;
  test::PtyLine line;
  test::McuPeer mcu{line};
};

// Wall clock, 10 ms ticks: with no acknowledgement the notice is written six
// times, about 170 ms apart.
TEST_F(Lifecycle, RetransmissionsInRealTime) {
  mcu.SetAutoAck(false);
  ASSERT_EQ(1, TAVIK_init());
  ASSERT_EQ(0, TAVIK_init());
  std::vector<Clock::time_point> sent;
  Bytes message;
  while (sent.size() < 6 && mcu.NextFrame(&message, milliseconds(1500))) {
    EXPECT_EQ(Hex(kNoticeMessage), Hex(message));
    sent.push_back(Clock::now());
  }
  ASSERT_EQ(6u, sent.size());
  for (size_t i = 1; i < sent.size(); ++i) {
    const auto gap = std::chrono::duration_cast<milliseconds>(sent[i] - sent[i - 1]).count();
    EXPECT_GE(gap, 120) << "between transmissions " << i << " and " << i + 1;
    EXPECT_LE(gap, 300) << "between transmissions " << i << " and " << i + 1;
  }
  EXPECT_FALSE(mcu.NextFrame(&message, milliseconds(400)));  // then it is given up
  EXPECT_EQ(1, TAVIK_uninit());
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Measured once the start is over (threads created, the port set up and
// its watch armed), over two seconds, so that the figure is the idle link's
// and not the start's, which under Wine alone can take tens of milliseconds.
TEST_F(Lifecycle, IdleLinkCostsWellUnderOnePercentOfACore) {
  ASSERT_EQ(1, TAVIK_init());
  std::this_thread::sleep_for(milliseconds(500));
  const double cpu0 = ProcessCpuSeconds();
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(milliseconds(2000));
  const double cpu = ProcessCpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  EXPECT_LT(cpu / wall, 0.01) << "CPU share " << cpu / wall;
  EXPECT_EQ(1, TAVIK_uninit());
}

}  // namespace
}  // namespace tavik

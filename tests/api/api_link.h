/* SPDX-License-Identifier: Apache-2.0 */
// A started link on a pseudo-terminal for the export tests: tables of calls
// with their results, the messages they put on the line and their effect on
// the stores, and MCU reports that a test waits for by their notification.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mcu_peer.h"

namespace tavik::test {

// One call of an export: what it returns, what it sends (nothing, one or two
// messages, in order) and, optionally, a value read right after the call
// (before any MCU report) with what it must be.
struct ApiRow {
  std::string name;
  std::function<int64_t()> call;
  int64_t result;
  std::vector<Bytes> sent;
  std::function<int64_t()> effect = nullptr;
  int64_t effect_value = 0;
};

// A call expression as a row's call or effect.
#define TAVIK_CALL(expr) [&]() -> int64_t { return static_cast<int64_t>(expr); }

// The message of Api_GetUsbState, which closes every batch of rows: a row
// that sent something it should not have shows up before it.
extern const Bytes kMarkerMessage;

class ApiLinkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the rows in order. Results and effects are checked at once; the
  // messages on the line in batches that fit the sender's queue, each batch
  // closed by the marker message.
  void RunRows(const std::vector<ApiRow>& rows);

  // The next frame the host writes carries `message`.
  ::testing::AssertionResult NextFrameIs(const Bytes& message);
  // Sends the marker and expects it as the next frame: nothing else was sent
  // since the last frame read.
  ::testing::AssertionResult NothingSentSince();

  // Sends an MCU frame and waits until the client window has the
  // notification, so the report has been applied.
  ::testing::AssertionResult Report(const Bytes& mcu_message, uint32_t notification,
                                    uint32_t* wparam = nullptr);

  TempRoot root;
  PtyLine line;
  McuPeer mcu{line};
  ClientWindow window;
};

}  // namespace tavik::test

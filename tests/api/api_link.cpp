// SPDX-License-Identifier: Apache-2.0
// The export-test fixture: link start and stop, row tables, MCU reports.
#include "api_link.h"

#include "load_state.h"
#include "tavik.h"

// Checks calls against a live link whose other end is an McuPeer. RunRows makes each call and
// tests its result and effect at once, but only notes the messages it should have sent; flush
// later reads the frames back in order through NextFrameIs and closes with the marker of
// NothingSentSince. Report works in the other direction, sending a frame as the MCU and waiting
// for the window to hear of it. SetUp names the window before the link starts.
TAVIK_LOAD_STATE_BEFORE_EACH_TEST();

namespace tavik::test {

const Bytes kMarkerMessage = {0x85, 0x80, 0x09, 0x01, 0x00};

namespace {

// Frames leave every 40 ms; this leaves room for a loaded machine.
constexpr milliseconds kFrameTimeout(2000);
// Queue entries of one batch: well under the sender's 512-byte ring.
constexpr size_t kBatchBytes = 300;

}  // namespace

void ApiLinkTest::SetUp() {
  Api_SetHwnd(window.Handle());
  ASSERT_EQ(1, TAVIK_init());
}

void ApiLinkTest::TearDown() { TAVIK_uninit(); }

::testing::AssertionResult ApiLinkTest::NextFrameIs(const Bytes& message) {
  Bytes got;
  if (!mcu.NextFrame(&got, kFrameTimeout))
    return ::testing::AssertionFailure() << "no frame; expected " << Hex(message);
  if (got != message)
    return ::testing::AssertionFailure() << "frame " << Hex(got) << ", expected " << Hex(message);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ApiLinkTest::NothingSentSince() {
  Api_GetUsbState();
  return NextFrameIs(kMarkerMessage);
}

void ApiLinkTest::RunRows(const std::vector<ApiRow>& rows) {
  struct Expected {
    const ApiRow* row;
    const Bytes* message;
    const ApiRow* previous;  // a surplus message of this row would show here
  };
  // The entries point into `rows`, which outlives them, so no message is copied.
  std::vector<Expected> pending;
  size_t pending_bytes = 0;
  const ApiRow* last_row = nullptr;

  auto flush = [&]() -> bool {
    for (const Expected& e : pending) {
      ::testing::AssertionResult r = NextFrameIs(*e.message);
      if (!r) {
        ADD_FAILURE() << "row " << e.row->name << ": " << r.message()
                      << (e.previous ? " (or a surplus message of row " + e.previous->name + ")"
                                     : std::string());
        // After one mismatch the frames and the expectations are out of step, so the run stops
        // instead of blaming the later rows.
        return false;
      }
    }
    pending.clear();
    pending_bytes = 0;
    ::testing::AssertionResult r = NothingSentSince();
    if (!r) {
      ADD_FAILURE() << "after row " << (last_row ? last_row->name : "(none)")
                    << ", something was sent that no row expects: " << r.message();
      return false;
    }
    return true;
  };

  for (const ApiRow& row : rows) {
    SCOPED_TRACE(row.name);
    size_t bytes = 0;
    // A message counts two bytes more than its length: 42 messages of 5 bytes make 294, and one
    // more starts a new batch.
    for (const Bytes& m : row.sent) bytes += m.size() + 2;
    if (pending_bytes + bytes > kBatchBytes && !flush()) return;

    EXPECT_EQ(row.result, row.call()) << "result of row " << row.name;
    if (row.effect) {
      EXPECT_EQ(row.effect_value, row.effect()) << "effect of row " << row.name;
    }
    // last_row still names the row before this one, so a surplus frame of that row can be traced
    // to it.
    for (const Bytes& m : row.sent) pending.push_back({&row, &m, last_row});
    pending_bytes += bytes;
    last_row = &row;
  }
  flush();
}

::testing::AssertionResult ApiLinkTest::Report(const Bytes& mcu_message, uint32_t notification,
                                               uint32_t* wparam) {
  mcu.SendFrame(mcu_message);
  uint32_t w = 0;
  uint32_t l = 0;
  if (!window.WaitFor(notification, &w, &l, kFrameTimeout))
    return ::testing::AssertionFailure() << "no notification after MCU frame " << Hex(mcu_message);
  if (wparam) *wparam = w;
  return ::testing::AssertionSuccess();
}

}  // namespace tavik::test

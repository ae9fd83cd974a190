// SPDX-License-Identifier: Apache-2.0
// The diagnostics channel and the link's counters: one line per change of the
// port's state, the handler before stderr, TAVIK_LOG as the stderr switch.
#include "platform/link_diagnostics.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "tavik_platform.h"

namespace {

using tavik::platform::PortState;

// Checks how the link's state, counters and log lines come out through the public C functions.
// Tests change them with SetPortState, Link() and LogLine, then read the numbers from
// tavik_get_link_stats and the text from LogRecorder, or from stderr when no handler is set. The
// link's state is shared by the whole process, so the fixture resets it before and after each
// test. The handler points at log_ and is removed before that member is destroyed.
struct LogRecorder {
  std::vector<std::string> lines;
  static void Handle(const char* line, void* ctx) {
    static_cast<LogRecorder*>(ctx)->lines.emplace_back(line);
  }
};

class LinkDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    tavik::platform::ResetLink();
    tavik_set_log_handler(&LogRecorder::Handle, &log_);
  }
  void TearDown() override {
    tavik_set_log_handler(nullptr, nullptr);
    tavik::platform::ResetLink();
    unsetenv("TAVIK_LOG");
  }
  LogRecorder log_;
};

TEST_F(LinkDiagnostics, EachStateChangeIsOneLineAndARepeatIsNone) {
  tavik::platform::SetPortState(PortState::kOpen, 0);
  tavik::platform::SetPortState(PortState::kOpen, 0);
  tavik::platform::SetPortState(PortState::kLost, 5);
  tavik::platform::SetPortState(PortState::kReopened, 0);
  // Four calls but three lines: the second kOpen changes nothing and stays silent.
  ASSERT_EQ(log_.lines.size(), 3u);
  EXPECT_EQ(log_.lines[0], "link: port open");
  EXPECT_EQ(log_.lines[1], "link: port lost (error 5)");
  EXPECT_EQ(log_.lines[2], "link: port reopened");

  tavik_link_stats stats;
  ASSERT_EQ(tavik_get_link_stats(&stats), 1);
  EXPECT_EQ(stats.port_state, TAVIK_LINK_REOPENED);
  EXPECT_EQ(stats.last_error, 5u);  // kept after the recovery: the last failure's reason
  EXPECT_EQ(tavik_link_state(), TAVIK_LINK_REOPENED);
  EXPECT_STREQ(tavik_link_state_name(stats.port_state), "reopened");
  // A number outside the known states still gets a printable name, not a null pointer.
  EXPECT_STREQ(tavik_link_state_name(42), "unknown");
  EXPECT_EQ(tavik_get_link_stats(nullptr), 0);
}

TEST_F(LinkDiagnostics, CountersReadBackAndResetToZero) {
  auto& link = tavik::platform::Link();
  link.Add(link.frames_sent, 3);
  // Without an amount, Add counts one.
  link.Add(link.bad_checksums);
  link.last_frame_sent_ms.store(tavik::platform::MonotonicMs());
  tavik_link_stats stats;
  ASSERT_EQ(tavik_get_link_stats(&stats), 1);
  EXPECT_EQ(stats.frames_sent, 3u);
  EXPECT_EQ(stats.bad_checksums, 1u);
  // ResetLink sets this to 0, so any other value shows that the stored time was read back.
  EXPECT_NE(stats.last_frame_sent_ms, 0u);
  tavik::platform::ResetLink();
  ASSERT_EQ(tavik_get_link_stats(&stats), 1);
  EXPECT_EQ(stats.frames_sent, 0u);
  EXPECT_EQ(stats.last_frame_sent_ms, 0u);
  EXPECT_EQ(stats.port_state, TAVIK_LINK_NEVER_OPENED);
}

TEST_F(LinkDiagnostics, WithoutAHandlerTavikLogDecidesStderr) {
  tavik_set_log_handler(nullptr, nullptr);
  struct Row {
    const char* value;  // null: unset
    bool printed;
  };
  for (const Row row :
       {Row{nullptr, false}, Row{"", false}, Row{"0", false}, Row{"1", true}, Row{"all", true}}) {
    if (row.value == nullptr)
      unsetenv("TAVIK_LOG");
    else
      setenv("TAVIK_LOG", row.value, 1);
    EXPECT_EQ(tavik::platform::LogEnabled(), row.printed) << (row.value ? row.value : "unset");
    ::testing::internal::CaptureStderr();
    tavik::platform::LogLine("frame %d abandoned", 7);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // On stderr LogLine adds the "tavik: " prefix and the line end itself; a handler gets the bare
    // text, as the first test shows.
    EXPECT_EQ(err, row.printed ? "tavik: frame 7 abandoned\n" : "")
        << (row.value ? row.value : "unset");
  }
}

// A getenv on a thread of the library's own could race with a setenv of the
// application's and crash there: such a thread takes the switch as a client
// thread last read it (its creation reads it), never the environment itself.
TEST_F(LinkDiagnostics, ALibraryThreadTakesTheSwitchAsAClientThreadLastReadIt) {
  constexpr uint32_t kLog = 0x0401;
  class Logger : public tavik::platform::CWinThread {
   public:
    bool PreTranslateMessage(const tavik::platform::ThreadMessage& msg) override {
      if (msg.message != kLog) return false;
      tavik::platform::LogLine("from the worker %u", msg.wParam);
      std::lock_guard<std::mutex> guard(lock);
      ++logged;
      done.notify_all();
      return false;
    }
    bool LogAndWait(uint32_t n) {
      if (!PostThreadMessage(kLog, n, 0)) return false;
      std::unique_lock<std::mutex> guard(lock);
      return done.wait_for(guard, std::chrono::seconds(5), [&] { return logged >= n; });
    }
    std::mutex lock;
    std::condition_variable done;
    uint32_t logged = 0;
  };
  tavik_set_log_handler(nullptr, nullptr);
  unsetenv("TAVIK_LOG");
  Logger worker;
  worker.m_bAutoDelete = false;
  ASSERT_TRUE(worker.CreateThread(tavik::platform::kPriorityNormal, 0, false));
  setenv("TAVIK_LOG", "1", 1);  // after the worker was created

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(worker.LogAndWait(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_TRUE(tavik::platform::LogEnabled());  // a client thread reads it, and keeps it
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(worker.LogAndWait(2));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tavik: from the worker 2\n");

  unsetenv("TAVIK_LOG");
  EXPECT_FALSE(tavik::platform::LogEnabled());  // kept off again for what follows
  worker.PostQuitMessage();
  worker.WaitForEnd();
}

// A client may point the C library's stderr stream elsewhere for a while, as
// tavikctl --json does to capture a command's output; a line from a bus
// thread meanwhile still goes to the standard error itself.
TEST_F(LinkDiagnostics, StderrLinesBypassAClientsRedirectedStream) {
  tavik_set_log_handler(nullptr, nullptr);
  setenv("TAVIK_LOG", "1", 1);
  char* captured = nullptr;
  size_t captured_n = 0;
  FILE* elsewhere = open_memstream(&captured, &captured_n);
  ASSERT_NE(elsewhere, nullptr);
  ::testing::internal::CaptureStderr();
  // CaptureStderr redirects the descriptor, while the swap below changes just the C stream. A line
  // written through `stderr` would thus land in `captured`, and one written to the descriptor in
  // `err`.
  FILE* real = stderr;
  stderr = elsewhere;
  // Joined at once, so the line is written while the stream is still swapped.
  std::thread([] { tavik::platform::LogLine("port %s", "lost"); }).join();
  stderr = real;
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Closing flushes the memory stream and settles `captured` and `captured_n`, so it comes before
  // they are read. The buffer then belongs to the caller, hence the free at the end.
  std::fclose(elsewhere);
  EXPECT_EQ(err, "tavik: port lost\n");
  EXPECT_EQ(std::string(captured, captured_n), "");
  std::free(captured);
}

TEST_F(LinkDiagnostics, AnOverLongLineIsCutNotOverrun) {
  const std::string word(2000, 'x');
  tavik::platform::LogLine("%s", word.c_str());
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_GT(log_.lines[0].size(), 100u);
  EXPECT_LT(log_.lines[0].size(), word.size());
}

}  // namespace

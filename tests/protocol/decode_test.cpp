// SPDX-License-Identifier: Apache-2.0
// Inbound decoding through the receiver: every row of the decode table fed as
// wire bytes, checked against the stores and the client window's queue.
#include <gtest/gtest.h>

#include <map>

#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "decode_table.h"
#include "load_state.h"
#include "protocol/dispatch.h"
#include "protocol/notifications.h"
#include "tavik_platform.h"

// Decodes framed bytes on the test's own thread: a receiver passes them to
// DispatchToProcessStores, which fills the RadioState and SystemState singletons and posts
// notifications to client windows. The Decoding fixture wires sender, receiver and window
// together, and its Feed turns one message into the list of posts it caused. Store values persist
// from one frame to the next within a test, and several checks depend on that.
TAVIK_LOAD_STATE_BEFORE_EACH_TEST();

namespace tavik {
namespace {

using test::Bytes;
using test::milliseconds;

// Registering a name that is already registered returns its existing id, so building this reverse
// map leaves the driver's ids unchanged.
std::map<uint32_t, std::string> NamesById() {
  std::map<uint32_t, std::string> names;
  for (const std::string& n : test::AllNotificationNames())
    names[tavik_register_message(n.c_str())] = n;
  return names;
}

// Cuts each name at its first '-', dropping the family suffix, so a post of UWM_KEY_NEXT with
// wparam 0 reads "UWM_KEY_NEXT(0) ". A post whose id has no known name still prints as "(0) ",
// which keeps it apart from an empty list.
std::string Describe(const std::vector<test::Posted>& posts) {
  std::string s;
  for (const auto& p : posts)
    s += p.name.substr(0, p.name.find('-')) + "(" + std::to_string(p.wparam) + ") ";
  return s.empty() ? "nothing" : s;
}

class Decoding : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver.SetSenderLink(&sender);
    receiver.SetFrameSink(DispatchToProcessStores, nullptr);
    SystemState::Instance().SetClientWindow(window.Handle());
  }
  // The drain waits zero milliseconds, so this relies on AcceptBytes decoding and posting before
  // it returns. Draining also empties the window, so posts of one message do not leak into the
  // next call.
  std::vector<test::Posted> Feed(const Bytes& message) {
    const Bytes frame = test::Frame(message);
    receiver.AcceptBytes(frame.data(), static_cast<uint32_t>(frame.size()));
    std::vector<test::Posted> got;
    for (const auto& m : window.Drain(milliseconds(0))) {
      EXPECT_EQ(0u, m.lparam);
      got.push_back({names[m.message], m.wparam});
    }
    return got;
  }

  // Declared before the receiver, which is given its address, so that it is destroyed after it.
  rmtBusSender sender;
  rmtBusReceiver receiver;
  test::ClientWindow window;
  std::map<uint32_t, std::string> names = NamesById();
};

TEST_F(Decoding, EveryRowStoresThenPosts) {
  for (const test::DecodeRow& row : test::DecodeRows()) {
    SCOPED_TRACE(row.label);
    const auto got = Feed(row.message);
    EXPECT_EQ(Describe(row.posts), Describe(got));
    if (row.check) row.check();
  }
}

// The phase goes 1, 2, 3: the end message {0x01, 0x00} leaves phase 1 as it is, {0x06, 0x00} moves
// to phase 2, and the same end message then shows the box, sets phase 3 and posts
// UWM_SYS_INIT_END.
TEST_F(Decoding, EndOfInitialisationCompletesThePhaseAfterTheMessageBox) {
  struct Box {
    static void Show(const char* text, void* ctx) {
      auto* self = static_cast<Box*>(ctx);
      self->text = text;
      // Sampled inside the callback: a 2 here shows that the phase becomes 3 only after the box
      // handler has been called.
      self->phase_while_shown = SystemState::Instance().GetValue(SystemPhase);
    }
    std::string text;
    uint32_t phase_while_shown = 0;
  } box;
  tavik_set_message_box_handler(&Box::Show, &box);
  SystemState::Instance().SetValue(1, SystemPhase);  // armed by TAVIK_init
  Feed({0x01, 0x00});                                // end before the step: no box
  EXPECT_EQ("", box.text);
  EXPECT_EQ(1u, SystemState::Instance().GetValue(SystemPhase));
  Feed({0x06, 0x00});
  EXPECT_EQ(2u, SystemState::Instance().GetValue(SystemPhase));
  const auto posts = Feed({0x01, 0x00});
  EXPECT_EQ("command is INIT END--2", box.text);
  EXPECT_EQ(2u, box.phase_while_shown);
  EXPECT_EQ(3u, SystemState::Instance().GetValue(SystemPhase));
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ(test::Sys("UWM_SYS_INIT_END"), posts[0].name);
  tavik_set_message_box_handler(nullptr, nullptr);
}

TEST_F(Decoding, ShortFramesWriteNothingAndPostNothing) {
  struct Case {
    const char* label;
    Bytes message;
  } cases[] = {
      {"radio item 0 with three payload bytes", test::RadioItem({0, 3, 0x27})},
      {"radio item 6 with seven name bytes",
       test::RadioItem({6, 'A', 'B', 'C', 'D', 'E', 'F', 'G'})},
      {"radio item 17 with one byte", test::RadioItem({17, 0x27})},
      {"radio item 41 without its value", test::RadioItem({41})},
      {"system item 4 with three clock bytes", test::SystemItem({4, 1, 2, 3})},
      {"system item 5 without its value", test::SystemItem({5, 0})},
      {"audio-setting table with 17 entries", Bytes(19, 0x07)},
      {"system snapshot of 40 bytes", test::WithoutLastByte(test::SystemSnapshot())},
      {"USB state without its state byte", {0x09, 0x00, 1}},
      {"power event without its code", {0x04, 0xF0}},
      {"key event without its code", {0x03, 0xF0}},
      {"message id alone", {0x02}},
  };
  // Leave recognisable bytes in the frame buffer first, so that a decoder
  // reading past the frame would find them.
  Feed(test::SystemSnapshot());
  // Baselines taken after the full snapshot and compared after every case, so a partial write by a
  // short frame shows up.
  const WideText version = SystemState::Instance().GetText(McuVersion);
  const uint32_t freq = RadioState::Instance().GetValue(Frequency);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ("nothing", Describe(Feed(c.message)));
    EXPECT_EQ(freq, RadioState::Instance().GetValue(Frequency));
    EXPECT_EQ(version, SystemState::Instance().GetText(McuVersion));
    EXPECT_EQ(0x01020304u, SystemState::Instance().GetValue(McuTime));
    // The 19-byte table case is filled with 0x07, so entry 0 would read 7 if a short table were
    // copied in part.
    EXPECT_EQ(0, SystemState::Instance().GetAudioSetting(0));
  }
}

// Several windows: the broadcast handle reaches each; a named client window
// alone receives once it is set.
TEST(Notifications, BroadcastUntilAClientWindowIsNamed) {
  rmtBusSender sender;
  rmtBusReceiver receiver;
  receiver.SetSenderLink(&sender);
  receiver.SetFrameSink(DispatchToProcessStores, nullptr);
  test::ClientWindow a, b;
  const uint32_t new_freq = tavik_register_message(test::Radio("UWM_RADIO_NEW_FREQ").c_str());
  const Bytes frame = test::Frame(test::RadioItem({0, 1, 0x27, 0x10}));
  EXPECT_EQ(0xFFFFu, SystemState::Instance().GetClientWindow());
  receiver.AcceptBytes(frame.data(), static_cast<uint32_t>(frame.size()));
  uint32_t w = 9, l = 9;
  EXPECT_TRUE(a.WaitFor(new_freq, &w, &l, milliseconds(0)));
  EXPECT_EQ(0u, w);
  EXPECT_EQ(0u, l);
  EXPECT_TRUE(b.WaitFor(new_freq, nullptr, nullptr, milliseconds(0)));

  SystemState::Instance().SetClientWindow(a.Handle());
  // The same frequency again: a still gets a post, so an unchanged value is announced too, while b
  // gets none now that a is named.
  receiver.AcceptBytes(frame.data(), static_cast<uint32_t>(frame.size()));
  EXPECT_TRUE(a.WaitFor(new_freq, nullptr, nullptr, milliseconds(0)));
  EXPECT_FALSE(b.WaitFor(new_freq, nullptr, nullptr, milliseconds(0)));
}

TEST(Notifications, RegisteredNamesAreExactlyTheSixtyOneInOrder) {
  const auto names = test::AllNotificationNames();
  ASSERT_EQ(61u, names.size());
  std::map<uint32_t, int> seen;
  for (int i = 0; i < 61; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(names[i].c_str(), NotificationName(i));
    const uint32_t id = tavik_register_message(names[i].c_str());
    EXPECT_NE(0u, id);
    // The test's registration yields the id the driver already holds for that name, which is how a
    // client and the driver agree on a message.
    EXPECT_EQ(id, NotificationId(i));
    seen[id]++;
  }
  EXPECT_EQ(61u, seen.size());  // all distinct
  // Ids in registration order: the library registered them at load, first.
  for (int i = 1; i < 61; ++i) EXPECT_LT(NotificationId(i - 1), NotificationId(i));
}

// Ids follow exact spelling. For this key event the driver posts UMW_KEY_VOL, with the M before
// the W, so a client that registers UWM_KEY_VOL gets a different id and sees nothing.
TEST(Notifications, NearMissSpellingIsAnotherMessage) {
  rmtBusSender sender;
  rmtBusReceiver receiver;
  receiver.SetSenderLink(&sender);
  receiver.SetFrameSink(DispatchToProcessStores, nullptr);
  test::ClientWindow window;
  SystemState::Instance().SetClientWindow(window.Handle());
  const uint32_t real = tavik_register_message(test::Sys("UMW_KEY_VOL").c_str());
  const uint32_t near_miss = tavik_register_message(test::Sys("UWM_KEY_VOL").c_str());
  EXPECT_NE(real, near_miss);
  const Bytes frame = test::Frame({0x03, 0xF0, 0x01});
  receiver.AcceptBytes(frame.data(), static_cast<uint32_t>(frame.size()));
  const auto got = window.Drain(milliseconds(0));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(real, got[0].message);
}

}  // namespace
}  // namespace tavik

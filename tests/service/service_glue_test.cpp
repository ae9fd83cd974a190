// SPDX-License-Identifier: Apache-2.0
// What the service and its clients share: the text conversion of the
// service's strings (the driver's UTF-16 to the bus's UTF-8, always valid as
// D-Bus requires, and back) and which object signals which notification.
#include <gtest/gtest.h>

#include "bus_names.h"
#include "utf16.h"

namespace {

using tavik::dbus::ToUtf16;
using tavik::dbus::ToUtf8;

TEST(ServiceText, Utf16ToUtf8) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"", ""},
      {u"TAVIK FM", "TAVIK FM"},
      {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},               // two- and three-byte forms
      {u"\U0001F4FB", "\xf0\x9f\x93\xbb"},                     // a surrogate pair
      {std::u16string(1, u'\xD83D') + u"x", "\xef\xbf\xbdx"},  // lone high surrogate
      {std::u16string(1, u'\xDC00'), "\xef\xbf\xbd"},          // lone low surrogate
      // Noncharacters, which D-Bus refuses; the characters around them pass.
      {u"\uFFFF\uFFFE\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {u"\uFDCF\uFDD0\uFDEF\uFDF0", "\xef\xb7\x8f\xef\xbf\xbd\xef\xbf\xbd\xef\xb7\xb0"},
      {u"\U0001FFFF\U0010FFFE\U0001FFFD", "\xef\xbf\xbd\xef\xbf\xbd\xf0\x9f\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(c.in.c_str()), c.out);
  EXPECT_EQ(ToUtf8(nullptr), "");
}

TEST(ServiceText, Utf8ToUtf16) {
  EXPECT_EQ(ToUtf16("TAVIK FM"), u"TAVIK FM");
  EXPECT_EQ(ToUtf16("\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xbb"), u"\u00e9\u20ac\U0001F4FB");
  EXPECT_EQ(ToUtf16("a\xffz"), u"a\uFFFDz");        // not a lead byte
  EXPECT_EQ(ToUtf16("\xe2\x82"), u"\uFFFD\uFFFD");  // cut short
}

TEST(ServiceGlue, EachNotificationIsSignalledOnItsFamilysObject) {
  using tavik::dbus::Family;
  using tavik::dbus::FamilyOfNotification;
  struct Case {
    const char* name;
    Family family;
  };
  const Case cases[] = {
      {"UWM_RADIO_AF_FREQ", Family::kRadio},    {"UWM_AUD_VOL", Family::kAudio},
      {"UMW_AUD_BASSQ", Family::kAudio},        {"UWM_AUD_MUTE", Family::kAudio},
      {"UWM_VID_CONTRAST", Family::kVideo},     {"UMW_KEY_VOL", Family::kSystem},
      {"UWM_KEY_NEXT", Family::kSystem},        {"UWM_SYS_EEPROM", Family::kSystem},
      {"UWM_RDS_TIME_UPDATA", Family::kSystem}, {"UWM_BT_NEW_CALL", Family::kSystem},
  };
  for (const auto& c : cases) EXPECT_EQ(FamilyOfNotification(c.name), c.family) << c.name;
}

}  // namespace

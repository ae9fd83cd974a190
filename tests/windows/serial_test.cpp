// SPDX-License-Identifier: Apache-2.0
// Serial devices on Windows without a port: names that are no serial device,
// a port that does not exist, and a mapping to something that is no port.
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mcu_peer.h"
#include "platform/files.h"
#include "tavik_platform.h"

namespace tp = tavik::platform;

namespace {

TEST(WindowsSerial, OnlyComNamesAreSerialDevices) {
  struct Case {
    const char* name;
    int accepted;
  } cases[] = {{"COM1:", 1},  {"com12:", 1}, {"COM255:", 1}, {"COM0:", 0}, {"COM256:", 0},
               {"COM01:", 0}, {"LPT1:", 0},  {"COM1:x", 0},  {"COM1", 0},  {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.accepted, tavik_map_device(c.name, nullptr));
  }
  tp::SetLastError(0);
  EXPECT_EQ(tp::kInvalidSerialHandle, tp::SerialOpen(u"LPT1:"));
  EXPECT_EQ(tp::kErrorFileNotFound, tp::GetLastError());
}

TEST(WindowsSerial, MissingPortAndNonPortFailToOpen) {
  EXPECT_EQ(tp::kInvalidSerialHandle, tp::SerialOpen(u"COM200:"));
  EXPECT_NE(tp::kErrorSuccess, tp::GetLastError());
  // A plain file opens with CreateFileW but has no comm state.
  tavik::test::TempRoot root;
  const std::string file = root.DocumentPath("not-a-port");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_EQ(1, tavik_map_device("COM9:", file.c_str()));
  EXPECT_EQ(tp::kInvalidSerialHandle, tp::SerialOpen(u"COM9:"));
  EXPECT_EQ(tp::kErrorInvalidHandle, tp::GetLastError());
  tavik_map_device("COM9:", nullptr);
  // Every operation refuses the invalid handle.
  tp::SerialLineSettings s;
  uint32_t n = 7;
  EXPECT_FALSE(tp::SerialGetLineSettings(tp::kInvalidSerialHandle, &s));
  EXPECT_FALSE(tp::SerialRead(tp::kInvalidSerialHandle, nullptr, 0, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(tp::kErrorInvalidHandle, tp::GetLastError());
}

}  // namespace

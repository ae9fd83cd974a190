// SPDX-License-Identifier: Apache-2.0
// Registered message names on Windows: every name the system takes gives an
// id of the registered range, never a system message's.
#include <gtest/gtest.h>

#include <cstdint>

#include "tavik_platform.h"

namespace {

TEST(Win32WindowMessages, EveryNameGivesARegisteredIdOrNone) {
  // Names that the system's atom table reads as numbers ("#16" is WM_CLOSE)
  // next to ordinary ones.
  const char* const names[] = {"#5",     "#16",    "#1",   "#70000",
                               "#49152", "#65535", "#abc", "tavik.test.ordinary"};
  for (const char* name : names) {
    const uint32_t id = tavik_register_message(name);
    if (id != 0) {
      EXPECT_GE(id, 0xC000u) << name;
      EXPECT_LE(id, 0xFFFFu) << name;
    }
  }
  // Ordinary names still register, the same name giving the same id.
  const uint32_t id = tavik_register_message("tavik.test.ordinary");
  EXPECT_GE(id, 0xC000u);
  EXPECT_EQ(id, tavik_register_message("tavik.test.ordinary"));
  EXPECT_EQ(0u, tavik_register_message("#16"));
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// Test helper: saves the settings in a fresh process. "ROOT once" saves the
// stores' initial values once; "ROOT loop FIRST" writes one byte to standard
// output and then saves generation FIRST, FIRST + 1, ... until it is killed
// (or for ten seconds at most).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "persistence/settings.h"
#include "settings_keys.h"
#include "tavik_platform.h"

int main(int argc, char** argv) {
  if (argc < 3 || tavik_set_root(argv[1]) != 1) return 2;
  if (std::strcmp(argv[2], "once") == 0) {
    tavik::SaveSettings();
    return 0;
  }
  if (std::strcmp(argv[2], "loop") != 0 || argc < 4) return 2;

  uint32_t generation = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const char ready = 'R';
  if (write(STDOUT_FILENO, &ready, 1) != 1) return 3;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    tavik::test::StoreGeneration(generation++);
    tavik::SaveSettings();
  }
  return 0;
}

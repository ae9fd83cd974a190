// SPDX-License-Identifier: Apache-2.0
// The environment's on/off switches, kept for the library's own threads.
#include "platform/env_switches.h"

#include <atomic>
#include <cstdlib>

namespace tavik::platform {

namespace {

constexpr const char* kNames[] = {"TAVIK_DEBUG", "TAVIK_LOG"};

// What a client thread read last; off until one has.
std::atomic<bool> g_kept[2];

thread_local bool t_library_thread = false;

bool ReadNow(EnvSwitch which) {
  const char* value = std::getenv(kNames[static_cast<int>(which)]);
  return value != nullptr && value[0] != 0 && !(value[0] == '0' && value[1] == 0);
}

}  // namespace

bool SwitchOn(EnvSwitch which) {
  std::atomic<bool>& kept = g_kept[static_cast<int>(which)];
  if (t_library_thread) return kept.load(std::memory_order_relaxed);
  const bool on = ReadNow(which);
  kept.store(on, std::memory_order_relaxed);
  return on;
}

void ReadEnvSwitches() {
  if (t_library_thread) return;
  for (const EnvSwitch which : {EnvSwitch::kDebug, EnvSwitch::kLog}) (void)SwitchOn(which);
}

void MarkLibraryThread() { t_library_thread = true; }

bool OnLibraryThread() { return t_library_thread; }

}  // namespace tavik::platform

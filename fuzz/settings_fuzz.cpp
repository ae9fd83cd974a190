// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary bytes as "\My Documents\ZEL.ini", through the load
// (every lookup) and a save, which must then read back as what the stores
// hold. Runs in a private temporary root.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "persistence/settings.h"
#include "state/radio_state.h"
#include "state/system_state.h"
#include "tavik_platform.h"

namespace {

std::string SettingsPath() {
  static std::string path = [] {
    char templ[] = "/tmp/tavik-fuzz-settings-XXXXXX";
    const char* dir = mkdtemp(templ);
    if (dir == nullptr) abort();
    tavik_set_root(dir);
    tavik_set_debug_sink([](const char*, void*) {}, nullptr);  // the load logs a lot
    return std::string(dir) + "/My Documents/ZEL.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = SettingsPath();
  tavik::LoadSettings();  // creates "My Documents" on first use; nothing to read yet
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  tavik::LoadSettings();
  tavik::SaveSettings();
  // What was saved loads back unchanged.
  const uint32_t volume = tavik::SystemState::Instance().GetValue(tavik::Volume);
  const uint32_t freq = tavik::RadioState::Instance().GetValue(tavik::Frequency);
  const tavik::WideText version = tavik::SystemState::Instance().GetText(tavik::McuVersion);
  tavik::LoadSettings();
  if (volume != tavik::SystemState::Instance().GetValue(tavik::Volume)) abort();
  if (freq != tavik::RadioState::Instance().GetValue(tavik::Frequency)) abort();
  if (!(version == tavik::SystemState::Instance().GetText(tavik::McuVersion))) abort();
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary bytes as "\My Documents\ZEL.ini", through the load
// (every lookup) and the save, three starts in a row. Properties:
//  - stable after one save: what the second start saved, the third start
//    loads and saves again unchanged (a fixed point after one save);
//  - nothing lost: what the first start loaded comes back at the second,
//    unless the version text is one that the file cannot carry through a
//    save, which writes it as it is, unquoted: white space at either end
//    (a value cut at its capacity just before white space, or one whose
//    quotes held it, as in "  abc"), which the next load drops; an opening
//    quote (left by a doubled one), which the next load drops; or an
//    unpaired UTF-16 surrogate, which the save writes as U+FFFD.
// Runs in a private root on a memory file system where there is one, so
// that the save's flush to storage costs nothing (the durability tests keep
// testing the real flush).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "persistence/settings.h"
#include "state/system_state.h"
#include "tavik_platform.h"

namespace {

std::string MakeRoot() {
  struct stat st;
  const bool shm =
      stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
  std::string templ = std::string(shm ? "/dev/shm" : "/tmp") + "/tavik-fuzz-settings-XXXXXX";
  const char* dir = mkdtemp(templ.data());
  if (dir == nullptr) abort();
  return dir;
}

std::string g_root;

// Leaves nothing behind in the memory file system.
void RemoveRoot() {
  for (const char* name : {"/My Documents/ZEL.ini", "/My Documents/ZEL.ini.tmp"})
    unlink((g_root + name).c_str());
  rmdir((g_root + "/My Documents").c_str());
  rmdir(g_root.c_str());
}

const std::string& SettingsPath() {
  static const std::string path = [] {
    const std::string root = MakeRoot();
    g_root = root;
    atexit(RemoveRoot);
    tavik_set_root(root.c_str());
    tavik_set_debug_sink([](const char*, void*) {}, nullptr);  // the load logs a lot
    tavik::LoadSettings();  // creates "My Documents"; nothing to read yet
    return root + "/My Documents/ZEL.ini";
  }();
  return path;
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}

tavik::WideText LoadedVersion() {
  return tavik::SystemState::Instance().GetText(tavik::McuVersion);
}

// One start and stop of the driver's settings: load, then save; the file saved.
std::string LoadAndSave(const std::string& path) {
  tavik::LoadSettings();
  tavik::SaveSettings();
  return ReadFile(path);
}

bool IsWhiteSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// Whether the version text as loaded survives a save and a load: no white
// space at either end and no opening quote (a loaded value of a line written
// plainly has neither), and no unpaired surrogate.
bool SurvivesASave(const tavik::WideText& text) {
  const char16_t* s = text.data();
  size_t n = 0;
  while (s[n] != 0) ++n;
  if (n > 0 && (IsWhiteSpace(s[0]) || s[0] == u'"' || IsWhiteSpace(s[n - 1]))) return false;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      ++i;  // a pair
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = SettingsPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  if (std::fclose(f) != 0) abort();

  const std::string first = LoadAndSave(path);
  const tavik::WideText first_version = LoadedVersion();
  const bool exact = SurvivesASave(first_version);
  const std::string second = LoadAndSave(path);
  const tavik::WideText second_version = LoadedVersion();
  if (first.empty() || second.empty()) abort();  // every save must have written the file
  // A fixed point after one save. The load depends on the file's bytes alone
  // (every slot is set, missing keys to their defaults), so when the second
  // save wrote what the first did, the third would too.
  if (second != first && LoadAndSave(path) != second) abort();
  if (exact && (second != first || !(second_version == first_version))) abort();  // nothing lost
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary bytes as "\My Documents\ZEL.ini", through the load
// (every lookup) and the save, start after start. The save writes each value
// as it is, unquoted, and the load trims white space and drops quotes, so a
// version text the file cannot carry through a save changes at the next
// start: white space at either end (a value cut at its capacity just before
// white space, or one whose quotes held it, as in "  abc"), an opening quote
// (left by a doubled one, as in ""abc"), or an unpaired UTF-16 surrogate,
// which the save writes as U+FFFD. Properties:
//  - nothing lost: when the version text a start loaded can survive a save,
//    the next start loads and saves exactly what that start did (so for
//    such files what the first start loaded comes back, and the second
//    save is a fixed point);
//  - settling: when it cannot, the next start's version text is shorter or
//    has no unpaired surrogate left, so the saves reach a fixed point within
//    a bounded number of starts (a text of nested quotes and white space
//    loses one layer per start).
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

// The version text holds at most 19 characters, so a text that loses one
// layer per start settles within this many starts.
constexpr int kMaxStarts = 24;

size_t Length(const tavik::WideText& text) {
  size_t n = 0;
  while (text.data()[n] != 0) ++n;
  return n;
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

  std::string saved = LoadAndSave(path);
  tavik::WideText version = LoadedVersion();
  for (int start = 2;; ++start) {
    if (saved.empty()) abort();  // every save must have written the file
    const bool survives = SurvivesASave(version);
    const std::string next = LoadAndSave(path);
    const tavik::WideText next_version = LoadedVersion();
    if (survives) {
      if (next != saved || !(next_version == version)) abort();  // nothing lost
      break;
    }
    const bool settling = Length(next_version) < Length(version) ||
                          (Length(next_version) == Length(version) && SurvivesASave(next_version));
    if (!settling || start > kMaxStarts) abort();
    saved = next;
    version = next_version;
  }
  return 0;
}

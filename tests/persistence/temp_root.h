/* SPDX-License-Identifier: Apache-2.0 */
// Test support for the persistence tests: a fresh device root in a temporary
// directory, file helpers on it, and capture of the debug output.
#pragma once

#ifndef _WIN32
#include <stdlib.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tavik_platform.h"

namespace tavik::test {

// A temporary directory with "My Documents" in it, set as the device root
// "\" for the life of the object.
class TempRoot {
 public:
  TempRoot() {
#ifdef _WIN32
    // No mkdtemp on Windows: a random name in the temporary folder, taken
    // only if the directory did not exist yet.
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_dir.empty(); ++attempt) {
      const std::filesystem::path candidate =
          base / ("tavik-persistence-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) m_dir = candidate.string();
    }
#else
    char pattern[] = "/tmp/tavik-persistence-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made != nullptr) m_dir = made;
#endif
    std::filesystem::create_directories(Documents());
    tavik_set_root(m_dir.c_str());
  }
  ~TempRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& Dir() const { return m_dir; }
  std::string Documents() const { return m_dir + "/My Documents"; }
  // The host path of a file in "\My Documents\".
  std::string InDocuments(const std::string& name) const { return Documents() + "/" + name; }
  std::string Settings() const { return InDocuments("ZEL.ini"); }
  std::string Temporary() const { return InDocuments("ZEL.ini.tmp"); }

 private:
  std::string m_dir;
};

// The path for the file streams. On Windows the \\?\ form, with backslashes
// only, so that names longer than MAX_PATH open too.
inline std::filesystem::path HostPath(const std::string& path) {
#ifdef _WIN32
  std::string native = path;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  if (native.size() >= 3 && native[1] == ':' && native[2] == '\\') native = "\\\\?\\" + native;
  return std::filesystem::path(native);
#else
  return std::filesystem::path(path);
#endif
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(HostPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(HostPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// UTF-16 little-endian bytes with the byte-order mark in front, from ASCII or
// UTF-16 text.
inline std::string Utf16LeWithMark(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Collects every debug message (UTF-8) while it lives.
class DebugCapture {
 public:
  DebugCapture() { tavik_set_debug_sink(&DebugCapture::Sink, this); }
  ~DebugCapture() { tavik_set_debug_sink(nullptr, nullptr); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
  }

 private:
  static void Sink(const char* text, void* ctx) {
    auto* self = static_cast<DebugCapture*>(ctx);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_messages.emplace_back(text);
  }

  std::mutex m_mutex;
  std::vector<std::string> m_messages;
};

}  // namespace tavik::test

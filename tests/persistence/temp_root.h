// Test support for the persistence tests: a fresh device root in a temporary
// directory, file helpers on it, and capture of the debug output.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "tavik_platform.h"

namespace tavik::test {

// A temporary directory with "My Documents" in it, set as the device root
// "\" for the life of the object.
class TempRoot {
 public:
  TempRoot() {
    char pattern[] = "/tmp/tavik-persistence-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made != nullptr) m_dir = made;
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

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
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

// SPDX-License-Identifier: Apache-2.0
// Where the device root is on Windows when no program sets it: TAVIK_ROOT,
// however long. Kept apart from the tests that set a root (a root once set
// stays for the process).
#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tavik_platform.h"

namespace tp = tavik::platform;

namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A TAVIK_ROOT longer than MAX_PATH twice over is the root: tavik_get_root
// names it and the files land below it.
TEST(WindowsFilesRoot, LongEnvironmentRootIsTheRoot) {
  char temp[MAX_PATH];
  const DWORD n = ::GetTempPathA(MAX_PATH, temp);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  std::random_device random;
  const std::string base = std::string(temp) + "tavik-root-" + std::to_string(random());
  std::vector<std::string> levels = {base};
  for (const char c : {'a', 'b', 'c', 'd'})
    levels.push_back(levels.back() + "\\" + std::string(200, c));
  const std::string root = levels.back();
  ASSERT_GT(root.size(), 2u * MAX_PATH);
  ASSERT_TRUE(::SetEnvironmentVariableA("TAVIK_ROOT", root.c_str()));

  std::vector<char> named(root.size() + 1);
  EXPECT_EQ(root.size(), tavik_get_root(named.data(), named.size()));
  EXPECT_EQ(root, std::string(named.data()));

  const std::wstring probe = L"\\\\?\\" + Wide(root) + L"\\My Documents\\probe.ini";
  tp::FileHandle f = tp::FileCreateForWrite(u"\\My Documents\\probe.ini");
  ASSERT_NE(f, tp::kInvalidFileHandle) << "error " << tp::GetLastError();
  tp::FileClose(f);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(probe.c_str()));

  ::DeleteFileW(probe.c_str());
  ::RemoveDirectoryW((L"\\\\?\\" + Wide(root) + L"\\My Documents").c_str());
  for (auto level = levels.rbegin(); level != levels.rend(); ++level)
    ::RemoveDirectoryW((L"\\\\?\\" + Wide(*level)).c_str());
  ::SetEnvironmentVariableA("TAVIK_ROOT", nullptr);
}

}  // namespace

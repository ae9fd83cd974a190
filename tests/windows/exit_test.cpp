// SPDX-License-Identifier: Apache-2.0
// A program that ends without TAVIK_uninit while the link runs on a real
// line: the library's exit handlers stop the link after the process's other
// threads have been ended wherever they were, and the program still ends.
// The program is windows_exit_child.exe (see exit_child.cpp), started here
// with the driver's end of a null-modem line as its COM1.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

std::wstring ChildPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  return (std::filesystem::path(self).parent_path() / L"windows_exit_child.exe").wstring();
}

TEST(WindowsExit, AProgramEndingWhileTheLinkWaitsForInputEnds) {
  const char* line = std::getenv("TAVIK_TEST_LINE");
  ASSERT_NE(line, nullptr) << "run under tests/support/null_modem.py";
  char temp[MAX_PATH];
  const DWORD n = ::GetTempPathA(MAX_PATH, temp);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  std::random_device random;
  const std::string root = std::string(temp) + "tavik-exit-" + std::to_string(random());
  ASSERT_TRUE(::SetEnvironmentVariableA("TAVIK_ROOT", root.c_str()));
  ASSERT_TRUE(::SetEnvironmentVariableA("TAVIK_COM1", line));

  std::wstring command = L"\"" + ChildPath() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child))
      << "error " << ::GetLastError();
  ::CloseHandle(child.hThread);
  // A bound only: an exit that waits for what an ended thread held never ends.
  const DWORD waited = ::WaitForSingleObject(child.hProcess, 30000);
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(child.hProcess, 1);
    ::WaitForSingleObject(child.hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hProcess);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), waited) << "the program did not end";
  // Under Wine the receiver's first wait for input starts a thread, from
  // which the program ends (3); elsewhere, or when that thread started
  // before the child looked for it, it ends from main (4). Either way it
  // must have started the link and ended by itself.
  EXPECT_TRUE(code == 3u || code == 4u) << "exit code " << code;

  ::SetEnvironmentVariableA("TAVIK_COM1", nullptr);
  ::SetEnvironmentVariableA("TAVIK_ROOT", nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace

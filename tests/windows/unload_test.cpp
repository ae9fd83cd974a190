// SPDX-License-Identifier: Apache-2.0
// A program that unloads TAVIK.dll while the link runs: the library's
// static bus manager stops both bus threads at unload (under the loader
// lock), so the unload returns, and a new load starts a fresh link.
// (This program does not link the library: it loads it by its name.)
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

struct Outcome {
  int first_init = -1;
  bool unloaded = false;
  int second_init = -1;
  int second_uninit = -1;
};

using Export = int (*)();

Export Find(HMODULE library, const char* name) {
  return reinterpret_cast<Export>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

// Each case under a temporary root of its own, with no device behind COM1
// (the bus threads run all the same).
class WindowsUnload : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    const DWORD n = ::GetTempPathA(MAX_PATH, temp);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
    std::random_device random;
    root_ = std::string(temp) + "tavik-unload-" + std::to_string(random());
    ASSERT_TRUE(::SetEnvironmentVariableA("TAVIK_ROOT", root_.c_str()));
    ASSERT_TRUE(::SetEnvironmentVariableA("TAVIK_COM1", "\\\\.\\COM250"));
  }
  void TearDown() override {
    ::SetEnvironmentVariableA("TAVIK_COM1", nullptr);
    ::SetEnvironmentVariableA("TAVIK_ROOT", nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // Runs `body` on a thread of its own and gives its exit code. The wait is
  // a bound only: a load or unload that waits under the loader lock never
  // returns, and the process is ended with `hung` said.
  static DWORD RunBounded(LPTHREAD_START_ROUTINE body, void* arg, const std::string& hung) {
    const HANDLE worker = ::CreateThread(nullptr, 0, body, arg, 0, nullptr);
    if (worker == nullptr) return ~DWORD{0};
    if (::WaitForSingleObject(worker, 30000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << hung;
      ::fflush(stdout);
      ::TerminateProcess(::GetCurrentProcess(), 1);  // the loader lock stays taken
    }
    DWORD code = 0;
    ::GetExitCodeThread(worker, &code);
    ::CloseHandle(worker);
    return code;
  }

  std::string root_;
};

DWORD WINAPI LoadStartUnload(void* arg) {
  auto* out = static_cast<Outcome*>(arg);
  HMODULE library = ::LoadLibraryW(L"TAVIK.dll");
  if (library == nullptr) return 1;
  out->first_init = Find(library, "TAVIK_init")();
  ::FreeLibrary(library);  // while started: no TAVIK_uninit
  out->unloaded = true;
  library = ::LoadLibraryW(L"TAVIK.dll");
  if (library == nullptr) return 1;
  out->second_init = Find(library, "TAVIK_init")();
  out->second_uninit = Find(library, "TAVIK_uninit")();
  ::FreeLibrary(library);
  return 0;
}

TEST_F(WindowsUnload, UnloadingWhileTheLinkRunsStopsItAndALoadStartsAfresh) {
  Outcome outcome;
  EXPECT_EQ(0u, RunBounded(LoadStartUnload, &outcome, "the unload did not return"));
  EXPECT_EQ(1, outcome.first_init);
  EXPECT_TRUE(outcome.unloaded);
  // The unload destroyed the manager: the new one starts the link again.
  EXPECT_EQ(1, outcome.second_init);
  EXPECT_EQ(1, outcome.second_uninit);
}

struct PluginOutcome {
  bool loaded = false;
  int init = -1;
  int stop = -1;
};

DWORD WINAPI LoadPluginAndStop(void* arg) {
  auto* out = static_cast<PluginOutcome*>(arg);
  HMODULE plugin = ::LoadLibraryW(L"windows_init_plugin.dll");
  if (plugin == nullptr) return 1;
  out->loaded = true;
  out->init = Find(plugin, "PluginInitResult")();
  out->stop = Find(plugin, "PluginStop")();
  ::FreeLibrary(plugin);
  return 0;
}

TEST_F(WindowsUnload, ALibraryThatStartsTheLinkFromItsEntryPointLoads) {
  PluginOutcome outcome;
  // A TAVIK_init that waits for its threads under the loader lock never
  // returns, and the load with it.
  EXPECT_EQ(
      0u,
      RunBounded(LoadPluginAndStop, &outcome,
                 "the load of a library calling TAVIK_init from its entry point did not return"));
  EXPECT_TRUE(outcome.loaded);
  EXPECT_EQ(1, outcome.init);
  EXPECT_EQ(1, outcome.stop);
}

}  // namespace

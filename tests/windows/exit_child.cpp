// SPDX-License-Identifier: Apache-2.0
// The program exit_test.cpp starts: it loads TAVIK.dll, starts the link on
// its COM1 (a real line) and ends without TAVIK_uninit while the receiver
// waits for the line's first input. Under Wine that wait (WaitCommEvent)
// runs on a thread of Wine's own, which the program sees start (a TLS
// callback of this program runs in each new thread): it ends the process
// from that thread, before the wait can end, so that the receiver is ended
// during the wait or with it outstanding. Where no such thread starts (on
// Windows), the program ends from main after a while instead.
//
// Exit codes: 3 ended from the thread that started while the link ran,
// 4 ended from main, 1 and 2 the library could not be loaded or started.
#include <windows.h>

#include <atomic>

namespace {

constexpr UINT kExitFromThread = 3;
constexpr int kExitFromMain = 4;
constexpr DWORD kWaitForAThreadMs = 2000;

std::atomic<bool> g_linked{false};   // TAVIK_init has returned: both bus threads run
std::atomic<bool> g_exiting{false};  // one exit only

void NTAPI OnThread(void*, DWORD reason, void*) {
  if (reason != DLL_THREAD_ATTACH || !g_linked.load()) return;
  if (g_exiting.exchange(true)) return;
  ::ExitProcess(kExitFromThread);
}

}  // namespace

// Called by the loader for each thread that starts (the C runtime's TLS
// directory lists the callbacks of the .CRT$XL* sections).
extern "C" __attribute__((used, section(".CRT$XLF")))
const PIMAGE_TLS_CALLBACK tavik_exit_child_on_thread = OnThread;

int main() {
  const HMODULE library = ::LoadLibraryW(L"TAVIK.dll");
  if (library == nullptr) return 1;
  const auto init =
      reinterpret_cast<int (*)()>(reinterpret_cast<void*>(::GetProcAddress(library, "TAVIK_init")));
  if (init == nullptr || init() != 1) return 2;
  g_linked.store(true);
  const HANDLE never = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::WaitForSingleObject(never, kWaitForAThreadMs);
  // A thread that is ending the process already: that exit is the one.
  if (g_exiting.exchange(true)) ::WaitForSingleObject(never, INFINITE);
  return kExitFromMain;  // without TAVIK_uninit
}

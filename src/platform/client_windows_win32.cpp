// SPDX-License-Identifier: Apache-2.0
// Client windows of the C API as real message-only windows (parent
// HWND_MESSAGE): the driver posts to them with PostMessageW, and the thread
// that created one takes its messages with tavik_window_get_message. Such
// windows are not top-level, so HWND_BROADCAST misses them: the broadcast
// handle reaches them through the table of this process's client windows.
#include <cstdint>

#include "platform/link_diagnostics.h"
#include "platform/win32_internal.h"
#include "tavik_platform.h"

namespace {

constexpr wchar_t kClassName[] = L"tavik.client-window";
constexpr size_t kMaxWindows = 64;

// The live client windows of this process, for the broadcast handle.
SRWLOCK g_table_lock = SRWLOCK_INIT;
HWND g_windows[kMaxWindows] = {};

bool AddWindow(HWND hwnd) {
  ::AcquireSRWLockExclusive(&g_table_lock);
  bool added = false;
  for (HWND& slot : g_windows) {
    if (slot == nullptr || !::IsWindow(slot)) {
      slot = hwnd;
      added = true;
      break;
    }
  }
  ::ReleaseSRWLockExclusive(&g_table_lock);
  return added;
}

void RemoveWindow(HWND hwnd) {
  ::AcquireSRWLockExclusive(&g_table_lock);
  for (HWND& slot : g_windows) {
    if (slot == hwnd) slot = nullptr;
  }
  ::ReleaseSRWLockExclusive(&g_table_lock);
}

void Destroy(HWND hwnd) {
  RemoveWindow(hwnd);
  ::DestroyWindow(hwnd);
}

// Asks the creating thread to destroy the window (DestroyWindow works only
// on the thread that owns it).
UINT DestroyRequest() {
  static const UINT id = ::RegisterWindowMessageW(L"tavik.client-window.destroy");
  return id;
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

bool RegisterClassOnce() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

HWND ToHwnd(uint32_t window) {
  return reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(window)));
}

uint32_t ToHandle(HWND hwnd) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)); }

// Whether `window` is a client window of this library owned by this thread.
bool OwnedHere(HWND hwnd) {
  if (hwnd == nullptr || !::IsWindow(hwnd)) return false;
  if (::GetWindowThreadProcessId(hwnd, nullptr) != ::GetCurrentThreadId()) return false;
  wchar_t name[64];
  return ::GetClassNameW(hwnd, name, 64) > 0 && ::lstrcmpW(name, kClassName) == 0;
}

}  // namespace

namespace tavik::platform::win32 {

bool PostToClientWindows(uint32_t message, uint32_t wParam, uint32_t lParam) {
  bool delivered = false;
  ::AcquireSRWLockShared(&g_table_lock);
  for (HWND slot : g_windows) {
    if (slot == nullptr) continue;
    if (::PostMessageW(slot, message, wParam, static_cast<LPARAM>(lParam)))
      delivered = true;
    else if (::GetLastError() == ERROR_NOT_ENOUGH_QUOTA)  // a full queue
      Link().Add(Link().notifications_lost);
  }
  ::ReleaseSRWLockShared(&g_table_lock);
  return delivered;
}

}  // namespace tavik::platform::win32

extern "C" {

uint32_t tavik_window_create(void) {
  if (!RegisterClassOnce()) return 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    HWND hwnd = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ThisModule(), nullptr);
    if (hwnd == nullptr) return 0;
    const uint32_t handle = ToHandle(hwnd);
    // The handle must not read as "none" or as the broadcast handle.
    if (handle != 0 && handle != 0xFFFF && ToHwnd(handle) == hwnd) {
      if (AddWindow(hwnd)) return handle;
      ::DestroyWindow(hwnd);
      return 0;  // as many windows as the table holds
    }
    ::DestroyWindow(hwnd);
  }
  return 0;
}

void tavik_window_destroy(uint32_t window) {
  const HWND hwnd = ToHwnd(window);
  if (window == 0 || window == 0xFFFF || !::IsWindow(hwnd)) return;
  if (OwnedHere(hwnd)) {
    Destroy(hwnd);
  } else {
    // Another thread's window: its owner destroys it when it next looks for
    // a message (and returns -1 from tavik_window_get_message).
    ::PostMessageW(hwnd, DestroyRequest(), 0, 0);
  }
}

int tavik_window_get_message(uint32_t window, tavik_msg* msg, int timeout_ms) {
  const HWND hwnd = ToHwnd(window);
  if (window == 0 || window == 0xFFFF || !OwnedHere(hwnd)) return -1;
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    MSG m;
    if (::PeekMessageW(&m, hwnd, 0, 0, PM_REMOVE)) {
      if (m.message == DestroyRequest()) {
        Destroy(hwnd);
        return -1;
      }
      if (msg != nullptr) {
        msg->window = window;
        msg->message = m.message;
        msg->wparam = static_cast<uint32_t>(m.wParam);
        msg->lparam = static_cast<uint32_t>(m.lParam);
      }
      return 1;
    }
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      const ULONGLONG spent = ::GetTickCount64() - start;
      if (spent >= static_cast<ULONGLONG>(timeout_ms)) return 0;
      wait = static_cast<DWORD>(static_cast<ULONGLONG>(timeout_ms) - spent);
    }
    // Wakes for messages that came after the PeekMessage above; messages of
    // the thread's other windows stay queued for their readers.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_POSTMESSAGE | QS_SENDMESSAGE, 0);
    if (!::IsWindow(hwnd)) return -1;
  }
}

int tavik_window_fd(uint32_t) {
  // Windows' event loops wait on the thread's message queue
  // (MsgWaitForMultipleObjects), not on a descriptor.
  return -1;
}

}  // extern "C"

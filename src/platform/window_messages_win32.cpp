// SPDX-License-Identifier: Apache-2.0
// Registered window messages and posting through user32: RegisterWindowMessageW
// and PostMessageW, with 0xFFFF being HWND_BROADCAST itself (plus this
// process's message-only client windows, which it does not reach).
#include "platform/link_diagnostics.h"
#include "platform/win32_internal.h"
#include "platform/window_messages.h"

namespace tavik::platform {

namespace {
constexpr size_t kMaxNameLength = 255;
}  // namespace

uint32_t RegisterWindowMessage(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return 0;
  size_t length = 0;
  while (name[length] != 0) {
    if (++length > kMaxNameLength) return 0;
  }
  const UINT id = ::RegisterWindowMessageW(reinterpret_cast<const wchar_t*>(name));
  // A name of the integer-atom form ("#16") gives that number, a system
  // message (WM_CLOSE), which a broadcast would post to every top-level
  // window: only ids of the registered range are given out.
  return id >= 0xC000 && id <= 0xFFFF ? id : 0;
}

bool PostWindowMessage(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam) {
  // Window 0 would post to the calling thread's own queue: nothing is there.
  if (window == 0) return false;
  static_assert(kBroadcastWindow == 0xFFFF, "the broadcast handle is HWND_BROADCAST");
  // Window handles keep 32 significant bits on 64-bit Windows; they are
  // widened by sign extension.
  const HWND hwnd = reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(window)));
  const bool posted = ::PostMessageW(hwnd, message, static_cast<WPARAM>(wParam),
                                     static_cast<LPARAM>(lParam)) != FALSE;
  // A full queue refuses the post with ERROR_NOT_ENOUGH_QUOTA.
  if (!posted && ::GetLastError() == ERROR_NOT_ENOUGH_QUOTA) Link().Add(Link().notifications_lost);
  // HWND_BROADCAST reaches top-level windows only; the client windows of
  // this process are message-only windows and are reached one by one.
  if (window != kBroadcastWindow) return posted;
  return win32::PostToClientWindows(message, wParam, lParam) || posted;
}

}  // namespace tavik::platform

// SPDX-License-Identifier: Apache-2.0
// A library that starts the link from its entry point, as it is loaded
// (under the loader lock), and stops it when asked; unload_test.cpp loads it.
#include <windows.h>

#include "tavik.h"

namespace {
int g_init_result = -1;
}  // namespace

extern "C" __declspec(dllexport) int PluginInitResult() { return g_init_result; }
extern "C" __declspec(dllexport) int PluginStop() { return TAVIK_uninit(); }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_init_result = TAVIK_init();
  return TRUE;
}

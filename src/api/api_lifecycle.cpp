// SPDX-License-Identifier: Apache-2.0
// The two lifecycle exports; they forward to the process's bus manager.
#include "bus/bus_manager.h"
#include "tavik.h"

extern "C" {

TAVIK_API int32_t TAVIK_init(void) { return tavik::rmtBusManager::Instance().Init(); }

TAVIK_API int32_t TAVIK_uninit(void) { return tavik::rmtBusManager::Instance().Uninit(); }

}  // extern "C"

/* SPDX-License-Identifier: Apache-2.0 */
// The timer observer of thread.h, kept here for both thread backends: each
// reports the expiries its loop takes.
#pragma once

#include <cstdint>

#include "platform/thread.h"

namespace tavik::platform {

// Calls the observer, if one is set, for one expiry taken by `thread`.
void ReportTimerExpiry(const CWinThread* thread, uint32_t timer_id, int64_t deadline_ns,
                       int64_t woke_ns);

}  // namespace tavik::platform

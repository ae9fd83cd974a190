/* SPDX-License-Identifier: Apache-2.0 */
// The describer the driver gives the platform's wire trace: cuts each
// direction's bytes into frames, acknowledgements and loose bytes, and puts
// each in the words of the simulator's trace.
#pragma once

#include "platform/wire_trace.h"

namespace tavik::wire {

const platform::WireDescriber& TraceDescriber();

}  // namespace tavik::wire

/* SPDX-License-Identifier: Apache-2.0 */
// Every family's setters and getters as one table of calls, for client
// threads that hammer the library. Arguments vary with a running number;
// they stay within what the MCU simulator takes as ordinary requests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik::test {

using ClientCall = void (*)(uint32_t n);

// The calls, and how many there are.
const ClientCall* ClientCalls();
size_t ClientCallCount();
// The entry that calls Aud_SetVolume.
ClientCall VolumeSetter();

}  // namespace tavik::test

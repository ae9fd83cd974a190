/* SPDX-License-Identifier: Apache-2.0 */
// Describes host and MCU messages in words, for the wire traces of the
// simulator and of the driver.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik::wire {

// Each writes a one-line description of the message (kind first for the
// host, id first for the MCU) into `out` (always terminated, cut to `n`)
// and returns `out`. Messages outside the catalogue are described by their
// bytes.
const char* DescribeHostMessage(const uint8_t* message, size_t len, char* out, size_t n);
const char* DescribeMcuMessage(const uint8_t* message, size_t len, char* out, size_t n);

// The key's name for a key code ("mute", "mode", ...), or null.
const char* KeyName(uint8_t code);
// The key code of a name, or -1.
int KeyCode(const char* name);

}  // namespace tavik::wire

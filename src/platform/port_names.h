/* SPDX-License-Identifier: Apache-2.0 */
// "COMn:" device names, and the devices a client mapped them to with
// tavik_map_device (MapDevice), shared by both serial backends.
#pragma once

#include <string>

namespace tavik::platform::ports {

// "COMn:" (any letter case, the colon required) gives n in 1..255, else 0.
unsigned PortNumber(const char* name);
unsigned PortNumber(const char16_t* name);

// The path (UTF-8) that MapDevice gave port n; empty when it has none.
std::string MappedPath(unsigned port);

}  // namespace tavik::platform::ports

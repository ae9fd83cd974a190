/* SPDX-License-Identifier: Apache-2.0 */
// tavikctl --service: every command runs through the tavikd service on
// D-Bus instead of a driver loaded in this process.
#pragma once

#include <string>

namespace tavikctl {

// Connects to the service on the session bus or the system bus and routes
// the driver's C API through it from now on. False with `error` set when
// the bus or the service is not there.
bool UseService(bool session_bus, std::string* error);
// True once UseService succeeded.
bool UsingService();
// A command begins: the failures of the calls before it are forgotten.
void BeginServiceCommand();
// True when a call to the service failed (not one that rejected its
// argument) since the command began: what a getter gave then is no value.
bool ServiceCallFailed();
// True once the bus dropped the service's connection (said on stderr once):
// every wait then ends at once and the command fails.
bool ServiceLost();

}  // namespace tavikctl

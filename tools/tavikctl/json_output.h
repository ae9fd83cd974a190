/* SPDX-License-Identifier: Apache-2.0 */
// tavikctl --json: one JSON object per line on standard output, for each
// notification shown and for each command's result (its exit code and the
// lines it printed), written with nlohmann-json.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "session.h"

namespace tavikctl::json {

void Enable();
bool Enabled();

// {"type":"notification","time":..,"name":..,"id":..,"wparam":..,"lparam":..,"state":..}
// False when the output could not take it.
bool PrintNotification(const Session& s, const Msg& m);

// Runs `run`, the command of `words`, with what it prints to standard output
// and standard error captured, then prints {"type":"result","command":..,
// "args":[..],"exit":..,"output":[lines],"errors":[lines]}. Returns the
// command's exit code.
int RunCaptured(const std::vector<std::string>& words, const std::function<int()>& run);

}  // namespace tavikctl::json

/* SPDX-License-Identifier: Apache-2.0 */
// The simulator's console: one text command per line, from standard input
// or from any client that drives a McuSimulator.
#pragma once

#include <cstdio>
#include <string>

#include "simulator.h"

namespace tavik::sim {

enum class ConsoleResult { kOk, kError, kQuit };

// Carries out one command line on `sim`, writing any answer to `out`.
ConsoleResult RunConsoleCommand(McuSimulator& sim, const std::string& line, FILE* out);

// The list of commands, for "help".
const char* ConsoleHelp();

// "0.001", "1e-3" or "1/1000"; false when not a rate in [0, 1].
bool ParseRate(const char* text, double* rate);

}  // namespace tavik::sim

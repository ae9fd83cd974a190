/* SPDX-License-Identifier: Apache-2.0 */
// The environment's on/off switches of the diagnostics (TAVIK_DEBUG,
// TAVIK_LOG), read only where that is safe. A getenv on one of the
// library's own threads could race with a setenv of the application's (the
// C library's environment has no lock for its readers) and crash there, so
// those threads take what a client thread last read instead.
#pragma once

namespace tavik::platform {

enum class EnvSwitch { kDebug, kLog };

// Whether the switch is on: unset, "" and "0" are off, anything else on.
// On a client thread the environment is read now (and kept); on a thread of
// the library's own, what a client thread read last.
bool SwitchOn(EnvSwitch which);

// Reads every switch on the calling thread, a client's: a thread the library
// starts is started so, and begins with the values of that moment.
void ReadEnvSwitches();

// Marks the calling thread as one of the library's own (a worker thread, the
// trace's writer): from now on it reads no environment.
void MarkLibraryThread();
bool OnLibraryThread();

}  // namespace tavik::platform

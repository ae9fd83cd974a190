/* SPDX-License-Identifier: Apache-2.0 */
// The settings that survive a restart: LoadSettings fills the stores from
// "\My Documents\ZEL.ini" at every TAVIK_init, SaveSettings writes them back
// at every TAVIK_uninit.
#pragma once

namespace tavik {

void LoadSettings();
void SaveSettings();

}  // namespace tavik

/* SPDX-License-Identifier: Apache-2.0 */
/* A client program built outside the tree against an installed tavik (by
 * pkg-config or by find_package(tavik CONFIG)): it opens the line to an MCU,
 * waits for the MCU's initialisation, sets the volume and waits for the
 * MCU's report of it.
 *   tavik-consumer SERIAL-DEVICE ROOT-DIR VOLUME
 * Exits 0 when UWM_AUD_VOL arrived with the volume asked for and
 * Aud_GetVolume() agrees; 1 otherwise. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "tavik.h"
#include "tavik_notifications.h"
#include "tavik_platform.h"

/* Waits up to `seconds` for `message` on `window`; its wParam in *wparam. */
static int wait_for(uint32_t window, uint32_t message, int seconds, uint32_t* wparam) {
  const time_t deadline = time(NULL) + seconds;
  tavik_msg m;
  while (time(NULL) < deadline) {
    if (tavik_window_get_message(window, &m, 200) != 1) continue;
    if (m.message == message) {
      *wparam = m.wparam;
      return 1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s SERIAL-DEVICE ROOT-DIR VOLUME\n", argv[0]);
    return 2;
  }
  const uint32_t volume = (uint32_t)strtoul(argv[3], NULL, 10);
  const uint32_t init_end = tavik_register_message(TAVIK_NAME_UWM_SYS_INIT_END);
  const uint32_t vol = tavik_register_message(TAVIK_NAME_UWM_AUD_VOL);
  if (!tavik_map_device("COM1:", argv[1]) || !tavik_set_root(argv[2]) || !init_end || !vol) {
    fprintf(stderr, "consumer: cannot map the line or the root\n");
    return 1;
  }
  const uint32_t window = tavik_window_create();
  Api_SetHwnd(window);
  if (TAVIK_init() != 1) {
    fprintf(stderr, "consumer: TAVIK_init failed\n");
    return 1;
  }
  uint32_t wparam = 0;
  int ok = wait_for(window, init_end, 10, &wparam);
  if (!ok) fprintf(stderr, "consumer: the MCU did not report its initialisation\n");
  if (ok && Aud_SetVolume(volume) != 1) {
    fprintf(stderr, "consumer: Aud_SetVolume(%u) refused\n", (unsigned)volume);
    ok = 0;
  }
  /* Reports of other volumes (the MCU's state at start) are passed over. */
  while (ok && (ok = wait_for(window, vol, 10, &wparam)) && wparam != volume) {
  }
  if (ok && Aud_GetVolume() != volume) {
    fprintf(stderr, "consumer: Aud_GetVolume() is %u\n", (unsigned)Aud_GetVolume());
    ok = 0;
  }
  TAVIK_uninit();
  tavik_window_destroy(window);
  if (!ok) {
    fprintf(stderr, "consumer: no UWM_AUD_VOL with volume %u\n", (unsigned)volume);
    return 1;
  }
  printf("UWM_AUD_VOL %u, Aud_GetVolume %u\n", (unsigned)wparam, (unsigned)Aud_GetVolume());
  return 0;
}

/* SPDX-License-Identifier: Apache-2.0 */
/* glib_client.c - a complete tavik client in a GLib main loop.
 *
 * Starts the driver, shows the volume, the frequency and the RDS programme
 * service name as the MCU reports them, and sets the volume given on the
 * command line. The client window's descriptor is one more source of the
 * GMainLoop (g_unix_fd_add); the driver's threads never call into GLib, so
 * every handler runs on the loop's thread. Ctrl-C, SIGTERM and a hang-up
 * quit the loop (g_unix_signal_add), and so does a closed standard output
 * (SIGPIPE, as after "| head"); the driver is then stopped in order.
 *
 *   usage: tavik-example-glib [--once] [VOLUME]
 *     VOLUME  0..100, sent with Aud_SetVolume
 *     --once  exit 0 when the MCU reports VOLUME back (1 after 5 s without)
 *
 * Build: cc glib_client.c $(pkg-config --cflags --libs glib-2.0 tavik)
 * Run against the simulated MCU, from the top of the tree:
 *   examples/run-with-sim.sh build/bin/tavik-example-glib 20
 */
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavik.h"
#include "tavik_notifications.h"
#include "tavik_platform.h"

typedef struct client {
  GMainLoop* loop;
  uint32_t window;
  uint32_t vol, freq, ps, init_end; /* registered ids */
  long wanted_volume;               /* -1: none */
  gboolean once;
  int rc;
} client;

static void print_frequency(void) {
  const uint32_t f = Radio_GetCurrentFreq();
  if (Radio_GetCurrentBand() == 2)
    g_print("frequency %u kHz\n", (unsigned)f);
  else
    g_print("frequency %u.%02u MHz\n", (unsigned)(f / 100), (unsigned)(f % 100));
}

static void print_ps_name(void) {
  /* The driver's texts are UTF-16 (tavik_char16 is 16 bits wide, as gunichar2). */
  gchar* ps = g_utf16_to_utf8((const gunichar2*)Rds_GetPSdata(), -1, NULL, NULL, NULL);
  g_print("PS name \"%s\"\n", ps ? ps : "");
  g_free(ps);
}

static void print_all(void) {
  g_print("volume %u\n", (unsigned)Aud_GetVolume());
  print_frequency();
  print_ps_name();
}

static void handle(client* c, const tavik_msg* m) {
  if (m->message == c->vol) {
    /* UWM_AUD_VOL carries the new volume in wParam; the getter agrees. */
    g_print("UWM_AUD_VOL wParam=%u: volume %u\n", (unsigned)m->wparam, (unsigned)Aud_GetVolume());
    if (c->once && m->wparam == (uint32_t)c->wanted_volume) g_main_loop_quit(c->loop);
  } else if (m->message == c->freq) {
    g_print("UWM_RADIO_NEW_FREQ: ");
    print_frequency();
  } else if (m->message == c->ps) {
    g_print("UWM_RADIO_NEW_PS: ");
    print_ps_name();
  } else if (m->message == c->init_end) {
    /* The MCU's state report at start-up fills the mirror without a
     * notification per value; the end of its initialisation follows it. */
    g_print("UWM_SYS_INIT_END:\n");
    print_all();
  }
}

/* The window's descriptor is readable: take every pending message. */
static gboolean on_window(gint fd, GIOCondition condition, gpointer data) {
  client* c = data;
  tavik_msg m;
  (void)fd;
  (void)condition;
  while (g_main_loop_is_running(c->loop) && tavik_window_get_message(c->window, &m, 0) == 1)
    handle(c, &m);
  return G_SOURCE_CONTINUE;
}

/* The source stays: removing the last one of a signal puts back its default
 * action, and a second Ctrl-C would then kill the program before
 * TAVIK_uninit has saved the settings. */
static gboolean on_signal(gpointer data) {
  g_main_loop_quit(((client*)data)->loop);
  return G_SOURCE_CONTINUE;
}

/* g_unix_signal_add takes no SIGPIPE: a closed output stops the program as
 * SIGTERM does (raise is async-signal-safe). */
static void on_closed_output(int sig) {
  (void)sig;
  raise(SIGTERM);
}

static gboolean on_timeout(gpointer data) {
  client* c = data;
  g_printerr("the MCU did not report volume %ld\n", c->wanted_volume);
  c->rc = 1;
  g_main_loop_quit(c->loop);
  return G_SOURCE_REMOVE;
}

static int usage(void) {
  g_printerr("usage: tavik-example-glib [--once] [VOLUME]\n");
  return 2;
}

int main(int argc, char** argv) {
  client c;
  int i;
  memset(&c, 0, sizeof c);
  c.wanted_volume = -1;
  for (i = 1; i < argc; ++i) {
    char* end;
    if (strcmp(argv[i], "--once") == 0) {
      c.once = TRUE;
      continue;
    }
    c.wanted_volume = strtol(argv[i], &end, 10);
    if (*argv[i] == '\0' || *end != '\0' || c.wanted_volume < 0 || c.wanted_volume > 255)
      return usage();
  }
  if (c.once && c.wanted_volume < 0) return usage();
  setvbuf(stdout, NULL, _IOLBF, 0);

  /* The ids: the same name strings the driver registered at load. */
  c.vol = tavik_register_message(TAVIK_NAME_UWM_AUD_VOL);
  c.freq = tavik_register_message(TAVIK_NAME_UWM_RADIO_NEW_FREQ);
  c.ps = tavik_register_message(TAVIK_NAME_UWM_RADIO_NEW_PS);
  c.init_end = tavik_register_message(TAVIK_NAME_UWM_SYS_INIT_END);

  /* The client window, named before the link starts. */
  c.window = tavik_window_create();
  if (c.window == 0) {
    g_printerr("no client window\n");
    return 1;
  }
  Api_SetHwnd(c.window);

  c.loop = g_main_loop_new(NULL, FALSE);
  g_unix_fd_add(tavik_window_fd(c.window), G_IO_IN, on_window, &c);
  g_unix_signal_add(SIGINT, on_signal, &c);
  g_unix_signal_add(SIGTERM, on_signal, &c);
  g_unix_signal_add(SIGHUP, on_signal, &c);
  signal(SIGPIPE, on_closed_output);
  if (c.once) g_timeout_add_seconds(5, on_timeout, &c);

  /* Start the driver; the getters answer from its mirror at once. */
  TAVIK_init();
  print_all();

  /* The setter returns at once; UWM_AUD_VOL follows when the MCU reports. */
  if (c.wanted_volume >= 0 && !Aud_SetVolume((uint32_t)c.wanted_volume)) {
    g_printerr("volume %ld refused\n", c.wanted_volume);
    c.rc = 1;
  } else {
    g_main_loop_run(c.loop);
  }

  /* Stop the driver (saves the settings), then the window. */
  TAVIK_uninit();
  tavik_window_destroy(c.window);
  g_main_loop_unref(c.loop);
  return c.rc;
}

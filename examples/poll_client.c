/* SPDX-License-Identifier: Apache-2.0 */
/* poll_client.c - a complete tavik client in plain C with one poll() loop.
 *
 * Starts the driver, shows the volume, the frequency and the RDS programme
 * service name as the MCU reports them, and sets the volume given on the
 * command line. The loop waits on the client window's descriptor
 * (tavik_window_fd) and on a pipe that the signal handler writes, so that
 * Ctrl-C, SIGTERM, a hang-up and a closed standard output (SIGPIPE, as after
 * "| head") stop the driver in order (TAVIK_uninit saves the settings).
 *
 *   usage: tavik-example-poll [--once] [VOLUME]
 *     VOLUME  0..100, sent with Aud_SetVolume
 *     --once  exit 0 when the MCU reports VOLUME back (1 after 5 s without)
 *
 * Build: cc poll_client.c $(pkg-config --cflags --libs tavik)
 * Run against the simulated MCU, from the top of the tree:
 *   examples/run-with-sim.sh build/bin/tavik-example-poll 20
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "tavik.h"
#include "tavik_notifications.h"
#include "tavik_platform.h"

/* The registered ids of the notifications this client handles. */
static uint32_t g_vol, g_freq, g_ps, g_init_end;

static int g_signal_pipe[2] = {-1, -1};

static void on_signal(int sig) {
  const int saved_errno = errno; /* the interrupted code may be about to read it */
  const char b = (char)sig;
  /* The write end does not block: a full pipe already says "stop". */
  if (write(g_signal_pipe[1], &b, 1) < 0) {
    /* nothing more to say */
  }
  errno = saved_errno;
}

/* The driver's texts are UTF-16; the PS name holds 8 byte-sized characters. */
static void print_text(const tavik_char16* text) {
  for (; *text != 0; ++text) putchar(*text >= 0x20 && *text < 0x7F ? (int)*text : '.');
}

static void print_frequency(void) {
  const uint32_t f = Radio_GetCurrentFreq();
  if (Radio_GetCurrentBand() == 2)
    printf("frequency %u kHz\n", (unsigned)f);
  else
    printf("frequency %u.%02u MHz\n", (unsigned)(f / 100), (unsigned)(f % 100));
}

static void print_ps_name(void) {
  printf("PS name \"");
  print_text(Rds_GetPSdata());
  printf("\"\n");
}

static void print_all(void) {
  printf("volume %u\n", (unsigned)Aud_GetVolume());
  print_frequency();
  print_ps_name();
}

/* Handles one notification; returns 1 when --once is satisfied. */
static int handle(const tavik_msg* m, long wanted_volume) {
  if (m->message == g_vol) {
    /* UWM_AUD_VOL carries the new volume in wParam; the getter agrees. */
    printf("UWM_AUD_VOL wParam=%u: volume %u\n", (unsigned)m->wparam, (unsigned)Aud_GetVolume());
    return wanted_volume >= 0 && m->wparam == (uint32_t)wanted_volume;
  }
  if (m->message == g_freq) {
    printf("UWM_RADIO_NEW_FREQ: ");
    print_frequency();
  } else if (m->message == g_ps) {
    printf("UWM_RADIO_NEW_PS: ");
    print_ps_name();
  } else if (m->message == g_init_end) {
    /* The MCU's state report at start-up fills the mirror without a
     * notification per value; the end of its initialisation follows it. */
    printf("UWM_SYS_INIT_END:\n");
    print_all();
  }
  return 0;
}

/* Milliseconds from now until `deadline` (CLOCK_MONOTONIC), 0 once it passed. */
static int ms_until(const struct timespec* deadline) {
  struct timespec now;
  long long ms;
  clock_gettime(CLOCK_MONOTONIC, &now);
  ms = (long long)(deadline->tv_sec - now.tv_sec) * 1000 +
       (deadline->tv_nsec - now.tv_nsec) / 1000000;
  return ms > 0 ? (int)ms : 0;
}

static int usage(void) {
  fprintf(stderr, "usage: tavik-example-poll [--once] [VOLUME]\n");
  return 2;
}

int main(int argc, char** argv) {
  int once = 0, i, rc = 0, done = 0;
  long volume = -1;
  uint32_t window;
  struct sigaction sa;
  struct timespec deadline;

  for (i = 1; i < argc; ++i) {
    char* end;
    if (strcmp(argv[i], "--once") == 0) {
      once = 1;
      continue;
    }
    volume = strtol(argv[i], &end, 10);
    if (*argv[i] == '\0' || *end != '\0' || volume < 0 || volume > 255) return usage();
  }
  if (once && volume < 0) return usage();
  setvbuf(stdout, NULL, _IOLBF, 0);

  /* Ctrl-C, SIGTERM, SIGHUP and SIGPIPE end the loop through the pipe, not
   * in the handler: at their default action they would end the program
   * before TAVIK_uninit has saved the settings. */
  if (pipe(g_signal_pipe) != 0 || fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK) != 0) return 1;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGHUP, &sa, NULL);
  sigaction(SIGPIPE, &sa, NULL);

  /* 1. The ids: the same name strings the driver registered at load. */
  g_vol = tavik_register_message(TAVIK_NAME_UWM_AUD_VOL);
  g_freq = tavik_register_message(TAVIK_NAME_UWM_RADIO_NEW_FREQ);
  g_ps = tavik_register_message(TAVIK_NAME_UWM_RADIO_NEW_PS);
  g_init_end = tavik_register_message(TAVIK_NAME_UWM_SYS_INIT_END);

  /* 2. The client window, named before the link starts so that no
   * notification goes to the broadcast handle instead. */
  window = tavik_window_create();
  if (window == 0) {
    fprintf(stderr, "no client window\n");
    return 1;
  }
  Api_SetHwnd(window);

  /* 3. Start: loads the settings, opens "COM1:" and starts the driver's
   * threads. The getters answer from the driver's mirror at once. */
  TAVIK_init();
  print_all();

  /* 4. A setter queues its message and returns; the value changes when the
   * MCU reports it back (UWM_AUD_VOL). 0 means the value was refused. */
  if (volume >= 0 && !Aud_SetVolume((uint32_t)volume)) {
    fprintf(stderr, "volume %ld refused\n", volume);
    rc = 1;
    done = 1;
  }

  /* 5. The loop: the window's descriptor is readable while messages wait.
   * With --once the 5 s count from here, whatever else the MCU reports
   * meanwhile (its clock every second). */
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += 5;
  while (!done) {
    struct pollfd fds[2];
    tavik_msg m;
    int n;
    fds[0].fd = tavik_window_fd(window);
    fds[0].events = POLLIN;
    fds[1].fd = g_signal_pipe[0];
    fds[1].events = POLLIN;
    n = poll(fds, 2, once ? ms_until(&deadline) : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      fprintf(stderr, "the MCU did not report volume %ld\n", volume);
      rc = 1;
      break;
    }
    if (n < 0 || (fds[1].revents & POLLIN)) break;
    while (!done && tavik_window_get_message(window, &m, 0) == 1) done = handle(&m, volume) && once;
  }

  /* 6. Stop: saves the settings and ends the driver's threads. */
  TAVIK_uninit();
  tavik_window_destroy(window);
  return rc;
}

/* SPDX-License-Identifier: Apache-2.0 */
/*
 * tavik_platform.h - the platform services shared by the tavik driver and its
 * client programs in one process.
 *
 * The driver posts its notifications as registered window messages. On this
 * platform a client "window" is a message queue of this library:
 *
 *   uint32_t id = tavik_register_message("UWM_AUD_VOL-{20E33C37-C776-40ad-9AB0-D80BD031DB13}");
 *   uint32_t w  = tavik_window_create();
 *   Api_SetHwnd(w);                       // from tavik.h
 *   tavik_msg m;
 *   while (tavik_window_get_message(w, &m, 1000) == 1)
 *     if (m.message == id) printf("volume %u\n", m.wparam);
 *
 * tavik_window_fd() gives a descriptor that is readable while messages are
 * pending, for poll/epoll/Qt/GLib event loops.
 *
 * Where the driver's device paths go:
 *   - "COMn:" serial devices: by default /dev/ttyS(n-1); tavik_map_device()
 *     or the environment variable TAVIK_COMn (TAVIK_COM1 for "COM1:")
 *     points one elsewhere (a USB adapter, a pseudo-terminal).
 *   - the device root "\": tavik_set_root(), else $TAVIK_ROOT, else
 *     $XDG_DATA_HOME/tavik (~/.local/share/tavik). "\My Documents\ZEL.ini"
 *     is then <root>/My Documents/ZEL.ini.
 *
 * Debug output goes to the sink of tavik_set_debug_sink(); without one, to
 * stderr when TAVIK_DEBUG is set in the environment to anything but "" or
 * "0", else nowhere.
 *
 * The link's diagnostics (tavik_get_link_stats(), tavik_set_log_handler())
 * count and report what happens on the serial line: lines on the diagnostics
 * channel go to the handler, else to stderr when TAVIK_LOG is set to anything
 * but "" or "0", and are apart from the debug output.
 *
 * The two bus threads run wherever the process may run, unless
 * TAVIK_BUS_CPUS (Linux) names their CPUs as taskset -c does ("3", "2,3",
 * "2-3"): each then starts on the CPUs of that list that the process may run
 * on, the rest of the process staying where it was. TAVIK_init reads the
 * variable as it creates the threads; a change after it returns does not
 * move them. A list that cannot be used leaves them unpinned, with a line
 * on the diagnostics channel; the start's line ("bus threads: ...") ends
 * in ", on CPUs 3" when they are pinned. Keep the CPUs free of real-time
 * work at higher priorities. Both threads on one CPU ("3") cost the
 * least: the sender then writes each tick's acknowledgements right after
 * the receiver's tick, on the CPU that tick woke.
 *
 * Every function may be called from any thread.
 */
#ifndef TAVIK_PLATFORM_H
#define TAVIK_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TAVIK_PLATFORM_BUILDING)
#define TAVIK_PLATFORM_C_API __declspec(dllexport)
#else
#define TAVIK_PLATFORM_C_API __declspec(dllimport)
#endif
#else
#define TAVIK_PLATFORM_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One posted message: the window it was posted to, its id and parameters. */
typedef struct tavik_msg {
  uint32_t window, message, wparam, lparam;
} tavik_msg;

/* The id of a registered message name (UTF-8), 0xC000..0xFFFF; the same name
 * gives the same id, also with its ASCII letters in the other case
 * ("uwm_aud_vol-..." gives the id of "UWM_AUD_VOL-..."). 0 when refused
 * (empty or longer than 255 UTF-16 units: a character above U+FFFF counts as
 * two, so 128 such characters are too many). */
TAVIK_PLATFORM_C_API uint32_t tavik_register_message(const char* name);

/* Creates a client window: a message queue of fixed capacity. The handle is
 * never 0 and never 0xFFFF (the broadcast handle). 0 when no more windows
 * can be created. */
TAVIK_PLATFORM_C_API uint32_t tavik_window_create(void);
/* Destroys a window; messages posted to it afterwards are lost, and a thread
 * waiting in tavik_window_get_message() on it returns -1. */
TAVIK_PLATFORM_C_API void tavik_window_destroy(uint32_t window);
/* Takes the oldest pending message, waiting up to timeout_ms (0: do not wait;
 * negative: wait without limit). 1 got one, 0 timed out, -1 no such window. */
TAVIK_PLATFORM_C_API int tavik_window_get_message(uint32_t window, tavik_msg* msg, int timeout_ms);
/* A descriptor that is readable while the window has pending messages; -1
 * for no such window. Owned by the window: do not close it. */
TAVIK_PLATFORM_C_API int tavik_window_fd(uint32_t window);

/* Points a serial device name ("COM1:") at a path; a null or empty path
 * removes the mapping. 1 done, 0 refused (not a "COMn:" name, n 1..255: the
 * colon belongs to the name, "COM1" is refused). */
TAVIK_PLATFORM_C_API int tavik_map_device(const char* device, const char* path);
/* Sets the directory that stands for the device root "\". 1 done, 0 refused
 * (null or empty). */
TAVIK_PLATFORM_C_API int tavik_set_root(const char* dir);
/* The directory that stands for "\" now: the one tavik_set_root() set, else
 * the one the environment gives (above). Copies it as UTF-8 with its
 * terminator into out when it fits in capacity bytes (else out gets "", when
 * capacity is not 0) and returns its length without the terminator, so that
 * tavik_get_root(NULL, 0) + 1 is the size to give. Creates nothing. */
TAVIK_PLATFORM_C_API size_t tavik_get_root(char* out, size_t capacity);

/* The handlers below are called on the thread that has the text, often one
 * of the driver's. A handler replaced (or cleared) while such a thread is in
 * it finishes that call with its own ctx: free what ctx points to once
 * TAVIK_uninit has returned, not as soon as the handler is replaced. */

/* Receives every debug message as UTF-8 text; null restores the default. */
TAVIK_PLATFORM_C_API void tavik_set_debug_sink(void (*sink)(const char* utf8_text, void* ctx),
                                               void* ctx);
/* Shows the driver's message boxes; called on the driver's thread, which
 * waits for it to return. Without a handler the text goes to the debug
 * output and the box closes at once. */
TAVIK_PLATFORM_C_API void tavik_set_message_box_handler(void (*handler)(const char* utf8_text,
                                                                        void* ctx),
                                                        void* ctx);
/* Runs the touch-screen calibration; without a handler its result is 0. */
TAVIK_PLATFORM_C_API void tavik_set_touch_calibrate_handler(
    int32_t (*handler)(int32_t, int32_t, int32_t, int32_t, void* ctx), void* ctx);

/* ---- The link's diagnostics ---- */

/* The serial port's state. */
#define TAVIK_LINK_NEVER_OPENED 0 /* not opened since the driver started, or the open failed */
#define TAVIK_LINK_OPEN 1         /* opened at start */
#define TAVIK_LINK_LOST 2         /* a read or write failed: hung up or the device went away */
#define TAVIK_LINK_REOPENED 3     /* the device came back and was opened again */

/* What the driver counted since its last start (TAVIK_init), and the port's
 * state; after TAVIK_uninit both stay as they were at the stop (the port is
 * closed then, whatever the state says) until the next TAVIK_init, except
 * notifications_lost, which also counts while the driver is stopped (a full
 * window refusing the broadcast of API_CallRadioValue). Times are
 * milliseconds of a monotonic clock (0: never). The frame and acknowledgement
 * counts of the sending side count what the driver sent, whether or not the
 * port took it: while the port is lost the protocol goes on as if each write
 * went out. bytes_written counts only the bytes the port took. */
typedef struct tavik_link_stats {
  int32_t port_state;                /* TAVIK_LINK_* */
  uint32_t last_error;               /* platform error code of the last failure, 0 none */
  uint64_t frames_sent;              /* frames written the first time */
  uint64_t retransmissions;          /* frames written again for want of an acknowledgement */
  uint64_t frames_abandoned;         /* frames given up after the last retransmission */
  uint64_t acks_received;            /* the MCU's acknowledgements */
  uint64_t acks_written;             /* acknowledgement bytes the driver wrote */
  uint64_t frames_received;          /* complete frames with a good checksum */
  uint64_t bad_checksums;            /* complete frames with a bad checksum */
  uint64_t partial_frames_abandoned; /* frames cut off by silence on the line */
  uint64_t bytes_read;
  uint64_t bytes_written;
  uint64_t queue_refusals;     /* requests refused by a full send queue */
  uint64_t notifications_lost; /* notifications a full client window could not take */
  uint64_t last_frame_sent_ms;
  uint64_t last_frame_received_ms;
} tavik_link_stats;

/* Copies the counters and the state; 1 done, 0 for a null pointer. */
TAVIK_PLATFORM_C_API int tavik_get_link_stats(tavik_link_stats* out);
/* The port's state alone (TAVIK_LINK_*). */
TAVIK_PLATFORM_C_API int tavik_link_state(void);
/* "never opened", "open", "lost", "reopened"; "unknown" for another value. */
TAVIK_PLATFORM_C_API const char* tavik_link_state_name(int state);

/* Receives each line of the diagnostics channel (UTF-8, no newline), on the
 * thread that saw the event; null restores the default (stderr under
 * TAVIK_LOG). The handler must not block. As for the handlers above, a call
 * under way when it is replaced ends with its own ctx. */
typedef void (*tavik_log_handler)(const char* utf8_line, void* ctx);
TAVIK_PLATFORM_C_API void tavik_set_log_handler(tavik_log_handler handler, void* ctx);

/* The words of a platform error code (tavik_link_stats.last_error): the
 * system's text, e.g. "Permission denied". Valid until the calling thread's
 * next call. */
TAVIK_PLATFORM_C_API const char* tavik_error_text(uint32_t code);

/* ---- The wire trace ---- */

/* TAVIK_TRACE_TEXT: one line per unit (time, direction, bytes, words).
 * TAVIK_TRACE_PCAP: one pcap record per unit on DLT_USER0 (147), the first
 * byte the direction: 0 host to MCU, 1 MCU to host. */
#define TAVIK_TRACE_TEXT 0
#define TAVIK_TRACE_PCAP 1

/* Records every byte of the serial line both ways from now on, as the driver
 * reads and writes it: a frame, an acknowledgement or a loose byte per
 * unit, timestamped, cut where the driver cuts it (a frame the receiver
 * gave up half-way is a unit "cut off" of its own); the text form is the
 * simulator's trace format ("<seconds> → <hex bytes> : <words>", → host to
 * MCU, ← MCU to host), so that tavik-mcu-sim --replay plays its MCU side
 * back. A null or empty path ends that format's trace. 1 done; 0 when the
 * file cannot be written, the format is not known, or the thread that writes
 * the trace cannot be started (it is tried again by the next call that starts
 * a trace). When no trace is being
 * written, TAVIK_TRACE=FILE in the environment starts one as TAVIK_init opens
 * the port (a pcap file when the name ends in ".pcap"). */
TAVIK_PLATFORM_C_API int tavik_set_trace_file(const char* path, int format);

#ifdef __cplusplus
}
#endif

#endif /* TAVIK_PLATFORM_H */

// SPDX-License-Identifier: Apache-2.0
// qt_client.cpp - a complete tavik client in a Qt 6 console application.
//
// Starts the driver, shows the volume, the frequency and the RDS programme
// service name as the MCU reports them, and sets the volume given on the
// command line. A QSocketNotifier watches the client window's descriptor in
// QCoreApplication's event loop; the driver's threads never touch Qt
// objects, so every slot runs on the main thread. Ctrl-C, SIGTERM, a hang-up
// and a closed standard output (SIGPIPE, as after "| head") reach the loop
// through a socket pair (signal handlers may not call Qt) and the driver is
// stopped in order.
//
//   usage: tavik-example-qt [--once] [VOLUME]
//     VOLUME  0..100, sent with Aud_SetVolume
//     --once  exit 0 when the MCU reports VOLUME back (1 after 5 s without)
//
// Build (no moc needed): c++ -fPIC qt_client.cpp $(pkg-config --cflags --libs Qt6Core tavik)
// Run against the simulated MCU, from the top of the tree:
//   examples/run-with-sim.sh build/bin/tavik-example-qt 20
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QTimer>
#include <cerrno>
#include <cstdio>

#include "tavik.h"
#include "tavik_notifications.h"
#include "tavik_platform.h"

namespace {

int g_signal_fds[2] = {-1, -1};

void OnSignal(int sig) {
  const int saved_errno = errno;  // the interrupted code may be about to read it
  const char b = static_cast<char>(sig);
  // The socket does not block: a full one already says "stop".
  if (write(g_signal_fds[0], &b, 1) < 0) {
    // nothing more to say
  }
  errno = saved_errno;
}

QTextStream& Out() {
  static QTextStream out(stdout);
  return out;
}

QString Frequency() {
  const uint32_t f = Radio_GetCurrentFreq();
  if (Radio_GetCurrentBand() == 2) return QStringLiteral("%1 kHz").arg(f);
  return QStringLiteral("%1.%2 MHz").arg(f / 100).arg(f % 100, 2, 10, QLatin1Char('0'));
}

// The driver's texts are UTF-16, as QString's.
QString PsName() { return QString::fromUtf16(Rds_GetPSdata()); }

void PrintAll() {
  Out() << "volume " << Aud_GetVolume() << Qt::endl;
  Out() << "frequency " << Frequency() << Qt::endl;
  Out() << "PS name \"" << PsName() << "\"" << Qt::endl;
}

int Usage() {
  std::fprintf(stderr, "usage: tavik-example-qt [--once] [VOLUME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bool once = false;
  long wanted = -1;
  const QStringList args = app.arguments().mid(1);
  for (const QString& a : args) {
    if (a == QLatin1String("--once")) {
      once = true;
      continue;
    }
    bool ok = false;
    wanted = a.toLong(&ok);
    if (!ok || wanted < 0 || wanted > 255) return Usage();
  }
  if (once && wanted < 0) return Usage();

  // The ids: the same name strings the driver registered at load.
  const uint32_t vol = tavik_register_message(TAVIK_NAME_UWM_AUD_VOL);
  const uint32_t freq = tavik_register_message(TAVIK_NAME_UWM_RADIO_NEW_FREQ);
  const uint32_t ps = tavik_register_message(TAVIK_NAME_UWM_RADIO_NEW_PS);
  const uint32_t init_end = tavik_register_message(TAVIK_NAME_UWM_SYS_INIT_END);

  // The client window, named before the link starts.
  const uint32_t window = tavik_window_create();
  if (window == 0) {
    std::fprintf(stderr, "no client window\n");
    return 1;
  }
  Api_SetHwnd(window);

  int rc = 0;
  QSocketNotifier notifier(tavik_window_fd(window), QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
    tavik_msg m;
    while (tavik_window_get_message(window, &m, 0) == 1) {
      if (m.message == vol) {
        // UWM_AUD_VOL carries the new volume in wParam; the getter agrees.
        Out() << "UWM_AUD_VOL wParam=" << m.wparam << ": volume " << Aud_GetVolume() << Qt::endl;
        if (once && m.wparam == static_cast<uint32_t>(wanted)) {
          app.quit();
          return;
        }
      } else if (m.message == freq) {
        Out() << "UWM_RADIO_NEW_FREQ: frequency " << Frequency() << Qt::endl;
      } else if (m.message == ps) {
        Out() << "UWM_RADIO_NEW_PS: PS name \"" << PsName() << "\"" << Qt::endl;
      } else if (m.message == init_end) {
        // The MCU's state report at start-up fills the mirror without a
        // notification per value; the end of its initialisation follows it.
        Out() << "UWM_SYS_INIT_END:" << Qt::endl;
        PrintAll();
      }
    }
  });

  // Ctrl-C, SIGTERM, SIGHUP and SIGPIPE: the handler writes one byte, the
  // loop quits (at their default action they would end the program before
  // TAVIK_uninit has saved the settings).
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_fds) != 0 ||
      fcntl(g_signal_fds[0], F_SETFL, O_NONBLOCK) != 0)
    return 1;
  QSocketNotifier interrupts(g_signal_fds[1], QSocketNotifier::Read);
  QObject::connect(&interrupts, &QSocketNotifier::activated, &app, [&] { app.quit(); });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGPIPE, &sa, nullptr);

  if (once) {
    QTimer::singleShot(5000, &app, [&] {
      std::fprintf(stderr, "the MCU did not report volume %ld\n", wanted);
      rc = 1;
      app.quit();
    });
  }

  // Start the driver; the getters answer from its mirror at once.
  TAVIK_init();
  PrintAll();

  // The setter returns at once; UWM_AUD_VOL follows when the MCU reports.
  if (wanted >= 0 && !Aud_SetVolume(static_cast<uint32_t>(wanted))) {
    std::fprintf(stderr, "volume %ld refused\n", wanted);
    rc = 1;
  } else {
    app.exec();
  }

  // Stop the driver (saves the settings), then the window.
  TAVIK_uninit();
  tavik_window_destroy(window);
  return rc;
}

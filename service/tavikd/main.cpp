// SPDX-License-Identifier: Apache-2.0
// tavikd: the head unit as a D-Bus service. It loads the driver as one
// head-unit application would (client window, Api_SetHwnd, TAVIK_init) and
// serves its exports and notifications to every application on the bus, so
// that they share the one serial link. SIGTERM (or SIGINT, or a hang-up)
// stops the link (TAVIK_uninit, which saves the settings) and ends it with
// status 0.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon.h"
#include "sim_child.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace {

const char kUsage[] =
    "usage: tavikd [options]\n"
    "\n"
    "Serves the head unit's MCU on D-Bus as org.tavik.HeadUnit1: one object per\n"
    "family of the driver's exports (System, Radio, Audio, Video) and one for the\n"
    "serial link, under /org/tavik/HeadUnit1. Getters are properties, setters are\n"
    "methods, and every notification is a Notification signal and PropertiesChanged.\n"
    "\n"
    "Options:\n"
    "  --session           serve on the session bus ($DBUS_SESSION_BUS_ADDRESS)\n"
    "                      instead of the system bus\n"
    "  --device PATH       the serial line of \"COM1:\" (default: as mapped by\n"
    "                      $TAVIK_COM1, else /dev/ttyS0)\n"
    "  --root DIR          the device root \"\\\" (settings in DIR/My Documents/ZEL.ini;\n"
    "                      default: $STATE_DIRECTORY, else the platform's default)\n"
    "  --sim               start the simulated MCU (tavik-mcu-sim) on a pseudo-terminal\n"
    "                      and connect \"COM1:\" to it; the name is taken once the MCU\n"
    "                      reported its start-up\n"
    "  --sim-exe PATH      the simulator (default: $TAVIK_MCU_SIM, else beside tavikd)\n"
    "  --sim-arg ARG       pass ARG to the simulator (repeatable)\n"
    "  --trace FILE        the simulator's wire trace (a real line's: $TAVIK_TRACE)\n"
    "  --sim-log FILE      the simulator's own output (default: discarded)\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 stopped by SIGTERM, SIGINT or SIGHUP; 1 failed; 2 usage.\n";

// An empty device or root counts as not given, so main then leaves the "COM1:" mapping alone or
// looks at the environment for the root.
struct Options {
  bool session = false, sim = false;
  std::string device, root, sim_exe, trace, sim_log;
  std::vector<std::string> sim_args;
};

int Parse(int argc, char** argv, Options* o) {
  enum { kSession = 256, kDevice, kRoot, kSim, kSimExe, kSimArg, kTrace, kSimLog, kHelp };
  static const option kLong[] = {
      {"session", no_argument, nullptr, kSession},
      {"device", required_argument, nullptr, kDevice},
      {"root", required_argument, nullptr, kRoot},
      {"sim", no_argument, nullptr, kSim},
      {"sim-exe", required_argument, nullptr, kSimExe},
      {"sim-arg", required_argument, nullptr, kSimArg},
      {"trace", required_argument, nullptr, kTrace},
      {"sim-log", required_argument, nullptr, kSimLog},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "h", kLong, nullptr)) != -1) {
    switch (c) {
      case kSession:
        o->session = true;
        break;
      case kDevice:
        o->device = optarg;
        break;
      case kRoot:
        o->root = optarg;
        break;
      case kSim:
        o->sim = true;
        break;
      case kSimExe:
        o->sim_exe = optarg;
        break;
      case kSimArg:
        o->sim_args.push_back(optarg);
        break;
      case kTrace:
        o->trace = optarg;
        break;
      case kSimLog:
        o->sim_log = optarg;
        break;
      case 'h':
      case kHelp:
        fputs(kUsage, stdout);
        exit(0);
      default:
        fprintf(stderr, "Try tavikd --help.\n");
        return 2;
    }
  }
  if (optind < argc) {
    fprintf(stderr, "tavikd: unexpected argument %s\n", argv[optind]);
    return 2;
  }
  // The simulator's options would be dropped without it; a trace of a real
  // line is the driver's own (TAVIK_TRACE), not the simulator's.
  if (!o->sim &&
      (!o->sim_exe.empty() || !o->sim_args.empty() || !o->trace.empty() || !o->sim_log.empty())) {
    fprintf(stderr, "tavikd: --sim-exe, --sim-arg, --trace and --sim-log go with --sim\n");
    return 2;
  }
  if (o->sim && !o->device.empty()) {
    fprintf(stderr, "tavikd: --sim and --device exclude each other\n");
    return 2;
  }
  if (o->sim && tavikctl::TraceIsStandardOutput(o->trace)) {
    fprintf(stderr, "tavikd: --trace with --sim writes a file, not standard output\n");
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int rc = Parse(argc, argv, &o); rc != 0) return rc;
  setvbuf(stderr, nullptr, _IOLBF, 0);

  std::string root = o.root;
  if (root.empty()) {
    if (const char* state = getenv("STATE_DIRECTORY"); state && *state) {
      root = state;
      root = root.substr(0, root.find(':'));  // systemd lists several with ':'
    }
  }
  if (!root.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(root) / "My Documents", ec);
    tavik_set_root(root.c_str());
  }

  // The simulator is started before the termination signals are blocked, so
  // that it does not inherit the block.
  tavikctl::SimChild sim;
  if (o.sim) {
    std::vector<std::string> args = o.sim_args;
    if (!o.trace.empty()) args.push_back("--trace=" + o.trace);
    if (!sim.Start(tavikctl::FindSimulator(o.sim_exe), args, o.sim_log, 5000)) {
      fprintf(stderr, "tavikd: %s\n", sim.Error().c_str());
      return 1;
    }
    tavik_map_device("COM1:", sim.SlavePath().c_str());
  } else if (!o.device.empty()) {
    tavik_map_device("COM1:", o.device.c_str());
  }

  tavikd::BlockTerminationSignals();
  int rc = 1;
  {
    tavikd::Daemon daemon;
    std::string error;
    if (!daemon.Open(o.session, &error)) {
      fprintf(stderr, "tavikd: %s\n", error.c_str());
    } else if (TAVIK_init() != 1) {
      // In a fresh process 0 says the link's threads could not be created:
      // serving would answer every setter with a driver that never runs.
      fprintf(stderr, "tavikd: the driver could not start the link\n");
    } else {
      rc = daemon.Run(o.sim ? 5000 : 0);
      TAVIK_uninit();  // saves the settings
    }
  }
  if (o.sim) sim.Stop();
  return rc;
}

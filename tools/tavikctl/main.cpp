// SPDX-License-Identifier: Apache-2.0
// tavikctl: a console client of the tavik driver. It loads the library as
// a head-unit application does (client window, Api_SetHwnd, TAVIK_init) and
// offers commands interactively, one-shot or from a script; with --sim it
// brings its own simulated MCU on a pseudo-terminal.
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "format.h"
#include "json_output.h"
#include "notifications.h"
#include "prompt.h"
#include "service_client.h"
#include "session.h"
#include "sim_child.h"
#include "tavik.h"
#include "tavik_platform.h"

using namespace tavikctl;

namespace {

const char kUsage[] =
    "usage: tavikctl [options] [COMMAND [ARG...]]\n"
    "\n"
    "A console client of the tavik driver of the head unit's MCU. It creates a\n"
    "client window, names it with Api_SetHwnd and starts the link (TAVIK_init);\n"
    "on the way out it stops the link (TAVIK_uninit, which saves the settings),\n"
    "also on Ctrl-C.\n"
    "\n"
    "With a COMMAND it runs that one command and exits; with --script it runs a\n"
    "file of commands; otherwise it shows a prompt (with line editing and\n"
    "history on a terminal). A setter command waits for the MCU's report-back\n"
    "notification and prints the reported value:\n"
    "  tavikctl --sim volume 20        prints \"volume 20\"\n"
    "A setting command without its value prints the driver's mirrored value.\n"
    "\n"
    "Options:\n"
    "  --sim               start the simulated MCU (tavik-mcu-sim) as a child on a\n"
    "                      pseudo-terminal and connect \"COM1:\" to it; the settings\n"
    "                      root is then a private temporary directory unless --root\n"
    "  --sim-exe PATH      the simulator (default: $TAVIK_MCU_SIM, else the\n"
    "                      tavik-mcu-sim beside tavikctl, else from PATH)\n"
    "  --sim-arg ARG       pass ARG to the simulator (repeatable), e.g.\n"
    "                      --sim-arg=--no-rds --sim-arg=--search-step=10\n"
    "  --trace FILE        the wire trace, every byte both ways in words: with --sim\n"
    "                      the simulator's; otherwise the driver's own record of the\n"
    "                      line (tavik-mcu-sim --replay plays its MCU side back)\n"
    "  --pcap FILE         the driver's record of the line as a pcap capture (one\n"
    "                      record per frame or acknowledgement; tools/wireshark/)\n"
    "  --sim-log FILE      the simulator's own output (default: discarded)\n"
    "  --root DIR          the device root \"\\\" (settings in DIR/My Documents/ZEL.ini)\n"
    "  --keep-root         keep the private temporary root of --sim (its path is printed)\n"
    "  --device PATH       the serial line of \"COM1:\" (without --sim; default: as\n"
    "                      mapped by $TAVIK_COM1, else /dev/ttyS0)\n"
    "  --timeout SECONDS   how long a setter waits for its report-back (default 2)\n"
    "  --script FILE       run the commands of FILE ('-' standard input), one a line;\n"
    "                      a line starting with '#' is a comment; stops at the first\n"
    "                      failing command\n"
    "  --show              print the notifications that arrive while commands wait\n"
    "  --full-names        print notification names with their family suffix\n"
    "  --no-boot-wait      with --sim, do not wait for the MCU's start-up reports\n"
    "  --json              one JSON object a line on standard output: each notification\n"
    "                      shown ({\"type\":\"notification\",...}) and each command's\n"
    "                      result ({\"type\":\"result\",\"exit\":0,\"output\":[...],...})\n"
    "  --version           the versions of tavikctl and of the driver\n"
    "  --service           run the commands through the tavikd service on the system\n"
    "                      bus instead of loading the driver (see tavikd --help);\n"
    "                      not with --sim, --trace, --pcap or --device\n"
    "  --session           with --service: the service on the session bus\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 done; 1 failed (rejected value, no line, simulator trouble);\n"
    "2 usage; 3 time-out waiting for the MCU; 130 interrupted (Ctrl-C).\n"
    "\n"
    "Environment: TAVIK_COM1 (the line of \"COM1:\"), TAVIK_ROOT (the settings root),\n"
    "TAVIK_DEBUG=1 (the driver's debug output on standard error), TAVIK_LOG=1 (the\n"
    "link's diagnostics on standard error), TAVIK_TRACE=FILE (the driver's wire trace),\n"
    "TAVIK_REALTIME=0 (the bus threads at nice -10, not in the real-time class),\n"
    "TAVIK_BUS_CPUS=LIST (the bus threads' CPUs, as taskset -c takes them; one CPU costs\n"
    "least), TAVIK_MCU_SIM, TAVIKCTL_HISTORY (the prompt's history file).\n"
    "\n";

// An empty string or vector means that the option was not given; main then chooses the default or
// skips that step.
struct Options {
  bool sim = false;
  std::string sim_exe, trace, pcap, sim_log, root, device, script;
  std::vector<std::string> sim_args;
  bool keep_root = false, show = false, full_names = false, boot_wait = true;
  bool service = false, session = false;
  double timeout = 2.0;
  std::vector<std::string> command;
};

int ParseOptions(int argc, char** argv, Options* o) {
  enum {
    kSim = 256,
    kSimExe,
    kSimArg,
    kTrace,
    kPcap,
    kSimLog,
    kRoot,
    kKeep,
    kDevice,
    kTimeout,
    kScript,
    kShow,
    kFull,
    kNoBoot,
    kJson,
    kVersion,
    kService,
    kSession,
    kHelp
  };
  static const option kLong[] = {
      {"sim", no_argument, nullptr, kSim},
      {"sim-exe", required_argument, nullptr, kSimExe},
      {"sim-arg", required_argument, nullptr, kSimArg},
      {"trace", required_argument, nullptr, kTrace},
      {"pcap", required_argument, nullptr, kPcap},
      {"sim-log", required_argument, nullptr, kSimLog},
      {"root", required_argument, nullptr, kRoot},
      {"keep-root", no_argument, nullptr, kKeep},
      {"device", required_argument, nullptr, kDevice},
      {"timeout", required_argument, nullptr, kTimeout},
      {"script", required_argument, nullptr, kScript},
      {"show", no_argument, nullptr, kShow},
      {"full-names", no_argument, nullptr, kFull},
      {"no-boot-wait", no_argument, nullptr, kNoBoot},
      {"json", no_argument, nullptr, kJson},
      {"version", no_argument, nullptr, kVersion},
      {"service", no_argument, nullptr, kService},
      {"session", no_argument, nullptr, kSession},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  // '+': options end at the command, so "bass -3" keeps its argument.
  while ((c = getopt_long(argc, argv, "+h", kLong, nullptr)) != -1) {
    switch (c) {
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
      case kPcap:
        o->pcap = optarg;
        break;
      case kSimLog:
        o->sim_log = optarg;
        break;
      case kRoot:
        o->root = optarg;
        break;
      case kKeep:
        o->keep_root = true;
        break;
      case kDevice:
        o->device = optarg;
        break;
      case kTimeout: {
        if (!tavikctl::ParseSeconds(optarg, &o->timeout) || o->timeout <= 0) {
          fprintf(stderr, "tavikctl: bad --timeout %s\n", optarg);
          return kExitUsage;
        }
        break;
      }
      case kScript:
        o->script = optarg;
        break;
      case kShow:
        o->show = true;
        break;
      case kFull:
        o->full_names = true;
        break;
      case kNoBoot:
        o->boot_wait = false;
        break;
      case kJson:
        json::Enable();
        break;
      case kVersion:
        printf("tavikctl %s (driver \"%s\")\n", TAVIK_PROJECT_VERSION,
               Utf8(Api_GetDLLversion()).c_str());
        exit(kExitOk);
      case kService:
        o->service = true;
        break;
      case kSession:
        o->session = true;
        break;
      case 'h':
      case kHelp:
        fputs(kUsage, stdout);
        printf("Commands:\n%s", CommandHelp().c_str());
        exit(kExitOk);
      default:
        fprintf(stderr, "Try tavikctl --help.\n");
        return kExitUsage;
    }
  }
  for (int i = optind; i < argc; ++i) o->command.push_back(argv[i]);
  if (o->session && !o->service) {
    fprintf(stderr, "tavikctl: --session goes with --service\n");
    return kExitUsage;
  }
  if (o->service && o->sim) {
    fprintf(stderr, "tavikctl: --service and --sim exclude each other\n");
    return kExitUsage;
  }
  // Through the service no driver runs here: a trace or capture of this
  // process would stay empty, and the line is the daemon's.
  if (o->service && (!o->trace.empty() || !o->pcap.empty() || !o->device.empty())) {
    fprintf(stderr,
            "tavikctl: --trace, --pcap and --device go without --service (the service's "
            "line is its own: tavikd --help)\n");
    return kExitUsage;
  }
  if (o->sim && TraceIsStandardOutput(o->trace)) {
    fprintf(stderr, "tavikctl: --trace with --sim writes a file, not standard output\n");
    return kExitUsage;
  }
  // The same trace asked of the simulator itself, as it takes its options
  // ("--trace=-", "--trace" "-", or a shorter "--tr=-").
  for (size_t i = 0; o->sim && i < o->sim_args.size(); ++i) {
    const std::string& a = o->sim_args[i];
    if (a.compare(0, 2, "--") != 0) continue;
    const size_t eq = a.find('=');
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (name.size() < 2 || std::string("trace").compare(0, name.size(), name) != 0) continue;
    const std::string value = eq != std::string::npos      ? a.substr(eq + 1)
                              : i + 1 < o->sim_args.size() ? o->sim_args[i + 1]
                                                           : "";
    if (TraceIsStandardOutput(value)) {
      fprintf(stderr, "tavikctl: --trace with --sim writes a file, not standard output\n");
      return kExitUsage;
    }
  }
  if (!o->command.empty() && !o->script.empty()) {
    fprintf(stderr, "tavikctl: a command and --script exclude each other\n");
    return kExitUsage;
  }
  return kExitOk;
}

// The settings root the platform will use when none is set: its own lookup.
std::string DefaultRoot() {
  // The first call has no buffer and only yields the length; the second fills the string. The size
  // passed is one larger because it counts the terminating null, for which a std::string has room
  // behind its last character.
  std::string root(tavik_get_root(nullptr, 0), '\0');
  tavik_get_root(root.data(), root.size() + 1);
  return root;
}

// The next line of a script on standard input. It is awaited together with
// a signal, which ends the wait: a signal that came just before a read
// would otherwise be seen only once the next line came. False at the end of
// the input, on a signal, or when the input cannot be read (*failed).
bool ReadInputLine(std::string* pending, std::string* line, bool* failed) {
  size_t from = 0;  // what was looked through already (a long line comes in many reads)
  for (;;) {
    const size_t nl = pending->find('\n', from);
    if (nl != std::string::npos) {
      *line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      return true;
    }
    from = pending->size();
    if (Interrupted()) return false;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      *failed = true;
      return false;
    }
    if (Interrupted()) return false;
    if (fds[0].revents == 0) continue;
    char buf[4096];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      *failed = true;
      return false;
    }
    if (n == 0) {
      // The last line, without its line end.
      if (pending->empty()) return false;
      *line = *pending;
      pending->clear();
      return true;
    }
    pending->append(buf, static_cast<size_t>(n));
  }
}

int RunScript(Session& s, const std::string& path) {
  std::ifstream file;
  const bool input = path == "-";
  if (!input) {
    file.open(path);
    if (!file) {
      fprintf(stderr, "tavikctl: cannot read %s\n", path.c_str());
      return kExitFailed;
    }
  }
  std::string line, pending;
  bool failed = false;
  auto next = [&] {
    return input ? ReadInputLine(&pending, &line, &failed)
                 : static_cast<bool>(std::getline(file, line));
  };
  int number = 0;
  // A signal stops the script where it is: during a command that does not
  // wait for it, between two commands, or while the next line is awaited.
  while (!Interrupted() && next()) {
    ++number;
    // A script written on Windows ends its lines in CR LF, as the prompt takes them.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Args a = Split(line);
    if (a.empty() || a[0][0] == '#') continue;
    if (strcasecmp(a[0].c_str(), "say") != 0 && !json::Enabled()) {
      printf("\ntavik> %s\n", line.c_str());
      fflush(stdout);
    }
    int rc = RunCommand(s, line);
    if (rc == kExitQuit) return kExitOk;
    if (rc != kExitOk) {
      fprintf(stderr, "tavikctl: %s:%d: stopped (exit %d)\n", path.c_str(), number, rc);
      return rc;
    }
  }
  if (Interrupted()) return kExitInterrupted;
  // The end of the script, or a read that failed (a directory opens, then
  // cannot be read): that is no success.
  if (failed || file.bad()) {
    fprintf(stderr, "tavikctl: cannot read %s\n", path.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

int RunInteractive(Session& s) {
  std::vector<std::string> words;
  for (const auto& c : AllCommands()) words.push_back(c.name);
  words.push_back("quit");
  words.push_back("exit");
  Prompt editor(words);
  // With --json the standard output has only JSON lines: the prompt's own
  // words go to standard error.
  FILE* words_out = json::Enabled() ? stderr : stdout;
  fprintf(words_out,
          "tavikctl: 'help' lists the commands; 'watch' follows the notifications;\n"
          "Ctrl-D or 'quit' leaves.\n");
  for (;;) {
    std::string line;
    LineResult r = editor.Read("tavik> ", &line);
    if (r == LineResult::kEnd) break;
    // Ctrl-C at the prompt leaves; a termination signal is an interruption.
    if (r == LineResult::kInterrupted) return TerminateRequested() ? kExitInterrupted : kExitOk;
    int rc = RunCommand(s, line);
    if (rc == kExitQuit) break;
    if (ServiceLost()) return kExitFailed;  // nothing more can be done through it
    if (rc == kExitInterrupted) {
      if (TerminateRequested()) return kExitInterrupted;
      ClearInterrupt();
      fprintf(words_out, "(interrupted)\n");
    }
  }
  return kExitOk;
}

// The group that may open a serial device: its own group (dialout on
// Debian), else "dialout".
std::string DeviceGroup(const std::string& path) {
  struct stat st {};
  // A failed stat, a group id without a name or group 0 falls through to "dialout", so the hint
  // never tells the user to join root's group.
  if (stat(path.c_str(), &st) == 0 && st.st_gid != 0)
    if (const group* g = getgrgid(st.st_gid)) return g->gr_name;
  return "dialout";
}

// Opens the line as a test and closes it again at once, so that trouble is reported with a hint
// before the session starts. On failure *error holds the path, the system's reason and what to
// try.
bool PortOpens(const std::string& path, std::string* error) {
  // O_NONBLOCK keeps open() from waiting for a carrier on a modem line, and O_NOCTTY keeps the
  // line from becoming the controlling terminal of this process.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the calls that follow may change errno before it is compared below.
    const int e = errno;
    *error = path + ": " + strerror(e);
    if (e == EACCES || e == EPERM) {
      const std::string g = DeviceGroup(path);
      *error += " (the line belongs to the group '" + g + "': sudo usermod -aG " + g +
                " \"$USER\", then log in again)";
    } else {
      *error += " (no such line? try --device PATH, or --sim for the simulated MCU)";
    }
    return false;
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A standard stream that was closed is /dev/null: else the next descriptor
  // opened (the interrupt pipe) takes its number, and the prompt waits on
  // that pipe as its input for ever.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
      (void)open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);  // takes `fd`
  Options o;
  if (int rc = ParseOptions(argc, argv, &o); rc != kExitOk) return rc;
  InstallSignalHandlers();
  setvbuf(stdout, nullptr, _IOLBF, 0);

  // The settings root: given, private (with --sim), or the platform's.
  bool private_root = false;
  std::string root = o.root;
  if (root.empty() && o.sim) {
    std::string templ = (std::filesystem::temp_directory_path() / "tavikctl-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
      perror("tavikctl: mkdtemp");
      return kExitFailed;
    }
    root = templ;
    private_root = true;
  }
  if (!root.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(root) / "My Documents", ec);
    tavik_set_root(root.c_str());
  }
  auto cleanup_root = [&] {
    if (!private_root) return;
    if (o.keep_root) {
      fprintf(stderr, "tavikctl: settings kept in %s\n", root.c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  };

  // The driver's own record of the line (the simulator keeps its own trace).
  if (!o.trace.empty() && !o.sim && tavik_set_trace_file(o.trace.c_str(), TAVIK_TRACE_TEXT) != 1) {
    fprintf(stderr, "tavikctl: cannot write the trace %s: %s\n", o.trace.c_str(), strerror(errno));
    cleanup_root();
    return kExitFailed;
  }
  // A capture on standard output has it to itself, or tavikctl's own lines
  // would land between its records: those go to standard error instead, and
  // the capture to the original standard output through a descriptor of its
  // own. That descriptor is not opened again by a name (/dev/fd/N), which a
  // socket cannot be and which would truncate a file: libpcap writes "-" to
  // the stream `stdout` is as the capture opens, for that moment the
  // capture's own.
  if (TraceIsStandardOutput(o.pcap)) {
    fflush(stdout);
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    FILE* own = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (own == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      fprintf(stderr, "tavikctl: cannot write the capture to standard output: %s\n",
              strerror(errno));
      cleanup_root();
      return kExitFailed;
    }
    FILE* const lines = stdout;
    stdout = own;
    const bool opened = tavik_set_trace_file("-", TAVIK_TRACE_PCAP) == 1;
    stdout = lines;
    if (!opened) {
      fprintf(stderr, "tavikctl: cannot write the capture %s\n", o.pcap.c_str());
      fclose(own);
      cleanup_root();
      return kExitFailed;
    }
  } else if (!o.pcap.empty() && tavik_set_trace_file(o.pcap.c_str(), TAVIK_TRACE_PCAP) != 1) {
    fprintf(stderr, "tavikctl: cannot write the capture %s\n", o.pcap.c_str());
    cleanup_root();
    return kExitFailed;
  }

  SimChild sim;
  if (o.service) {
    // The service owns the line and the settings; the commands go to it.
    std::string error;
    if (!UseService(o.session, &error)) {
      fprintf(stderr, "tavikctl: %s\n", error.c_str());
      return kExitFailed;
    }
  } else if (o.sim) {
    std::vector<std::string> args = o.sim_args;
    if (!o.trace.empty()) args.push_back("--trace=" + o.trace);
    args.push_back("--console-status");  // "sim" and "key" print its answers
    if (!sim.Start(FindSimulator(o.sim_exe), args, o.sim_log, 5000)) {
      fprintf(stderr, "tavikctl: %s\n", sim.Error().c_str());
      cleanup_root();
      return kExitFailed;
    }
    tavik_map_device("COM1:", sim.SlavePath().c_str());
  } else {
    std::string path = o.device;
    if (!path.empty()) {
      tavik_map_device("COM1:", path.c_str());
    } else {
      const char* env = getenv("TAVIK_COM1");
      path = env && *env ? env : "/dev/ttyS0";
    }
    std::string error;
    if (!PortOpens(path, &error)) {
      fprintf(stderr, "tavikctl: cannot open the line of \"COM1:\": %s\n", error.c_str());
      // "status" and "stats" go on: they show the port's state and the reason.
      // (In any case, as every command name.)
      const bool report =
          o.command.size() == 1 && (strcasecmp(o.command[0].c_str(), "status") == 0 ||
                                    strcasecmp(o.command[0].c_str(), "stats") == 0);
      if (!report) return kExitFailed;
    }
  }

  int rc = kExitOk;
  {
    Session s;
    s.sim = o.sim ? &sim : nullptr;
    s.root = root.empty() ? DefaultRoot() : root;
    // Through the service, the settings are the daemon's, in its own root.
    if (!s.root.empty() && !o.service) s.settings_file = s.root + "/My Documents/ZEL.ini";
    s.show = o.show;
    s.full_names = o.full_names;
    s.boot_wait = o.sim && o.boot_wait;
    s.timeout_ms = static_cast<int>(o.timeout * 1000);
    std::string error;
    if (!s.Open(&error)) {
      fprintf(stderr, "tavikctl: %s\n", error.c_str());
      rc = kExitFailed;
    } else {
      s.Start();
      if (s.boot_wait) {
        Got g = s.AwaitBoot();
        if (g == Got::kTimeout) {
          fprintf(stderr, "tavikctl: the simulated MCU did not report its start-up\n");
          rc = kExitFailed;
        } else if (g == Got::kInterrupted) {
          rc = kExitInterrupted;
        } else if (g == Got::kLost) {
          rc = kExitFailed;
        }
      }
      if (rc == kExitOk && !Interrupted()) {
        if (!o.script.empty()) {
          rc = RunScript(s, o.script);
        } else if (!o.command.empty()) {
          // The shell's words as they are: the line language has no way to
          // write a quote inside a word.
          rc = RunCommandWords(s, o.command);
          if (rc == kExitQuit) rc = kExitOk;
        } else {
          rc = RunInteractive(s);
        }
      } else if (Interrupted()) {
        rc = kExitInterrupted;
      }
      if (s.Started()) s.Stop();
    }
  }
  if (o.sim) sim.Stop();
  cleanup_root();
  return rc;
}

// SPDX-License-Identifier: Apache-2.0
// Latency from a setter call to its report-back notification, in one run
// both in-process (Aud_SetVolume until UWM_AUD_VOL is taken from the client
// window, as latency_bench) and through tavikd on a private session bus
// (the method SetVolume until the signal Notification("UWM_AUD_VOL", v)
// arrives at the client). Both against the same quiet simulated MCU at
// 19200 bit/s, each sample started on a free line.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_link.h"
#include "bus_names.h"
#include "org.tavik.HeadUnit1.Audio.proxy.h"
#include "protocol/notifications.h"
#include "tavik.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both loops run 120 rounds and record only the last 100, so connection set-up and first-use costs
// stay out of the percentiles.
constexpr int kSamples = 100, kWarmUp = 20;

class Audio final : public sdbus::ProxyInterfaces<org::tavik::HeadUnit1::Audio_proxy> {
 public:
  explicit Audio(sdbus::IConnection& bus)
      : ProxyInterfaces(bus, tavik::dbus::kBusName,
                        tavik::dbus::ObjectPath(tavik::dbus::Family::kAudio)) {
    // Signals can reach onNotification from here on, so this belongs in the final class, paired
    // with unregisterProxy before the object goes.
    registerProxy();
  }
  ~Audio() { unregisterProxy(); }
  // Signed and wider than the signal's value, so -1 equals no volume before the first signal.
  // Written only while Pump processes messages, hence no lock.
  int64_t last_volume = -1;

 private:
  void onNotification(const std::string& name, const uint32_t& w, const uint32_t&) override {
    if (name == "UWM_AUD_VOL") last_volume = w;
  }
};

// Returns the child's pid, or -1. With `out_fd` set, the caller gets the read end of the child's
// stdout.
pid_t Spawn(const std::vector<std::string>& args, int* out_fd) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // Survives the exec, so the children die with the bench even when it leaves through exit(1)
    // without stopping them.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held this write end, ReadLine would never see end of file from a child that
  // died early.
  close(out[1]);
  if (out_fd)
    *out_fd = out[0];
  else
    close(out[0]);
  return pid;
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Runs the connection until `done` or the deadline; false on time-out.
template <typename Done>
bool Pump(sdbus::IConnection& bus, Done done, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Drained until empty before polling: messages already read into the connection's queue would
    // not make the descriptor readable again.
    while (bus.processPendingRequest()) {
    }
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Also keeps a negative time-out from poll, which would wait without end.
    if (left <= 0) return false;
    // Asked for anew each round, as the events wanted change when output is queued.
    const auto pd = bus.getEventLoopPollData();
    pollfd p{pd.fd, pd.events, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

void Print(const char* name, std::vector<double> ms) {
  printf("%s\tp50_ms=%.2f\tp99_ms=%.2f\tmax_ms=%.2f\tsamples=%zu\n", name,
         tavik::bench::Percentile(ms, 50), tavik::bench::Percentile(ms, 99),
         tavik::bench::Percentile(ms, 100), ms.size());
}

std::vector<double> InProcess() {
  tavik::bench::BenchLink link(tavik::bench::QuietMcu());
  std::vector<double> ms;
  for (int i = 0; i < kSamples + kWarmUp; ++i) {
    // Alternates 30, 31, 30, so a report of the previous sample can't satisfy the wait for this
    // one.
    const uint32_t v = 30 + static_cast<uint32_t>(i % 2);
    const auto t0 = Clock::now();
    Aud_SetVolume(v);
    if (!link.WaitFor(tavik::UWM_AUD_VOL, v, 2000)) {
      fprintf(stderr, "no report for volume %u\n", v);
      exit(1);
    }
    const double d = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i >= kWarmUp) ms.push_back(d);
    // Counted from t0, not from the report: after a 25 ms sample it sleeps 35 ms. The latency is
    // already taken.
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(60));
  }
  return ms;
}

std::vector<double> ThroughService() {
  std::string dir = (std::filesystem::temp_directory_path() / "tavik-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) exit(1);
  int address_fd = -1;
  const pid_t bus_pid = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                               "--address=unix:path=" + dir + "/bus"},
                              &address_fd);
  // Blocks until the bus has printed its address, so it also serves as the wait for its start-up.
  const std::string address = ReadLine(address_fd);
  // Must come before tavikd is spawned, which inherits it and so finds the private bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  const pid_t daemon_pid =
      Spawn({TAVIK_BENCH_TAVIKD, "--sim", "--session", "--sim-exe", TAVIK_BENCH_SIM, "--root",
             dir + "/root", "--sim-arg=--no-rds", "--sim-arg=--quality-period=3600000",
             "--sim-arg=--rt-period=3600000", "--sim-arg=--boot-delay=20"},
            nullptr);
  auto bus = sdbus::createSessionBusConnectionWithAddress(address);
  auto dbus = sdbus::createProxy(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  bool owned = false;
  // Subscribed before the owner is queried; the other way round, a name taken in between would be
  // missed.
  dbus->uponSignal("NameOwnerChanged")
      .onInterface("org.freedesktop.DBus")
      .call([&](const std::string& name, const std::string&, const std::string& now) {
        // An empty new owner means the name was released.
        if (name == tavik::dbus::kBusName && !now.empty()) owned = true;
      });
  dbus->finishRegistration();
  // It may have taken the name before the subscription was in place.
  bool had_owner = false;
  dbus->callMethod("NameHasOwner")
      .onInterface("org.freedesktop.DBus")
      .withArguments(std::string(tavik::dbus::kBusName))
      .storeResultsTo(had_owner);
  owned = owned || had_owner;
  if (!Pump(
          *bus, [&] { return owned; }, 10000)) {
    fprintf(stderr, "tavikd did not take its name\n");
    exit(1);
  }
  Audio audio(*bus);
  std::vector<double> ms;
  for (int i = 0; i < kSamples + kWarmUp; ++i) {
    const uint32_t v = 30 + static_cast<uint32_t>(i % 2);
    const auto t0 = Clock::now();
    audio.SetVolume(v);
    // last_volume keeps the previous sample's value, so this wait relies on v differing each
    // round.
    if (!Pump(
            *bus, [&] { return audio.last_volume == v; }, 2000)) {
      fprintf(stderr, "no signal for volume %u\n", v);
      exit(1);
    }
    const double d = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i >= kWarmUp) ms.push_back(d);
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(60));
  }
  // The daemon is stopped and reaped while its bus still runs, and both are gone before their
  // directory is removed.
  kill(daemon_pid, SIGTERM);
  waitpid(daemon_pid, nullptr, 0);
  kill(bus_pid, SIGTERM);
  waitpid(bus_pid, nullptr, 0);
  std::error_code ec;
  // The error_code overload doesn't throw, so a failed clean-up can't lose the results.
  std::filesystem::remove_all(dir, ec);
  return ms;
}

}  // namespace

int main() {
  const std::vector<double> local = InProcess();
  const std::vector<double> remote = ThroughService();
  Print("setter_to_notification_in_process", local);
  Print("setter_to_signal_through_tavikd", remote);
  // Percentile sorts in place, so it needs copies of the const results.
  std::vector<double> a = local, b = remote;
  // Difference of the two medians, not of paired samples: 21.50 against 20.00 gives 1.50. The goal
  // is only printed; the exit status doesn't depend on it.
  printf("service_overhead\tp50_delta_ms=%.2f\tgoal_ms=2.00\n",
         tavik::bench::Percentile(b, 50) - tavik::bench::Percentile(a, 50));
  return 0;
}

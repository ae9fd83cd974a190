// SPDX-License-Identifier: Apache-2.0
// A client process of tavikd for the service tests, on the generated
// proxies. It connects to the bus of $DBUS_SESSION_BUS_ADDRESS (or, with
// --system, $DBUS_SYSTEM_BUS_ADDRESS) and reports on standard output, one
// line per event, so that the test can synchronise on its lines:
//   watch-volume V [--set]   "ready" once subscribed, then (after calling
//                            SetVolume(V) itself with --set) "signal UWM_AUD_VOL V"
//                            and "changed Volume V" as they arrive; exits 0
//                            when it has seen both, 1 after 20 s without them
//   get-volume               "volume N" (the Volume property)
//   set-volume V             "result R", or "error NAME" when the call fails
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bus_names.h"
#include "org.tavik.HeadUnit1.Audio.proxy.h"

namespace {

namespace gen = org::tavik::HeadUnit1;

class Audio final : public sdbus::ProxyInterfaces<gen::Audio_proxy, sdbus::Properties_proxy> {
 public:
  explicit Audio(sdbus::IConnection& bus)
      : ProxyInterfaces(bus, tavik::dbus::kBusName,
                        tavik::dbus::ObjectPath(tavik::dbus::Family::kAudio)) {
    registerProxy();
  }
  ~Audio() { unregisterProxy(); }

  uint32_t watched = 0;
  bool got_signal = false, got_changed = false;

 private:
  void onNotification(const std::string& name, const uint32_t& w, const uint32_t&) override {
    if (name == "UWM_AUD_VOL" && w == watched && !got_signal) {
      got_signal = true;
      printf("signal UWM_AUD_VOL %u\n", w);
    }
  }
  void onPropertiesChanged(const std::string& iface,
                           const std::map<std::string, sdbus::Variant>& changed,
                           const std::vector<std::string>&) override {
    if (iface != gen::Audio_proxy::INTERFACE_NAME) return;
    auto it = changed.find("Volume");
    if (it != changed.end() && it->second.get<uint32_t>() == watched && !got_changed) {
      got_changed = true;
      printf("changed Volume %u\n", watched);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  bool system = false, set = false;
  for (int i = 2; i < argc; ++i) {
    if (!strcmp(argv[i], "--system")) system = true;
    if (!strcmp(argv[i], "--set")) set = true;
  }
  try {
    auto bus = system ? sdbus::createSystemBusConnection() : sdbus::createSessionBusConnection();
    Audio audio(*bus);
    if (mode == "get-volume") {
      printf("volume %u\n", audio.Volume());
      return 0;
    }
    if (mode == "set-volume" && argc >= 3) {
      try {
        printf("result %d\n", audio.SetVolume(static_cast<uint32_t>(atoi(argv[2]))));
      } catch (const sdbus::Error& e) {
        printf("error %s\n", e.getName().c_str());
      }
      return 0;
    }
    if (mode == "watch-volume" && argc >= 3) {
      audio.watched = static_cast<uint32_t>(atoi(argv[2]));
      printf("ready\n");
      if (set) printf("result %d\n", audio.SetVolume(audio.watched));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!(audio.got_signal && audio.got_changed)) {
        while (bus->processPendingRequest()) {
        }
        if (audio.got_signal && audio.got_changed) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 1;
        const auto pd = bus->getEventLoopPollData();
        pollfd p{pd.fd, pd.events, 0};
        poll(&p, 1, static_cast<int>(left.count()));
      }
      return 0;
    }
  } catch (const sdbus::Error& e) {
    fprintf(stderr, "service_test_client: %s: %s\n", e.getName().c_str(), e.getMessage().c_str());
    return 1;
  }
  return 2;
}

// SPDX-License-Identifier: Apache-2.0
// tavikd on a private bus with the simulated MCU: notifications to several
// clients, properties for late clients, rejected arguments, the committed
// interface, every notification at the line's full rate, the settings on
// SIGTERM and a hang-up, a restart seen through the name's owner, and the
// access policy.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "bus_names.h"
#include "org.tavik.HeadUnit1.Audio.proxy.h"
#include "org.tavik.HeadUnit1.Link.proxy.h"
#include "org.tavik.HeadUnit1.Radio.proxy.h"
#include "org.tavik.HeadUnit1.System.proxy.h"
#include "org.tavik.HeadUnit1.Video.proxy.h"
#include "service_bus.h"
#include "thread_limit.h"

namespace tavik::service_test {
namespace {

namespace gen = org::tavik::HeadUnit1;
using tavik::dbus::Family;

constexpr int kWaitMs = 15000;  // a bound for events that come within milliseconds

struct Event {
  std::string name;
  uint32_t wparam;
};

// A family's proxy that records its Notification signals in one list shared
// by all families, so that their order across objects is kept.
template <typename Generated>
class Recorder final : public sdbus::ProxyInterfaces<Generated> {
 public:
  Recorder(sdbus::IConnection& bus, Family f, std::vector<Event>* events)
      : sdbus::ProxyInterfaces<Generated>(bus, tavik::dbus::kBusName, tavik::dbus::ObjectPath(f)),
        m_events(events) {
    this->registerProxy();
  }
  ~Recorder() { this->unregisterProxy(); }

 private:
  void onNotification(const std::string& name, const uint32_t& w, const uint32_t&) override {
    m_events->push_back({name, w});
  }
  std::vector<Event>* m_events;
};

class LinkProxy final : public sdbus::ProxyInterfaces<gen::Link_proxy> {
 public:
  explicit LinkProxy(sdbus::IConnection& bus)
      : ProxyInterfaces(bus, tavik::dbus::kBusName, tavik::dbus::ObjectPath(Family::kLink)) {
    registerProxy();
  }
  ~LinkProxy() { unregisterProxy(); }
  using ProxyInterfaces::getProxy;
};

class ServiceTest : public ::testing::Test {
 protected:
  // `settings`, when given, is the settings file the daemon starts from.
  void StartAll(PrivateBus::Kind kind, const std::vector<std::string>& sim_args = {},
                const std::string& settings = "") {
    std::string error;
    ASSERT_TRUE(m_bus.Start(kind, &error)) << error;
    m_root = m_bus.Dir() + "/root";
    if (!settings.empty()) {
      std::filesystem::create_directories(m_root + "/My Documents");
      std::ofstream(m_root + "/My Documents/ZEL.ini", std::ios::binary) << settings;
    }
    m_conn = sdbus::createSessionBusConnectionWithAddress(m_bus.Address());
    m_owner = std::make_unique<OwnerWatch>(*m_conn);
    ASSERT_TRUE(m_service.Start(m_bus, m_root, sim_args));
    ASSERT_TRUE(WaitForOwner(true)) << "tavikd did not take its name";
    m_audio = std::make_unique<Recorder<gen::Audio_proxy>>(*m_conn, Family::kAudio, &m_events);
  }

  // Waits for the last owner change to say the name is owned (or free).
  bool WaitForOwner(bool owned) {
    return PumpUntil(
        *m_conn,
        [&] { return !m_owner->changes.empty() && m_owner->changes.back().empty() != owned; },
        kWaitMs);
  }

  // A volume other than the current one.
  uint32_t FreshVolume() { return m_audio->Volume() == 37 ? 38 : 37; }

  bool WaitForVolume(uint32_t v) {
    return PumpUntil(
        *m_conn,
        [&] {
          for (const auto& e : m_events)
            if (e.name == "UWM_AUD_VOL" && e.wparam == v) return true;
          return false;
        },
        kWaitMs);
  }

  Child StartClient(const std::vector<std::string>& args, const std::string& prefix = "") {
    std::vector<std::string> argv;
    if (!prefix.empty()) {
      std::istringstream words(prefix);
      for (std::string w; words >> w;) argv.push_back(w);
    }
    argv.push_back(TAVIK_TEST_CLIENT);
    for (const auto& a : args) argv.push_back(a);
    if (m_bus.kind() == PrivateBus::Kind::kSystemPolicy) argv.push_back("--system");
    Child c;
    EXPECT_TRUE(c.Start(argv, {m_bus.EnvVar()}));
    return c;
  }

  // The first line a client prints.
  std::string FirstLine(Child c) {
    std::string line;
    EXPECT_TRUE(c.ReadLine(&line, kWaitMs));
    EXPECT_EQ(c.Wait(kWaitMs), 0);
    return line;
  }

  PrivateBus m_bus;
  std::string m_root;
  std::unique_ptr<sdbus::IConnection> m_conn;
  std::unique_ptr<OwnerWatch> m_owner;
  ServiceProcess m_service;
  std::vector<Event> m_events;
  std::unique_ptr<Recorder<gen::Audio_proxy>> m_audio;
};

TEST_F(ServiceTest, TwoClientsBothReceiveTheVolumeSignalAndPropertiesChanged) {
  StartAll(PrivateBus::Kind::kSession);
  const uint32_t v = FreshVolume();
  const std::string vs = std::to_string(v);
  Child watcher = StartClient({"watch-volume", vs});
  std::string line;
  ASSERT_TRUE(watcher.ReadLine(&line, kWaitMs));
  ASSERT_EQ(line, "ready");
  // The second client calls the setter once it is subscribed itself.
  Child setter = StartClient({"watch-volume", vs, "--set"});
  std::vector<std::string> setter_lines, watcher_lines;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(setter.ReadLine(&line, kWaitMs)) << "after " << i << " lines";
    setter_lines.push_back(line);
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(watcher.ReadLine(&line, kWaitMs)) << "after " << i << " lines";
    watcher_lines.push_back(line);
  }
  EXPECT_EQ(setter_lines[0], "ready");
  EXPECT_EQ(setter_lines[1], "result 1");
  // PropertiesChanged comes before the signal, so that a client's cache is
  // current when the signal arrives.
  const std::vector<std::string> expected = {"changed Volume " + vs, "signal UWM_AUD_VOL " + vs};
  EXPECT_EQ(std::vector<std::string>(setter_lines.begin() + 2, setter_lines.end()), expected);
  EXPECT_EQ(watcher_lines, expected);
  EXPECT_EQ(setter.Wait(kWaitMs), 0);
  EXPECT_EQ(watcher.Wait(kWaitMs), 0);
}

TEST_F(ServiceTest, ALateClientReadsTheVolumeFromTheProperty) {
  StartAll(PrivateBus::Kind::kSession);
  const uint32_t v = FreshVolume();
  ASSERT_EQ(m_audio->SetVolume(v), 1);
  ASSERT_TRUE(WaitForVolume(v));
  EXPECT_EQ(FirstLine(StartClient({"get-volume"})), "volume " + std::to_string(v));
}

TEST_F(ServiceTest, AnArgumentTheExportRejectsGivesInvalidArgs) {
  StartAll(PrivateBus::Kind::kSession);
  Recorder<gen::Radio_proxy> radio(*m_conn, Family::kRadio, &m_events);
  Recorder<gen::Video_proxy> video(*m_conn, Family::kVideo, &m_events);
  Recorder<gen::System_proxy> system(*m_conn, Family::kSystem, &m_events);
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    bool rejected;
  };
  auto& a = *m_audio;
  const Case cases[] = {
      {"volume 101", [&] { return a.SetVolume(101); }, true},
      {"volume 100", [&] { return a.SetVolume(100); }, false},
      {"volume 0x132 (low byte 50)", [&] { return a.SetVolume(0x132); }, false},
      {"bass 15", [&] { return a.SetBass(15); }, true},
      {"bass -14", [&] { return a.SetBass(-14); }, false},
      {"balance -8", [&] { return a.SetBalance(-8); }, true},
      {"loudness 2", [&] { return a.SetLoud(2); }, true},
      {"loudness -1", [&] { return a.SetLoud(-1); }, false},
      {"bass Q 4", [&] { return a.SetBassQ(4); }, true},
      {"band 3", [&] { return radio.SetBand(3); }, true},
      {"preset 0", [&] { return radio.RecallPreset(0); }, true},
      {"preset 19", [&] { return radio.StorePreset(19); }, true},
      {"search level 2", [&] { return radio.SetSearchLevel(2); }, true},
      {"search level -1", [&] { return radio.SetSearchLevel(-1); }, false},
      {"FM frequency 12000", [&] { return radio.SetFreq(12000); }, true},
      {"contrast 61", [&] { return video.SetContrast(61); }, true},
      {"EEPROM page of 31 bytes",
       [&] { return system.SetEepromData(1, std::vector<uint8_t>(31, 0)); }, true},
  };
  ASSERT_EQ(radio.CurrentBand(), 1u) << "the FM frequency case assumes the FM band";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rejected) {
      try {
        c.call();
        ADD_FAILURE() << "no error";
      } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.InvalidArgs");
      }
    } else {
      EXPECT_EQ(c.call(), 1);
    }
  }
}

// The members of one interface in a comparable form: "method Name(in)->(out)",
// "signal Name(args)", "property Name type access".
std::vector<std::string> Members(const std::string& xml, const std::string& interface_name) {
  std::vector<std::string> out;
  const size_t start = xml.find("<interface name=\"" + interface_name + "\"");
  if (start == std::string::npos) return out;
  const size_t end = xml.find("</interface>", start);
  const std::string body = xml.substr(start, end - start);
  const std::regex tag("<(method|signal|property|arg)\\b([^>]*)>");
  auto attr = [](const std::string& attrs, const char* name) {
    std::smatch m;
    const std::regex re(std::string(name) + "=\"([^\"]*)\"");
    return std::regex_search(attrs, m, re) ? m[1].str() : std::string();
  };
  std::string in, outs, kind, name;
  auto flush = [&] {
    if (kind == "method") out.push_back("method " + name + "(" + in + ")->(" + outs + ")");
    if (kind == "signal") out.push_back("signal " + name + "(" + in + ")");
    kind.clear();
  };
  for (std::sregex_iterator it(body.begin(), body.end(), tag), last; it != last; ++it) {
    const std::string t = (*it)[1], attrs = (*it)[2];
    if (t == "arg") {
      (attr(attrs, "direction") == "out" ? outs : in) += attr(attrs, "type");
      continue;
    }
    flush();
    if (t == "property") {
      out.push_back("property " + attr(attrs, "name") + " " + attr(attrs, "type") + " " +
                    attr(attrs, "access"));
    } else {
      kind = t;
      name = attr(attrs, "name");
      in.clear();
      outs.clear();
    }
  }
  flush();
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ServiceTest, BusctlIntrospectShowsTheCommittedInterface) {
  StartAll(PrivateBus::Kind::kSession);
  for (int f = 0; f < tavik::dbus::kFamilyCount; ++f) {
    const Family family = static_cast<Family>(f);
    const std::string iface = tavik::dbus::InterfaceName(family);
    SCOPED_TRACE(iface);
    std::ifstream file(std::string(TAVIK_TEST_INTERFACE_DIR) + "/" + iface + ".xml");
    ASSERT_TRUE(file) << "no committed XML";
    const std::string committed((std::istreambuf_iterator<char>(file)), {});
    Child busctl;
    ASSERT_TRUE(
        busctl.Start({TAVIK_TEST_BUSCTL, "--address=" + m_bus.Address(), "introspect",
                      "--xml-interface", tavik::dbus::kBusName, tavik::dbus::ObjectPath(family)},
                     {}));
    std::string served, line;
    while (busctl.ReadLine(&line, kWaitMs)) served += line + "\n";
    ASSERT_EQ(busctl.Wait(kWaitMs), 0);
    const auto want = Members(committed, iface);
    EXPECT_GT(want.size(), 5u);
    EXPECT_EQ(Members(served, iface), want);
  }
}

// The volume reports the simulated MCU put on the line, in order, from its
// wire trace (after the first volume setting the host sent).
std::vector<uint32_t> VolumeReportsInTrace(const std::string& path) {
  std::ifstream trace(path);
  std::vector<uint32_t> out;
  bool asked = false;
  const std::regex report(" \xE2\x86\x90 .* : (again: )?item update: volume ([0-9]+)$");
  for (std::string line; std::getline(trace, line);) {
    std::smatch m;
    if (line.find("setting: volume") != std::string::npos) asked = true;
    if (asked && std::regex_search(line, m, report))
      out.push_back(static_cast<uint32_t>(std::stoul(m[2].str())));
  }
  return out;
}

// The simulated MCU sends a frame at each of its 10 ms turns, the fastest it
// sends: a signal-quality reading is due at every turn, and frames go out
// without waiting for the previous one's acknowledgement. Meanwhile the
// client sends volume settings as fast as the driver's send queue takes them
// (fewer than the MCU's queue holds, so none of its reports is dropped). The
// client must receive every report, in the order asked and as the MCU put
// them on the line (its wire trace), and exactly the signals the daemon
// emitted. A second client is stopped (SIGSTOP) all along: it must hold up
// nobody.
TEST_F(ServiceTest, AClientThatKeepsUpGetsEveryNotificationInOrderAtTheFullLineRate) {
  std::string error;
  ASSERT_TRUE(m_bus.Start(PrivateBus::Kind::kSession, &error)) << error;
  const std::string trace = m_bus.Dir() + "/wire.trace";
  m_root = m_bus.Dir() + "/root";
  m_conn = sdbus::createSessionBusConnectionWithAddress(m_bus.Address());
  m_owner = std::make_unique<OwnerWatch>(*m_conn);
  ASSERT_TRUE(
      m_service.Start(m_bus, m_root, {"--quality-period=10", "--window=0", "--trace=" + trace}));
  ASSERT_TRUE(WaitForOwner(true)) << "tavikd did not take its name";
  m_audio = std::make_unique<Recorder<gen::Audio_proxy>>(*m_conn, Family::kAudio, &m_events);
  Recorder<gen::Radio_proxy> radio(*m_conn, Family::kRadio, &m_events);
  Recorder<gen::Video_proxy> video(*m_conn, Family::kVideo, &m_events);
  Recorder<gen::System_proxy> system(*m_conn, Family::kSystem, &m_events);
  LinkProxy link(*m_conn);
  Child stalled = StartClient({"watch-volume", "1000"});
  std::string line;
  ASSERT_TRUE(stalled.ReadLine(&line, kWaitMs));
  stalled.Signal(SIGSTOP);

  // Markers: the daemon's signal count, read in order with the signals.
  struct Marker {
    bool done = false;
    size_t events = 0;
    uint64_t emitted = 0;
  };
  auto mark = [&](Marker* m) {
    link.getProxy()
        .callMethodAsync("Get")
        .onInterface("org.freedesktop.DBus.Properties")
        .withArguments(std::string(gen::Link_proxy::INTERFACE_NAME), std::string("SignalsEmitted"))
        .uponReplyInvoke([this, m](const sdbus::Error* error, sdbus::Variant v) {
          ASSERT_EQ(error, nullptr);
          m->events = m_events.size();
          m->emitted = v.get<uint64_t>();
          m->done = true;
        });
  };
  Marker before, after;
  mark(&before);
  ASSERT_TRUE(PumpUntil(
      *m_conn, [&] { return before.done; }, kWaitMs));

  constexpr size_t kCount = 40;
  const uint32_t first = m_audio->Volume();
  std::vector<uint32_t> sent;
  auto volumes_seen = [&] {
    size_t n = 0;
    for (size_t i = before.events; i < m_events.size(); ++i) n += m_events[i].name == "UWM_AUD_VOL";
    return n;
  };
  for (size_t i = 0; sent.size() < kCount; ++i) {
    const uint32_t v = static_cast<uint32_t>(1 + (i * 37) % 100);
    if (v == first && sent.empty()) continue;
    if (m_audio->SetVolume(v) == 1) {
      sent.push_back(v);
    } else {
      // The send queue was full: go on once something arrived.
      const size_t seen = m_events.size();
      ASSERT_TRUE(PumpUntil(
          *m_conn, [&] { return m_events.size() > seen; }, kWaitMs));
    }
  }
  ASSERT_TRUE(PumpUntil(
      *m_conn, [&] { return volumes_seen() >= kCount; }, 30000))
      << volumes_seen() << " of " << kCount << " reports";
  mark(&after);
  ASSERT_TRUE(PumpUntil(
      *m_conn, [&] { return after.done; }, kWaitMs));
  EXPECT_EQ(after.events - before.events, after.emitted - before.emitted)
      << "signals emitted and received differ";

  // Stopped, the simulator has written its whole trace; the name's release
  // comes after every signal the daemon sent.
  ASSERT_EQ(m_service.Terminate(kWaitMs), 0);
  ASSERT_TRUE(WaitForOwner(false));
  std::vector<uint32_t> got;
  size_t readings = 0;
  for (size_t i = before.events; i < m_events.size(); ++i) {
    if (m_events[i].name == "UWM_AUD_VOL") got.push_back(m_events[i].wparam);
    readings += m_events[i].name == "UWM_RADIO_LOC_SEN";
  }
  const std::vector<uint32_t> reported = VolumeReportsInTrace(trace);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(got, reported);
  EXPECT_GE(readings, reported.size()) << "the line was not busy with readings";
  stalled.Signal(SIGCONT);
}

// Callers that keep the daemon's input full must not hold up the
// notifications: a notification comes out after a bounded number of the
// requests that were waiting behind the one that caused it, not after all of
// them. The daemon is stopped while a client queues one request that posts a
// notification at once (a radio value the driver holds itself), many more
// requests behind it and a last one with a reply; resumed, it must signal the
// notification before it answers the last request.
TEST_F(ServiceTest, RequestsQueuedBehindANotificationDoNotHoldItUp) {
  StartAll(PrivateBus::Kind::kSession);
  Recorder<gen::Radio_proxy> radio(*m_conn, Family::kRadio, &m_events);
  auto radio_calls =
      sdbus::createProxy(*m_conn, tavik::dbus::kBusName, tavik::dbus::ObjectPath(Family::kRadio));
  auto video =
      sdbus::createProxy(*m_conn, tavik::dbus::kBusName, tavik::dbus::ObjectPath(Family::kVideo));
  auto bus_daemon = sdbus::createProxy(*m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");

  const pid_t pid = m_service.child().Pid();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT), 0);
  m_events.clear();

  auto no_reply = [](sdbus::IProxy& proxy, const char* iface, const char* method, uint32_t arg) {
    sdbus::MethodCall call = proxy.createMethodCall(iface, method);
    call << arg;
    call.dontExpectReply();
    proxy.callMethod(call);
  };
  // Indexes from 23 on are answered with UWM_RADIO_IC_MSG at once.
  no_reply(*radio_calls, gen::Radio_proxy::INTERFACE_NAME, "CallRadioValue", 23);
  constexpr int kQueued = 512;
  for (int i = 0; i < kQueued; ++i)
    no_reply(*video, gen::Video_proxy::INTERFACE_NAME, "SetBackLight", 0);
  auto signalled = [&] {
    return std::any_of(m_events.begin(), m_events.end(),
                       [](const Event& e) { return e.name == "UWM_RADIO_IC_MSG"; });
  };
  bool answered = false, signalled_first = false;
  video->callMethodAsync("Get")
      .onInterface("org.freedesktop.DBus.Properties")
      .withArguments(std::string(gen::Video_proxy::INTERFACE_NAME), std::string("BackLight"))
      .uponReplyInvoke([&](const sdbus::Error* error, sdbus::Variant) {
        EXPECT_EQ(error, nullptr);
        answered = true;
        signalled_first = signalled();
      });
  // The bus daemon has taken every one of them once it answers this.
  std::string id;
  bus_daemon->callMethod("GetId").onInterface("org.freedesktop.DBus").storeResultsTo(id);
  ASSERT_EQ(kill(pid, SIGCONT), 0);

  ASSERT_TRUE(PumpUntil(
      *m_conn, [&] { return answered && signalled(); }, kWaitMs));
  EXPECT_TRUE(signalled_first) << "the notification came only after " << kQueued
                               << " queued requests and the last one's answer";
}

// A text the bus cannot carry as it is (a noncharacter, here from an edited
// settings file) goes out with U+FFFD in its place; refused, it would fail
// every read of the interface's properties.
TEST_F(ServiceTest, ATextWithANoncharacterStillReadsAsAProperty) {
  // An MCU that does not boot reports no version of its own.
  StartAll(PrivateBus::Kind::kSession, {"--boot=manual"},
           "[setup]\r\nm_MCU_version=AB\xEF\xBF\xBF"
           "CD\xEF\xB7\x90\r\n");
  Recorder<gen::System_proxy> system(*m_conn, Family::kSystem, &m_events);
  EXPECT_EQ(system.MCUversion(),
            "AB\xEF\xBF\xBD"
            "CD\xEF\xBF\xBD");
}

TEST_F(ServiceTest, SigtermSavesTheSettingsAndARestartIsSeenThroughTheNameOwner) {
  StartAll(PrivateBus::Kind::kSession);
  const uint32_t v = FreshVolume();
  ASSERT_EQ(m_audio->SetVolume(v), 1);
  ASSERT_TRUE(WaitForVolume(v));
  EXPECT_EQ(m_service.Terminate(kWaitMs), 0);
  ASSERT_TRUE(WaitForOwner(false)) << "the name was not released";

  std::ifstream ini(m_root + "/My Documents/ZEL.ini");
  ASSERT_TRUE(ini) << "no settings file";
  const std::string text((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_NE(text.find("m_disp_volume=" + std::to_string(v)), std::string::npos) << text;

  // A new daemon takes the name again and starts from the saved settings.
  ServiceProcess again;
  ASSERT_TRUE(again.Start(m_bus, m_root));
  ASSERT_TRUE(WaitForOwner(true));
  ASSERT_EQ(m_owner->changes.size(), 3u);
  EXPECT_NE(m_owner->changes[0], m_owner->changes[2]) << "a new connection owns the name";
  // The client's proxy, made for the first daemon, reaches the new one.
  EXPECT_EQ(m_audio->SetVolume(v), 1);
  EXPECT_EQ(again.Terminate(kWaitMs), 0);
}

// A hang-up (the terminal the daemon was started from closed) stops it as
// SIGTERM does, with the settings saved, rather than ending it with the
// changes made through it lost.
TEST_F(ServiceTest, AHangUpSavesTheSettingsAsSigtermDoes) {
  StartAll(PrivateBus::Kind::kSession);
  const uint32_t v = FreshVolume();
  ASSERT_EQ(m_audio->SetVolume(v), 1);
  ASSERT_TRUE(WaitForVolume(v));
  m_service.child().Signal(SIGHUP);
  EXPECT_EQ(m_service.child().Wait(kWaitMs), 0);
  ASSERT_TRUE(WaitForOwner(false)) << "the name was not released";

  std::ifstream ini(m_root + "/My Documents/ZEL.ini");
  ASSERT_TRUE(ini) << "no settings file";
  const std::string text((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_NE(text.find("m_disp_volume=" + std::to_string(v)), std::string::npos) << text;
}

// A second daemon on the same bus leaves at once, before its driver loads
// or saves the settings that the running daemon keeps.
TEST_F(ServiceTest, ASecondDaemonLeavesWithoutTouchingTheSettings) {
  StartAll(PrivateBus::Kind::kSession);
  const std::string ini = m_root + "/My Documents/ZEL.ini";
  ASSERT_FALSE(std::filesystem::exists(ini)) << "the first daemon saves only when it stops";

  ServiceProcess second;
  ASSERT_TRUE(second.Start(m_bus, m_root));
  EXPECT_EQ(second.child().Wait(kWaitMs), 1);
  EXPECT_FALSE(std::filesystem::exists(ini)) << "the second daemon wrote the settings";
  EXPECT_TRUE(m_owner->HasOwner());
  EXPECT_EQ(m_owner->changes.size(), 1u) << "the name changed hands";
  EXPECT_EQ(m_audio->SetVolume(FreshVolume()), 1) << "the first daemon no longer serves";
}

// The console client through the service prints what it prints with its
// own simulator.
TEST_F(ServiceTest, TavikctlThroughTheServicePrintsWhatItPrintsWithItsOwnDriver) {
  StartAll(PrivateBus::Kind::kSession);
  auto run = [&](std::vector<std::string> argv, const std::vector<std::string>& env) {
    Child c;
    EXPECT_TRUE(c.Start(argv, env));
    std::string all, line;
    while (c.ReadLine(&line, kWaitMs)) all += line + "\n";
    EXPECT_EQ(c.Wait(kWaitMs), 0) << argv[1];
    return all;
  };
  const std::string through =
      run({TAVIK_TEST_TAVIKCTL, "--service", "--session", "volume", "20"}, {m_bus.EnvVar()});
  const std::string own = run({TAVIK_TEST_TAVIKCTL, "--sim", "volume", "20"},
                              {std::string("TAVIK_MCU_SIM=") + TAVIK_TEST_SIM});
  EXPECT_EQ(through, "volume 20\n");
  EXPECT_EQ(through, own);
  EXPECT_EQ(m_audio->Volume(), 20u);
}

// The service gone from under a tavikctl session: a getter command fails
// with the service's word, instead of passing a 0 off as the unit's value.
TEST_F(ServiceTest, TavikctlFailsAGetterWhenTheServiceHasGone) {
  StartAll(PrivateBus::Kind::kSession);
  const std::string script = m_bus.Dir() + "/script";
  ASSERT_EQ(mkfifo(script.c_str(), 0600), 0);
  Child ctl;
  ASSERT_TRUE(
      ctl.Start({"/bin/sh", "-c", "exec \"$0\" --service --session --script - < \"$1\" 2>&1",
                 TAVIK_TEST_TAVIKCTL, script},
                {m_bus.EnvVar()}));
  const int fd = open(script.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string volume = "volume " + std::to_string(m_audio->Volume());
  ASSERT_EQ(write(fd, "volume\n", 7), 7);
  std::string line;
  bool answered = false;
  while (!answered && ctl.ReadLine(&line, kWaitMs)) answered = line == volume;
  EXPECT_TRUE(answered) << "no " << volume;
  ASSERT_EQ(m_service.Terminate(kWaitMs), 0);
  ASSERT_TRUE(WaitForOwner(false));
  const std::string rest_of_script = "volume\nsay after\n";
  ASSERT_EQ(write(fd, rest_of_script.data(), rest_of_script.size()),
            static_cast<ssize_t>(rest_of_script.size()));
  close(fd);
  std::string rest;
  while (ctl.ReadLine(&line, kWaitMs)) rest += line + "\n";
  EXPECT_EQ(ctl.Wait(kWaitMs), 1) << rest;
  EXPECT_NE(rest.find("tavikctl: the service: "), std::string::npos) << rest;
  EXPECT_NE(rest.find("stopped (exit 1)"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("after"), std::string::npos) << rest;
}

// A bus that goes away under a waiting tavikctl ends it with a failure
// and a word on stderr (in the result's errors with --json), not with an
// abort; what it printed as it watched stays printed.
class TavikctlBusLoss : public ServiceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TavikctlBusLoss, AWatchFailsCleanlyWhenTheBusGoesAway) {
  const bool json = GetParam();
  StartAll(PrivateBus::Kind::kSession);
  std::vector<std::string> argv = {TAVIK_TEST_TAVIKCTL, "--service", "--session"};
  if (json) argv.push_back("--json");
  for (const char* w : {"watch", "60"}) argv.push_back(w);
  Child watch;
  ASSERT_TRUE(watch.Start(argv, {m_bus.EnvVar()}));
  // It watches once it prints the report of a volume set now.
  const uint32_t v = FreshVolume();
  const std::string report =
      json ? "\"wparam\":" + std::to_string(v) : "volume " + std::to_string(v);
  bool seen = false;
  for (int tries = 0; !seen && tries < 20; ++tries) {
    ASSERT_EQ(m_audio->SetVolume(tries % 2 == 0 ? v : 60 - v), 1);
    std::string line;
    while (!seen && watch.ReadLine(&line, 500))
      seen = line.find(report) != std::string::npos &&
             (!json || line.find("UWM_AUD_VOL") != std::string::npos);
  }
  ASSERT_TRUE(seen) << "tavikctl watch never printed " << report;
  m_audio.reset();
  m_bus.Stop();
  std::string rest, line;
  while (watch.ReadLine(&line, kWaitMs)) rest += line + "\n";
  EXPECT_EQ(watch.Wait(kWaitMs), 1);
  if (json) {
    EXPECT_NE(rest.find("\"type\":\"result\""), std::string::npos) << rest;
    EXPECT_NE(rest.find("\"exit\":1"), std::string::npos) << rest;
    EXPECT_NE(rest.find("lost the bus connection"), std::string::npos) << rest;
  }
}

INSTANTIATE_TEST_SUITE_P(Output, TavikctlBusLoss, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Json" : "Text"; });

class ServiceAccessTest : public ServiceTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
    if (!getpwnam("nobody") || !getgrnam("nogroup")) GTEST_SKIP() << "no user nobody";
    StartAll(PrivateBus::Kind::kSystemPolicy);
  }
  // The bus's policy goes by the caller's user and groups. The caller keeps
  // the right to read files anywhere (an ambient capability), so that it can
  // load its program and libraries where the build tree lies below a folder
  // only root may enter (a private temporary folder; under qemu-user the
  // emulator reads the program itself).
#define TAVIK_TEST_READ_ANYWHERE " --inh-caps=+dac_read_search --ambient-caps=+dac_read_search"
  static constexpr const char* kOutsider =
      TAVIK_TEST_SETPRIV " --reuid=nobody --regid=nogroup --clear-groups" TAVIK_TEST_READ_ANYWHERE;
};

TEST_F(ServiceAccessTest, ACallerOutsideTheGroupIsDeniedMethodsButReadsPropertiesAndSignals) {
  // The outsider receives the signal and PropertiesChanged of a change made
  // by root.
  const uint32_t fresh = FreshVolume();
  Child watcher = StartClient({"watch-volume", std::to_string(fresh)}, kOutsider);
  std::string line;
  ASSERT_TRUE(watcher.ReadLine(&line, kWaitMs));
  ASSERT_EQ(line, "ready");
  ASSERT_EQ(m_audio->SetVolume(fresh), 1);
  ASSERT_TRUE(watcher.ReadLine(&line, kWaitMs));
  EXPECT_EQ(line, "changed Volume " + std::to_string(fresh));
  ASSERT_TRUE(watcher.ReadLine(&line, kWaitMs));
  EXPECT_EQ(line, "signal UWM_AUD_VOL " + std::to_string(fresh));
  EXPECT_EQ(watcher.Wait(kWaitMs), 0);

  const uint32_t v = m_audio->Volume();
  EXPECT_EQ(FirstLine(StartClient({"set-volume", "30"}, kOutsider)),
            "error org.freedesktop.DBus.Error.AccessDenied");
  EXPECT_EQ(FirstLine(StartClient({"get-volume"}, kOutsider)), "volume " + std::to_string(v));
  EXPECT_EQ(m_audio->Volume(), v);
}

TEST_F(ServiceAccessTest, RootAndTheGroupsMembersMayCallMethods) {
  EXPECT_EQ(FirstLine(StartClient({"set-volume", "31"})), "result 1");  // root
  if (!getgrnam("tavik")) GTEST_SKIP() << "no group tavik (scripts/test-service.sh creates it)";
  EXPECT_EQ(FirstLine(StartClient(
                {"set-volume", "32"}, TAVIK_TEST_SETPRIV
                " --reuid=nobody --regid=nogroup --groups=tavik" TAVIK_TEST_READ_ANYWHERE)),
            "result 1");
}

#ifdef TAVIK_TEST_EMULATED
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

using tavik::test::ThreadsCanBeRefused;

// A driver that cannot start its link (no thread to be had) fails the
// daemon at once: it does not take the name and answer setters for a link
// that never runs.
TEST(TavikdStart, ADriverThatCannotStartItsLinkFailsWithoutTakingTheName) {
  if (geteuid() != 0) GTEST_SKIP() << "running tavikd as another user needs root";
  if (!getpwnam("nobody") || !getgrnam("nogroup")) GTEST_SKIP() << "no user nobody";
  if (kEmulated) GTEST_SKIP() << "the emulator that runs tavikd needs threads itself";
  if (!ThreadsCanBeRefused()) GTEST_SKIP() << "thread creation cannot be refused here";
  PrivateBus bus;
  std::string error;
  ASSERT_TRUE(bus.Start(PrivateBus::Kind::kAnyUser, &error)) << error;
  auto conn = sdbus::createSessionBusConnectionWithAddress(bus.Address());
  OwnerWatch owner(*conn);
  // As nobody (who may read the build tree, as in the access tests), with
  // RLIMIT_NPROC 0 set by prlimit on the way. A leak check at its exit
  // would need a thread of its own.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string no_leak_check =
      std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
  Child daemon;
  ASSERT_TRUE(
      daemon.Start({TAVIK_TEST_SETPRIV, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                    "--inh-caps=+dac_read_search", "--ambient-caps=+dac_read_search", "env",
                    no_leak_check, "prlimit", "--nproc=0", TAVIK_TEST_TAVIKD, "--session",
                    "--device", bus.Dir() + "/no-line", "--root", bus.Dir() + "/root"},
                   {bus.EnvVar()}));
  EXPECT_EQ(daemon.Wait(kWaitMs), 1);
  EXPECT_FALSE(owner.HasOwner());
}

// Options that tavikd would drop are usage errors: the simulator's without
// --sim. (A bus that cannot be reached makes a start past the options fail
// with 1, not 2.)
TEST(TavikdOptions, SimulatorOptionsWithoutTheSimulatorAreUsageErrors) {
  const std::vector<std::vector<std::string>> rows = {
      {"--trace", "/dev/null"},
      {"--sim-arg", "--boot=manual"},
      {"--sim-log", "/dev/null"},
      {"--sim-exe", TAVIK_TEST_SIM},
      {"--device", "/dev/null", "--trace", "/dev/null"},
      {"--sim", "--device", "/dev/null"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv = {TAVIK_TEST_TAVIKD};
    argv.insert(argv.end(), row.begin(), row.end());
    SCOPED_TRACE(row[0]);
    Child c;
    ASSERT_TRUE(c.Start(argv, {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"}));
    EXPECT_EQ(c.Wait(kWaitMs), 2);
  }
}

}  // namespace
}  // namespace tavik::service_test

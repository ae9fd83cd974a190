// SPDX-License-Identifier: Apache-2.0
// PropertiesChanged of tavikd's family objects, on a private dbus-daemon: a
// change whose signal the bus refused is still announced, with the next
// chance to send.
#include "family_object.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service_bus.h"

namespace {

using tavik::service_test::PrivateBus;
using tavik::service_test::PumpUntil;

constexpr char kInterface[] = "org.tavik.Test1";
constexpr int kWaitMs = 15000;  // a bound for events that come within milliseconds

// A family object over two text properties.
class Probe final : public tavikd::FamilyObject {
 public:
  Probe(sdbus::IObject* object, const std::string* a, const std::string* b) {
    Watch(object, kInterface, {{"A", [a] { return *a; }}, {"B", [b] { return *b; }}});
  }
  void Notify(const std::string&, uint32_t, uint32_t) override {}
};

TEST(FamilyObjectTest, AChangeWhoseSignalWasRefusedIsAnnouncedWithTheNextEmit) {
  PrivateBus bus;
  std::string error;
  ASSERT_TRUE(bus.Start(PrivateBus::Kind::kSession, &error)) << error;
  auto service = sdbus::createSessionBusConnectionWithAddress(bus.Address());
  auto client = sdbus::createSessionBusConnectionWithAddress(bus.Address());

  // The signal carries the values, read through the getters: a getter that
  // fails makes the bus refuse the whole signal, as a full queue would.
  std::string a = "1", b = "x";
  int refusals = 0;
  auto object = sdbus::createObject(*service, "/test");
  object->registerProperty("A").onInterface(kInterface).withGetter([&] {
    if (refusals > 0) {
      --refusals;
      throw sdbus::Error("org.tavik.Test1.Error.Refused", "refused");
    }
    return a;
  });
  object->registerProperty("B").onInterface(kInterface).withGetter([&] { return b; });
  object->finishRegistration();
  Probe probe(object.get(), &a, &b);
  probe.EmitChanges();  // takes the first values

  std::vector<std::map<std::string, sdbus::Variant>> signals;
  auto proxy = sdbus::createProxy(*client, service->getUniqueName(), "/test");
  proxy->uponSignal("PropertiesChanged")
      .onInterface("org.freedesktop.DBus.Properties")
      .call([&](const std::string&, const std::map<std::string, sdbus::Variant>& changed,
                const std::vector<std::string>&) { signals.push_back(changed); });
  proxy->finishRegistration();
  // The match is in place once a later call to the bus came back.
  auto daemon = sdbus::createProxy(*client, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  std::string id;
  daemon->callMethod("GetId").onInterface("org.freedesktop.DBus").storeResultsTo(id);
  ASSERT_FALSE(id.empty());

  a = "2";
  refusals = 1;
  EXPECT_THROW(probe.EmitChanges(), sdbus::Error);
  probe.EmitChanges();  // nothing changed since, but A's change is owed
  b = "y";
  probe.EmitChanges();
  ASSERT_TRUE(PumpUntil(
      *client, [&] { return signals.size() >= 2; }, kWaitMs));
  ASSERT_EQ(signals[0].size(), 1u);
  ASSERT_EQ(signals[0].count("A"), 1u);
  EXPECT_EQ(signals[0]["A"].get<std::string>(), "2");
  ASSERT_EQ(signals[1].size(), 1u);
  EXPECT_EQ(signals[1]["B"].get<std::string>(), "y");
}

}  // namespace

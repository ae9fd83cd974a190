// SPDX-License-Identifier: Apache-2.0
// The driver's C API over D-Bus, for tavikctl --service.
//
// The commands of tavikctl call the driver's exports (tavik.h) and the
// client-window functions (tavik_platform.h) directly. This file defines
// those functions in the tavikctl executable itself, where they take
// precedence over the shared libraries for tavikctl's own calls: each one
// forwards to the library's function (found with dlsym(RTLD_NEXT)) until
// UseService() is called, and from then on goes to the service: a getter
// reads its property, a setter calls its method, and the service's
// Notification signals arrive in the client window as the messages the
// driver would have posted. The commands stay as they are, and print the
// same in both modes.
#include "service_client.h"

#include <dlfcn.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>

#include "bus_names.h"
#include "notification_ids.h"
#include "org.tavik.HeadUnit1.Audio.proxy.h"
#include "org.tavik.HeadUnit1.Link.proxy.h"
#include "org.tavik.HeadUnit1.Radio.proxy.h"
#include "org.tavik.HeadUnit1.System.proxy.h"
#include "org.tavik.HeadUnit1.Video.proxy.h"
#include "tavik.h"
#include "tavik_platform.h"
#include "utf16.h"

namespace tavikctl {

namespace {

namespace gen = org::tavik::HeadUnit1;
using tavik::dbus::Family;

// The library's own definition of `name`.
template <typename F>
F Real(const char* name) {
  // RTLD_NEXT starts the search after the object this call is in, so it skips the functions of the
  // same name defined below. A default lookup could find those first, and a forwarder would then
  // call itself.
  void* p = dlsym(RTLD_NEXT, name);
  // F can be any signature, so there is no neutral value to hand back for a function that was not
  // found; the process stops here, before a null pointer is called.
  if (!p) {
    fprintf(stderr, "tavikctl: the driver has no %s\n", name);
    abort();
  }
  return reinterpret_cast<F>(p);
}
// Each use expands to its own lambda with its own static, so a name is looked up once per place of
// use, at the first call that really forwards. decltype takes the signature from the header's
// declaration, and the leading star turns the stored pointer back into a function:
// TAVIKCTL_REAL(f)(x) calls the library's f with x.
#define TAVIKCTL_REAL(name)                                            \
  (*[] {                                                               \
    static const auto real = tavikctl::Real<decltype(&::name)>(#name); \
    return real;                                                       \
  }())

struct Service;
// Null means direct mode, and every forwarder tests it on each call. UseService sets it as its
// last step, so code that finds it non-null can rely on the bus and all five proxies being there.
Service* g_service = nullptr;

// Every family's proxy queues the service's notifications in the window.
template <typename Generated>
class Proxy final : public sdbus::ProxyInterfaces<Generated> {
 public:
  // The proxy keeps the addresses of the Service's queue and window, so both must outlive it. It
  // needs the window's address and not its value because the client creates its window after the
  // proxies exist.
  Proxy(sdbus::IConnection& bus, Family f, std::deque<tavik_msg>* queue, uint32_t* window)
      : sdbus::ProxyInterfaces<Generated>(bus, tavik::dbus::kBusName, tavik::dbus::ObjectPath(f)),
        m_queue(queue),
        m_window(window) {
    // Registration belongs in the constructor of the final class: a signal delivered from here on
    // finds onNotification already overridden. The destructor unregisters first, while the queue
    // pointer is still usable.
    this->registerProxy();
  }
  ~Proxy() { this->unregisterProxy(); }

 private:
  // Runs inside Dispatch, on the thread that called it, so the queue needs no lock.
  void onNotification(const std::string& name, const uint32_t& wparam,
                      const uint32_t& lparam) override {
    // The signal carries a short name, which the table turns into the id clients compare messages
    // with. A name the table does not hold is dropped silently.
    const tavik::dbus::NotificationName* n = tavik::dbus::NotificationByShortName(name);
    // The message gets the window value of this moment, which is 0 while no window has been
    // created.
    if (n) m_queue->push_back({*m_window, n->id, wparam, lparam});
  }
  std::deque<tavik_msg>* m_queue;
  uint32_t* m_window;
};

// The Link interface leaves no notification handler to override, so this proxy needs neither queue
// nor window and serves property reads only.
class LinkProxy final : public sdbus::ProxyInterfaces<gen::Link_proxy> {
 public:
  explicit LinkProxy(sdbus::IConnection& bus)
      : ProxyInterfaces(bus, tavik::dbus::kBusName, tavik::dbus::ObjectPath(Family::kLink)) {
    registerProxy();
  }
  ~LinkProxy() { unregisterProxy(); }
};

// The member order matters on destruction, which runs from the last member to the first: the
// proxies go before the queue and window they point to, and the connection they use goes last.
// UseService depends on this when it gives up halfway and drops a partly filled Service.
struct Service {
  std::unique_ptr<sdbus::IConnection> bus;
  std::deque<tavik_msg> queue;
  uint32_t window = 0;
  std::unique_ptr<Proxy<gen::System_proxy>> system;
  std::unique_ptr<Proxy<gen::Radio_proxy>> radio;
  std::unique_ptr<Proxy<gen::Audio_proxy>> audio;
  std::unique_ptr<Proxy<gen::Video_proxy>> video;
  std::unique_ptr<LinkProxy> link;
  // Keeps a command that makes many failing calls down to one printed message; BeginServiceCommand
  // clears it.
  bool reported = false;
  bool failed = false;  // a call failed since the command began
  // Unlike the two flags above, this one stays set from command to command, since the connection
  // is not opened again.
  bool lost = false;    // the bus dropped the connection

  // Runs the signal handlers of what has arrived.
  void Dispatch() {
    // processPendingRequest returns true as long as it handled something, so the loop empties
    // everything that has arrived and does not wait for more. An error ends the round and marks
    // the command as failed; whether the connection is gone is decided in PollData, not here.
    try {
      while (bus->processPendingRequest()) {
      }
    } catch (const sdbus::Error& e) {
      Report(e);
    }
  }
  // What to wait on for the bus's input; fd -1 once the bus dropped the
  // connection (its daemon restarted or gone), which brings nothing more:
  // the waits then end (ServiceLost) and the command fails.
  sdbus::IConnection::PollData PollData() {
    // Testing the flag first means a dropped connection is asked only once and its message is
    // printed only once.
    if (!lost) {
      try {
        return bus->getEventLoopPollData();
      } catch (const sdbus::Error& e) {
        lost = true;
        fprintf(stderr, "tavikctl: lost the bus connection to the service: %s\n",
                e.getMessage().c_str());
      }
    }
    // The zeroed struct would name descriptor 0, which is standard input, so fd has to be set to
    // -1 explicitly.
    sdbus::IConnection::PollData none{};
    none.fd = -1;
    return none;
  }
  void Report(const sdbus::Error& e) {
    // A rejected argument is the export's 0; anything else fails the
    // command (a getter's 0 is no value) and is worth a word, once.
    if (e.getName() == "org.freedesktop.DBus.Error.InvalidArgs") return;
    // Set before the once-only test, so a later error still fails the command even when its text
    // is not printed. A rejected argument has returned above and touches neither flag.
    failed = true;
    if (reported) return;
    reported = true;
    fprintf(stderr, "tavikctl: the service: %s\n", e.getMessage().c_str());
  }
};

// A call to the service; `fallback` when it fails.
template <typename T, typename Call>
T Ask(Call call, T fallback = T()) {
  // The call comes in as a lambda so that it runs inside this try: an sdbus error must not travel
  // out through the extern "C" functions that use Ask. Without an explicit fallback the result is
  // T(), which is 0 for a number, an empty string for a text and an empty vector for a table. Call
  // it only in service mode, because the handler uses g_service.
  try {
    return call();
  } catch (const sdbus::Error& e) {
    g_service->Report(e);
    return fallback;
  }
}

// The returned pointer points into *buffer, so it holds only until the next call with the same
// buffer; the caller must keep the buffer alive beyond its own return.
const tavik_char16* Text(std::u16string* buffer, const std::string& utf8) {
  *buffer = tavik::dbus::ToUtf16(utf8);
  return buffer->c_str();
}

uint32_t FromTable(const std::vector<uint32_t>& table, size_t index) {
  // A failed read arrives here as an empty table, so it gives 0 just like an index past the end.
  return index < table.size() ? table[index] : 0;
}

}  // namespace

// Everything is built in a local unique_ptr and published only at the end. Each handled failure
// fills *error, frees what was built and leaves g_service null, so the forwarders go on calling
// the library.
bool UseService(bool session_bus, std::string* error) {
  auto s = std::make_unique<Service>();
  try {
    // No event loop is started on this connection. Incoming signals therefore wait until Dispatch
    // processes them, which keeps the handlers on the caller's thread.
    s->bus = session_bus ? sdbus::createSessionBusConnection() : sdbus::createSystemBusConnection();
    // Is the service there? Ask the bus, so that a missing service fails now.
    auto dbus = sdbus::createProxy(*s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool has_owner = false;
    // Creating a proxy does not show whether its service exists; without this question the first
    // property read would be the one to fail. NameHasOwner only looks and does not start a service
    // that is not running.
    dbus->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string(tavik::dbus::kBusName))
        .storeResultsTo(has_owner);
    if (!has_owner) {
      *error = std::string("the service ") + tavik::dbus::kBusName + " is not on the " +
               (session_bus ? "session" : "system") + " bus (is tavikd running?)";
      return false;
    }
    // The addresses passed here are inside the heap object, so they stay valid when s is released
    // into g_service below.
    s->system =
        std::make_unique<Proxy<gen::System_proxy>>(*s->bus, Family::kSystem, &s->queue, &s->window);
    s->radio =
        std::make_unique<Proxy<gen::Radio_proxy>>(*s->bus, Family::kRadio, &s->queue, &s->window);
    s->audio =
        std::make_unique<Proxy<gen::Audio_proxy>>(*s->bus, Family::kAudio, &s->queue, &s->window);
    s->video =
        std::make_unique<Proxy<gen::Video_proxy>>(*s->bus, Family::kVideo, &s->queue, &s->window);
    s->link = std::make_unique<LinkProxy>(*s->bus);
  } catch (const sdbus::Error& e) {
    *error = std::string("cannot reach the ") + (session_bus ? "session" : "system") +
             " bus: " + e.getMessage();
    return false;
  }
  // The notification names are registered before g_service is set, and so before the first
  // Dispatch can run a handler that needs their ids.
  if (!tavik::dbus::RegisterNotificationNames()) {
    *error = "a notification name was refused";
    return false;
  }
  // Ownership passes to the global, and nothing here deletes it afterwards: the connection and the
  // proxies last until the process ends.
  g_service = s.release();
  return true;
}

bool UsingService() { return g_service != nullptr; }

// Call this before each command, so that ServiceCallFailed speaks of that command alone. A lost
// connection is not forgotten here.
void BeginServiceCommand() {
  if (g_service == nullptr) return;
  g_service->failed = false;
  g_service->reported = false;
}

bool ServiceCallFailed() { return g_service != nullptr && g_service->failed; }

bool ServiceLost() {
  if (g_service != nullptr) (void)g_service->PollData();  // finds a drop not seen yet
  return g_service != nullptr && g_service->lost;
}

}  // namespace tavikctl

using tavikctl::Ask;
using tavikctl::g_service;

// ---- the client window: the service's notifications, queued ----

extern "C" uint32_t tavik_window_create(void) {
  // The window itself comes from the library in both modes; its number then tells the functions
  // below which calls belong to the service. The latest window created takes over this role, and a
  // failed creation (0) leaves the earlier one in place.
  const uint32_t w = TAVIKCTL_REAL(tavik_window_create)();
  if (g_service && w) g_service->window = w;
  return w;
}

extern "C" void tavik_window_destroy(uint32_t window) {
  // Once the number is cleared, later calls with it go to the library. Messages already queued
  // stay in the queue.
  if (g_service && window == g_service->window) g_service->window = 0;
  TAVIKCTL_REAL(tavik_window_destroy)(window);
}

extern "C" int tavik_window_fd(uint32_t window) {
  // This descriptor reports new bus input, not queued messages. One Dispatch may queue three
  // messages while tavik_window_get_message hands out one, so a caller should fetch until it gets
  // 0 before it waits on the descriptor.
  if (g_service && window == g_service->window) return g_service->PollData().fd;
  return TAVIKCTL_REAL(tavik_window_fd)(window);
}

extern "C" int tavik_window_get_message(uint32_t window, tavik_msg* msg, int timeout_ms) {
  if (!g_service || window != g_service->window)
    return TAVIKCTL_REAL(tavik_window_get_message)(window, msg, timeout_ms);
  using Clock = std::chrono::steady_clock;
  // The end time is fixed once, so bus traffic that brings no message cannot stretch the wait:
  // with 100 ms asked and a wake-up after 30, the next poll gets about 70. A negative timeout
  // waits without limit and does not use this value.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Dispatching comes before any wait because a method call may already have read signals off
    // the socket into the connection's own queue, where poll would not see them. After a loss this
    // step is skipped, but messages queued earlier are still handed out.
    if (!g_service->lost) g_service->Dispatch();
    // The queue is looked at before the clock, so a timeout of 0 still returns a message that is
    // already here.
    if (!g_service->queue.empty()) {
      *msg = g_service->queue.front();
      g_service->queue.pop_front();
      return 1;
    }
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The remaining time is cut to whole milliseconds, so 0.6 ms left counts as 0 and ends the
      // wait.
      if (left <= 0) return 0;
      wait = static_cast<int>(left);
    }
    // Asked anew in each round, since the events the connection wants can change, for instance
    // when it has output left to write.
    const auto pd = g_service->PollData();
    if (pd.fd < 0) return 0;  // the bus is gone: nothing more comes
    pollfd p{pd.fd, pd.events, 0};
    // The result is not needed: after input, a timeout or an interrupting signal, the loop
    // dispatches again and works out the time left.
    poll(&p, 1, wait);
  }
}

// ---- lifecycle and the client window's name ----

// The service runs the link: starting and stopping it here only opens and
// closes this client's view of it.
extern "C" int32_t TAVIK_init(void) { return g_service ? 1 : TAVIKCTL_REAL(TAVIK_init)(); }
extern "C" int32_t TAVIK_uninit(void) { return g_service ? 1 : TAVIKCTL_REAL(TAVIK_uninit)(); }
extern "C" int32_t Api_SetHwnd(uint32_t window) {
  if (g_service) return 1;  // the service's notifications go to this client's window
  return TAVIKCTL_REAL(Api_SetHwnd)(window);
}

// ---- getters: properties ----

#define TAVIKCTL_GETTER(type, name, object, property)                              \
  extern "C" type name(void) {                                                     \
    if (g_service) return Ask<type>([] { return g_service->object->property(); }); \
    return TAVIKCTL_REAL(name)();                                                  \
  }
// Every getter made from this has a static buffer of its own, so a returned text stays valid until
// the same getter is called again, whatever other getters run in between. A failed read gives an
// empty text, not null.
#define TAVIKCTL_TEXT_GETTER(name, object, property)                                       \
  extern "C" const tavik_char16* name(void) {                                              \
    if (!g_service) return TAVIKCTL_REAL(name)();                                          \
    static std::u16string buffer;                                                          \
    return tavikctl::Text(&buffer,                                                         \
                          Ask<std::string>([] { return g_service->object->property(); })); \
  }

// The export names must keep the library's exact spelling, "Raido" included, because the macro
// also uses them as the string for the lookup. The last argument is the property's accessor on the
// generated proxy.
TAVIKCTL_TEXT_GETTER(Api_GetMCUversion, system, MCUversion)
TAVIKCTL_TEXT_GETTER(Api_GetDLLversion, system, DLLversion)
TAVIKCTL_GETTER(uint32_t, Api_GetActivateMode, system, ActivateMode)
TAVIKCTL_GETTER(int32_t, Api_GetSysInitState, system, SysInitState)
TAVIKCTL_GETTER(uint32_t, Api_GetCurrentTime, system, CurrentTime)
TAVIKCTL_GETTER(uint32_t, Api_GetRDSTime, system, RDSTime)
TAVIKCTL_GETTER(uint32_t, Api_GetMuteState, system, MuteState)
TAVIKCTL_GETTER(uint32_t, API_GetRaidoSoftmuteHighcutState, system, RaidoSoftmuteHighcutState)
TAVIKCTL_GETTER(uint32_t, Api_GetOffTime, system, OffTime)

TAVIKCTL_GETTER(uint32_t, Radio_GetCurrentBand, radio, CurrentBand)
TAVIKCTL_GETTER(uint32_t, Radio_GetCurrentFreq, radio, CurrentFreq)
TAVIKCTL_GETTER(uint32_t, Radio_GetSearchLevel, radio, SearchLevel)
TAVIKCTL_GETTER(uint32_t, Radio_GetStereoStatus, radio, StereoStatus)
TAVIKCTL_GETTER(uint32_t, Radio_GetStereoMsg, radio, StereoMsg)
TAVIKCTL_GETTER(uint32_t, Radio_GetPresetNum, radio, PresetNum)
TAVIKCTL_TEXT_GETTER(Rds_GetPSdata, radio, PSdata)
TAVIKCTL_TEXT_GETTER(Rds_GetRTStatus, radio, RTStatus)
TAVIKCTL_GETTER(uint32_t, Rds_GetPTYMsg, radio, PTYMsg)
TAVIKCTL_GETTER(uint32_t, Rds_GetPTYState, radio, PTYState)
TAVIKCTL_GETTER(uint32_t, Rds_GetTAStatus, radio, TAStatus)
TAVIKCTL_GETTER(uint32_t, Rds_GetTAmsg, radio, TAmsg)
TAVIKCTL_GETTER(uint32_t, Rds_GetTPStatus, radio, TPStatus)
TAVIKCTL_GETTER(uint32_t, Rds_GetAFStatus, radio, AFStatus)
TAVIKCTL_GETTER(uint32_t, Rds_GetEONStatus, radio, EONStatus)
TAVIKCTL_GETTER(uint32_t, API_RadioStationLevel, radio, RadioStationLevel)
TAVIKCTL_GETTER(uint32_t, API_RadioStationIfc, radio, RadioStationIfc)
TAVIKCTL_GETTER(uint32_t, API_RadioStationUsn, radio, RadioStationUsn)
TAVIKCTL_GETTER(uint32_t, API_RadioStationWam, radio, RadioStationWam)

TAVIKCTL_GETTER(uint32_t, Aud_GetVolume, audio, Volume)
TAVIKCTL_GETTER(int32_t, Aud_GetBass, audio, Bass)
TAVIKCTL_GETTER(int32_t, Aud_GetTreble, audio, Treble)
TAVIKCTL_GETTER(int32_t, Aud_GetMid, audio, Mid)
TAVIKCTL_GETTER(int32_t, Aud_GetBalance, audio, Balance)
TAVIKCTL_GETTER(int32_t, Aud_GetFader, audio, Fader)
TAVIKCTL_GETTER(uint32_t, Aud_GetLoud, audio, Loud)
TAVIKCTL_GETTER(uint32_t, Aud_GetMixVol, audio, MixVol)
TAVIKCTL_GETTER(uint32_t, Aud_GetLoudCFre, audio, LoudCFre)
TAVIKCTL_GETTER(uint32_t, Aud_GetBassCFre, audio, BassCFre)
TAVIKCTL_GETTER(uint32_t, Aud_GetMiddleCFre, audio, MiddleCFre)
TAVIKCTL_GETTER(uint32_t, Aud_GetTrebleCFre, audio, TrebleCFre)
TAVIKCTL_GETTER(uint32_t, Aud_GetBassQ, audio, BassQ)
TAVIKCTL_GETTER(uint32_t, Aud_GetMiddleQ, audio, MiddleQ)
TAVIKCTL_GETTER(uint32_t, Aud_GetMixAct, audio, MixAct)

TAVIKCTL_GETTER(uint32_t, Vid_getContrast, video, Contrast)
TAVIKCTL_GETTER(uint32_t, Vid_GetBright, video, Bright)
TAVIKCTL_GETTER(uint32_t, Vid_GetColor, video, Color)
TAVIKCTL_GETTER(uint32_t, Vid_GetLightMode, video, LightMode)
TAVIKCTL_GETTER(uint32_t, Vid_GetBackLightMode, video, BackLightMode)
TAVIKCTL_GETTER(uint32_t, Vid_GetBackLight, video, BackLight)
TAVIKCTL_GETTER(uint32_t, API_GetCAMState, video, CAMState)

// The getters with an index read the whole table the service publishes.
extern "C" uint32_t Radio_GetPresetFreq(uint32_t n) {
  if (!g_service) return TAVIKCTL_REAL(Radio_GetPresetFreq)(n);
  // Only the low byte counts, and presets are numbered from 1: 258 (0x102) becomes preset 2 and
  // reads entry 1 of the table. 0 and 19 are answered with 0 without asking the service.
  const uint32_t p = n & 0xFF;
  if (p < 1 || p > 18) return 0;
  return tavikctl::FromTable(
      Ask<std::vector<uint32_t>>([] { return g_service->radio->PresetFreq(); }), p - 1);
}

extern "C" uint32_t API_GetRadioValue(uint32_t index) {
  if (!g_service) return TAVIKCTL_REAL(API_GetRadioValue)(index);
  // This index starts at 0 and is not shifted: 0x105 reads entry 5. There is no fixed upper limit;
  // the length of the received table decides.
  return tavikctl::FromTable(
      Ask<std::vector<uint32_t>>([] { return g_service->radio->RadioValue(); }), index & 0xFF);
}

extern "C" uint32_t Audi_GetSetting(uint32_t index) {
  if (!g_service) return TAVIKCTL_REAL(Audi_GetSetting)(index);
  // Same rule as API_GetRadioValue: the low byte is the entry, counted from 0.
  return tavikctl::FromTable(Ask<std::vector<uint32_t>>([] { return g_service->audio->Setting(); }),
                             index & 0xFF);
}

extern "C" const uint8_t* API_RadioAFFreq(void) {
  if (!g_service) return TAVIKCTL_REAL(API_RadioAFFreq)();
  // Callers get a bare pointer without a length, so the list always has 21 bytes: a shorter answer
  // is filled up with zeros, a longer one is cut, and a failed call gives all zeros. The next call
  // overwrites it.
  static uint8_t list[21];
  const auto v = Ask<std::vector<uint8_t>>([] { return g_service->radio->RadioAFFreq(); });
  for (size_t i = 0; i < sizeof list; ++i) list[i] = i < v.size() ? v[i] : 0;
  return list;
}

extern "C" const uint8_t* Api_GetEepromData(uint32_t page) {
  if (!g_service) return TAVIKCTL_REAL(Api_GetEepromData)(page);
  // One row per page, so a pointer to page 3 is not disturbed by reading page 4, only by reading
  // page 3 again.
  static uint8_t pages[13][32];
  const uint32_t p = page & 0xFF;
  // Pages 0 to 12 exist, taken from the low byte: 0x10D becomes 13 and gives null. A failed call
  // for a valid page gives 32 zeros instead.
  if (p > 12) return nullptr;
  const auto v =
      Ask<std::vector<std::vector<uint8_t>>>([] { return g_service->system->EepromData(); });
  // The row is checked before its length, since v[p] may be read only when the answer has that
  // many pages. Bytes the answer lacks become 0.
  for (size_t i = 0; i < 32; ++i) pages[p][i] = p < v.size() && i < v[p].size() ? v[p][i] : 0;
  return pages[p];
}

// ---- setters: methods; a rejected argument (InvalidArgs) is the export's 0 ----

#define TAVIKCTL_SETTER0(name, object, method)                                         \
  extern "C" int32_t name(void) {                                                      \
    if (g_service) return Ask<int32_t>([] { return g_service->object->method(); }, 0); \
    return TAVIKCTL_REAL(name)();                                                      \
  }
// A caller sees 0 both for a rejected argument and for a call that failed otherwise; only
// ServiceCallFailed tells them apart. The type must repeat the parameter type declared in tavik.h,
// because both declare the same C function.
#define TAVIKCTL_SETTER1(name, type, object, method)                                     \
  extern "C" int32_t name(type v) {                                                      \
    if (g_service) return Ask<int32_t>([v] { return g_service->object->method(v); }, 0); \
    return TAVIKCTL_REAL(name)(v);                                                       \
  }
// Both parameters share one type, which is enough for the three functions made from it.
#define TAVIKCTL_SETTER2(name, type, object, method)                                           \
  extern "C" int32_t name(type a, type b) {                                                    \
    if (g_service) return Ask<int32_t>([a, b] { return g_service->object->method(a, b); }, 0); \
    return TAVIKCTL_REAL(name)(a, b);                                                          \
  }

// Api_GetUsbState stands among the setters because it calls a method and returns an int32_t status
// instead of reading a property.
TAVIKCTL_SETTER1(Api_SetActivateMode, uint32_t, system, SetActivateMode)
TAVIKCTL_SETTER0(Api_SetSleepReady, system, SetSleepReady)
TAVIKCTL_SETTER0(Api_Reset, system, Reset)
TAVIKCTL_SETTER0(Api_BtReset, system, BtReset)
TAVIKCTL_SETTER1(Api_SetCurrentTime, uint32_t, system, SetCurrentTime)
TAVIKCTL_SETTER1(Api_SetMuteState, uint32_t, system, SetMuteState)
TAVIKCTL_SETTER1(Api_SetBTMuteState, uint32_t, system, SetBTMuteState)
TAVIKCTL_SETTER2(Api_SetTouch, int32_t, system, SetTouch)
TAVIKCTL_SETTER1(Api_CallEepromData, uint32_t, system, CallEepromData)
TAVIKCTL_SETTER0(Api_GetUsbState, system, GetUsbState)
TAVIKCTL_SETTER1(API_SetRaidoSoftmuteHighcutState, uint32_t, system, SetRaidoSoftmuteHighcutState)
TAVIKCTL_SETTER1(API_SetGpsAudioTimeMute, uint32_t, system, SetGpsAudioTimeMute)
TAVIKCTL_SETTER1(API_SetGpsAudioTimeRelease, uint32_t, system, SetGpsAudioTimeRelease)

extern "C" int32_t Api_SetEepromData(uint32_t page, const uint8_t* data) {
  if (!g_service) return TAVIKCTL_REAL(Api_SetEepromData)(page, data);
  // Null is refused here because the next line reads from the pointer. In direct mode it is passed
  // on as it is.
  if (!data) return 0;
  // The caller must provide at least 32 readable bytes, one whole page; no length comes with the
  // pointer. The page number is sent unmasked, which leaves its range to the service.
  const std::vector<uint8_t> bytes(data, data + 32);
  return Ask<int32_t>([&] { return g_service->system->SetEepromData(page, bytes); }, 0);
}

// Radio_SetSearchLevel takes a signed value, although its getter returns an unsigned one.
TAVIKCTL_SETTER1(Radio_SetBand, uint32_t, radio, SetBand)
TAVIKCTL_SETTER1(Radio_SetFreq, uint32_t, radio, SetFreq)
TAVIKCTL_SETTER1(Radio_AutoSearch, uint32_t, radio, AutoSearch)
TAVIKCTL_SETTER1(Radio_ManSearch, uint32_t, radio, ManSearch)
TAVIKCTL_SETTER0(Radio_AMS, radio, AMS)
TAVIKCTL_SETTER0(Radio_SCAN, radio, SCAN)
TAVIKCTL_SETTER1(Radio_SetSearchLevel, int32_t, radio, SetSearchLevel)
TAVIKCTL_SETTER1(Radio_SetStereoStatus, uint32_t, radio, SetStereoStatus)
TAVIKCTL_SETTER1(radio_RecallPreset, uint32_t, radio, RecallPreset)
TAVIKCTL_SETTER1(Radio_StorePreset, uint32_t, radio, StorePreset)
TAVIKCTL_SETTER1(Rds_SetPTYSwitch, uint32_t, radio, SetPTYSwitch)
TAVIKCTL_SETTER1(Rds_StartPTYSearch, uint32_t, radio, StartPTYSearch)
TAVIKCTL_SETTER1(Rds_SetTASwitch, uint32_t, radio, SetTASwitch)
TAVIKCTL_SETTER1(Rds_SetAFMsg, uint32_t, radio, SetAFMsg)
TAVIKCTL_SETTER2(API_SetRadioValue, uint32_t, radio, SetRadioValue)
TAVIKCTL_SETTER1(API_CallRadioValue, uint32_t, radio, CallRadioValue)

TAVIKCTL_SETTER1(Aud_SetVolume, uint32_t, audio, SetVolume)
TAVIKCTL_SETTER1(Aud_SetBass, int32_t, audio, SetBass)
TAVIKCTL_SETTER1(Aud_SetTreble, int32_t, audio, SetTreble)
TAVIKCTL_SETTER1(Aud_SetMid, int32_t, audio, SetMid)
TAVIKCTL_SETTER1(Aud_SetBalance, int32_t, audio, SetBalance)
TAVIKCTL_SETTER1(Aud_SetFader, int32_t, audio, SetFader)
TAVIKCTL_SETTER1(Aud_SetLoud, int32_t, audio, SetLoud)
TAVIKCTL_SETTER1(Aud_SetMixVol, uint32_t, audio, SetMixVol)
TAVIKCTL_SETTER1(Aud_SetLoudCFre, uint32_t, audio, SetLoudCFre)
TAVIKCTL_SETTER1(Aud_SetBassCFre, uint32_t, audio, SetBassCFre)
TAVIKCTL_SETTER1(Aud_SetMiddleCFre, uint32_t, audio, SetMiddleCFre)
TAVIKCTL_SETTER1(Aud_SetTrebleCFre, uint32_t, audio, SetTrebleCFre)
TAVIKCTL_SETTER1(Aud_SetBassQ, uint32_t, audio, SetBassQ)
TAVIKCTL_SETTER1(Aud_SetMiddleQ, uint32_t, audio, SetMiddleQ)
TAVIKCTL_SETTER1(Aud_SetMixAct, uint32_t, audio, SetMixAct)
TAVIKCTL_SETTER2(Audi_SetSetting, uint32_t, audio, SetSetting)

TAVIKCTL_SETTER1(Vid_SetContrast, uint32_t, video, SetContrast)
TAVIKCTL_SETTER1(Vid_SetBright, uint32_t, video, SetBright)
TAVIKCTL_SETTER1(Vid_SetColor, uint32_t, video, SetColor)
TAVIKCTL_SETTER1(Vid_SetLightMode, uint32_t, video, SetLightMode)
TAVIKCTL_SETTER1(Vid_SetBackLightMode, uint32_t, video, SetBackLightMode)
TAVIKCTL_SETTER1(Vid_SetBackLight, uint32_t, video, SetBackLight)
TAVIKCTL_SETTER1(API_SetCAMState, uint32_t, video, SetCAMState)
TAVIKCTL_SETTER1(API_SetAuidoChannel, uint32_t, video, SetAuidoChannel)

// ---- the link's diagnostics: the Link object ----

extern "C" int tavik_get_link_stats(tavik_link_stats* out) {
  if (!g_service) return TAVIKCTL_REAL(tavik_get_link_stats)(out);
  if (!out) return 0;
  auto& l = *g_service->link;
  return Ask<int>(
      [&] {
        // The values are collected in a local struct and copied out only after the last read. If
        // any read throws, *out keeps its old content and the result is 0. Each field is a
        // separate request, so the counters may be a moment apart while the link is running.
        tavik_link_stats s{};
        s.port_state = l.PortState();
        s.last_error = l.LastError();
        s.frames_sent = l.FramesSent();
        s.retransmissions = l.Retransmissions();
        s.frames_abandoned = l.FramesAbandoned();
        s.acks_received = l.AcksReceived();
        s.acks_written = l.AcksWritten();
        s.frames_received = l.FramesReceived();
        s.bad_checksums = l.BadChecksums();
        s.partial_frames_abandoned = l.PartialFramesAbandoned();
        s.bytes_read = l.BytesRead();
        s.bytes_written = l.BytesWritten();
        s.queue_refusals = l.QueueRefusals();
        s.notifications_lost = l.NotificationsLost();
        s.last_frame_sent_ms = l.LastFrameSentMs();
        s.last_frame_received_ms = l.LastFrameReceivedMs();
        *out = s;
        return 1;
      },
      0);
}

extern "C" int tavik_link_state(void) {
  if (!g_service) return TAVIKCTL_REAL(tavik_link_state)();
  // The fallback is named here because T() would answer a bare 0, which need not mean that the
  // link was never opened.
  return Ask<int>([] { return g_service->link->PortState(); }, TAVIK_LINK_NEVER_OPENED);
}

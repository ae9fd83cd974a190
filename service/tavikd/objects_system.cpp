// SPDX-License-Identifier: Apache-2.0
// /org/tavik/HeadUnit1/System: the Api_ exports and the other system
// setters; keys, power, clocks, page, USB and EEPROM notifications.
#include "bus_names.h"
#include "objects.h"
#include "org.tavik.HeadUnit1.System.adaptor.h"
#include "tavik.h"
#include "utf16.h"

namespace tavikd {

namespace {

// Serves the unit's general functions over D-Bus: power, resets, clocks, mute, touch and EEPROM
// pages. Methods call one driver export each and pass its status through Done, with no range
// verdict. Properties are read live from the driver, except the window handle, which is fixed when
// the object is made. A subset of the getters is given to Watch, and driver notifications go out
// as signals.
constexpr uint32_t kEepromPages = 13;
constexpr size_t kEepromPageSize = 32;

class SystemObject final : public sdbus::AdaptorInterfaces<org::tavik::HeadUnit1::System_adaptor>,
                           public FamilyObject {
 public:
  // Both members are set before registerAdaptor, because a client may read Hwnd or call a method
  // as soon as the object is on the bus.
  SystemObject(sdbus::IConnection& bus, AfterCall after, uint32_t window)
      : AdaptorInterfaces(bus, tavik::dbus::ObjectPath(tavik::dbus::Family::kSystem)),
        m_after(std::move(after)),
        m_window(window) {
    registerAdaptor();
    // Hwnd, DLLversion and OffTime are readable but not watched, so a client must read them when
    // it wants them.
    Watch(&getObject(), INTERFACE_NAME,
          {TAVIKD_WATCH(MCUversion), TAVIKD_WATCH(ActivateMode), TAVIKD_WATCH(SysInitState),
           TAVIKD_WATCH(CurrentTime), TAVIKD_WATCH(RDSTime), TAVIKD_WATCH(MuteState),
           TAVIKD_WATCH(EepromData), TAVIKD_WATCH(RaidoSoftmuteHighcutState)});
  }
  // Done first, while the members that the handlers use are still alive.
  ~SystemObject() override { unregisterAdaptor(); }

  void Notify(const std::string& name, uint32_t w, uint32_t l) override {
    emitNotification(name, w, l);
  }

 private:
  // Always passes false for the range verdict, so a 0 from the driver is never presented here as a
  // bad argument. SetTouch relies on this.
  int32_t Done(int32_t r) { return CheckedResult(r, false, "", m_after); }

  int32_t SetActivateMode(const uint32_t& mode) override { return Done(Api_SetActivateMode(mode)); }
  int32_t SetSleepReady() override { return Done(Api_SetSleepReady()); }
  int32_t Reset() override { return Done(Api_Reset()); }
  int32_t BtReset() override { return Done(Api_BtReset()); }
  int32_t SetCurrentTime(const uint32_t& time) override { return Done(Api_SetCurrentTime(time)); }
  int32_t SetMuteState(const uint32_t& state) override { return Done(Api_SetMuteState(state)); }
  int32_t SetBTMuteState(const uint32_t& state) override { return Done(Api_SetBTMuteState(state)); }
  // 0 here says the point was too near the last one: not an argument error.
  int32_t SetTouch(const int32_t& a, const int32_t& b) override { return Done(Api_SetTouch(a, b)); }
  // The result is only the status of the request; the bytes themselves are read through
  // EepromData.
  int32_t CallEepromData(const uint32_t& page) override { return Done(Api_CallEepromData(page)); }
  int32_t SetEepromData(const uint32_t& page, const std::vector<uint8_t>& data) override {
    // The export reads 32 bytes from its pointer: another length cannot be passed.
    if (data.size() != kEepromPageSize)
      throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "an EEPROM page has 32 bytes");
    // The pointer is valid only during this call, as the vector belongs to the incoming message's
    // arguments.
    return Done(Api_SetEepromData(page, data.data()));
  }
  int32_t GetUsbState() override { return Done(Api_GetUsbState()); }
  int32_t SetRaidoSoftmuteHighcutState(const uint32_t& state) override {
    return Done(API_SetRaidoSoftmuteHighcutState(state));
  }
  int32_t SetGpsAudioTimeMute(const uint32_t& time) override {
    return Done(API_SetGpsAudioTimeMute(time));
  }
  int32_t SetGpsAudioTimeRelease(const uint32_t& time) override {
    return Done(API_SetGpsAudioTimeRelease(time));
  }
  int32_t RegisterFunc(const uint32_t& a, const uint32_t& b, const uint32_t& c,
                       const uint32_t& d) override {
    // The leading :: picks the driver's global function. Without it the name would find this
    // method, which would call itself without end.
    return Done(::RegisterFunc(a, b, c, d));
  }
  int32_t SetOffTime(const uint32_t& value) override { return Done(Api_SetOffTime(value)); }
  int32_t SetEncoderMode(const uint32_t& value) override { return Done(Api_SetEncoderMode(value)); }
  int32_t SetNavAudioState(const uint32_t& value) override {
    return Done(Api_SetNavAudioState(value));
  }
  int32_t SetNavReset() override { return Done(Api_SetNavReset()); }

  // Comes from the constructor and not from the driver, so it stays the same for the object's
  // life.
  uint32_t Hwnd() override { return m_window; }
  std::string MCUversion() override { return tavik::dbus::ToUtf8(Api_GetMCUversion()); }
  std::string DLLversion() override { return tavik::dbus::ToUtf8(Api_GetDLLversion()); }
  uint32_t ActivateMode() override { return Api_GetActivateMode(); }
  int32_t SysInitState() override { return Api_GetSysInitState(); }
  uint32_t CurrentTime() override { return Api_GetCurrentTime(); }
  uint32_t RDSTime() override { return Api_GetRDSTime(); }
  uint32_t MuteState() override { return Api_GetMuteState(); }
  std::vector<std::vector<uint8_t>> EepromData() override {
    std::vector<std::vector<uint8_t>> pages;
    // Pages count from 0 to 12, and the outer index is the page number. The whole reading is 13
    // times 32, or 416 bytes, and it is repeated for each comparison because the property is
    // watched.
    for (uint32_t p = 0; p < kEepromPages; ++p) {
      const uint8_t* bytes = Api_GetEepromData(p);
      // Copies the page at once, so the result holds no pointer into the driver.
      pages.emplace_back(bytes, bytes + kEepromPageSize);
    }
    return pages;
  }
  uint32_t RaidoSoftmuteHighcutState() override { return API_GetRaidoSoftmuteHighcutState(); }
  uint32_t OffTime() override { return Api_GetOffTime(); }

  AfterCall m_after;
  uint32_t m_window;
};

}  // namespace

std::unique_ptr<FamilyObject> MakeSystemObject(sdbus::IConnection& bus, AfterCall after,
                                               uint32_t window) {
  return std::make_unique<SystemObject>(bus, std::move(after), window);
}

}  // namespace tavikd

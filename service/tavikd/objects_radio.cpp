// SPDX-License-Identifier: Apache-2.0
// /org/tavik/HeadUnit1/Radio: the Radio_, radio_, Rds_ and API_ radio
// exports; the radio and RDS notifications.
#include "argument_checks.h"
#include "bus_names.h"
#include "objects.h"
#include "org.tavik.HeadUnit1.Radio.adaptor.h"
#include "tavik.h"
#include "utf16.h"

namespace tavikd {

namespace {

// Serves the tuner and RDS over D-Bus. Commands pass to the driver exports and come back through
// Done, some with a range verdict; properties are read from the driver on each request, with text
// converted to UTF-8 and the driver's tables gathered into lists. The getters also feed Watch, so
// their cost counts for the comparisons as well as for client reads. Driver notifications leave
// through Notify as signals.
constexpr uint32_t kPresets = 18;
constexpr uint32_t kRadioValues = 34;  // indexes 0..33
constexpr size_t kAfListBytes = 21;    // 20 frequency bytes and their count

class RadioObject final : public sdbus::AdaptorInterfaces<org::tavik::HeadUnit1::Radio_adaptor>,
                          public FamilyObject {
 public:
  // The hook must be in place before registerAdaptor, since a method call may follow at once and
  // Done needs it.
  RadioObject(sdbus::IConnection& bus, AfterCall after)
      : AdaptorInterfaces(bus, tavik::dbus::ObjectPath(tavik::dbus::Family::kRadio)),
        m_after(std::move(after)) {
    registerAdaptor();
    // All the getters are watched, the lists too: a single reading of PresetFreq takes 18 driver
    // calls and one of RadioValue takes 34.
    Watch(&getObject(), INTERFACE_NAME,
          {TAVIKD_WATCH(CurrentBand),
           TAVIKD_WATCH(CurrentFreq),
           TAVIKD_WATCH(SearchLevel),
           TAVIKD_WATCH(StereoStatus),
           TAVIKD_WATCH(StereoMsg),
           TAVIKD_WATCH(PresetNum),
           TAVIKD_WATCH(PresetFreq),
           TAVIKD_WATCH(PSdata),
           TAVIKD_WATCH(RTStatus),
           TAVIKD_WATCH(PTYMsg),
           TAVIKD_WATCH(PTYState),
           TAVIKD_WATCH(TAStatus),
           TAVIKD_WATCH(TAmsg),
           TAVIKD_WATCH(TPStatus),
           TAVIKD_WATCH(AFStatus),
           TAVIKD_WATCH(EONStatus),
           TAVIKD_WATCH(RadioAFFreq),
           TAVIKD_WATCH(RadioValue),
           TAVIKD_WATCH(RadioStationLevel),
           TAVIKD_WATCH(RadioStationIfc),
           TAVIKD_WATCH(RadioStationUsn),
           TAVIKD_WATCH(RadioStationWam)});
  }
  ~RadioObject() override { unregisterAdaptor(); }

  void Notify(const std::string& name, uint32_t w, uint32_t l) override {
    emitNotification(name, w, l);
  }

 private:
  // The status and the verdict are separate inputs: the first is what the driver did, the second
  // is this side's own check of the argument.
  int32_t Done(int32_t r, bool outside_range = false, const char* what = "") {
    return CheckedResult(r, outside_range, what, m_after);
  }

  int32_t SetBand(const uint32_t& band) override {
    return Done(Radio_SetBand(band), BandRejected(band), "the band is 0..2");
  }
  int32_t SetFreq(const uint32_t& frequency) override {
    // Whether a frequency is valid depends on the band, so the band is read first, in a statement
    // of its own. C++ leaves the order of call arguments open, and reading it inside the call to
    // Done could put it before or after Radio_SetFreq.
    const uint32_t band = Radio_GetCurrentBand();
    return Done(Radio_SetFreq(frequency), FrequencyRejected(band, frequency),
                "the frequency lies outside the current band");
  }
  int32_t AutoSearch(const uint32_t& direction) override {
    return Done(Radio_AutoSearch(direction));
  }
  int32_t ManSearch(const uint32_t& direction) override { return Done(Radio_ManSearch(direction)); }
  int32_t AMS() override { return Done(Radio_AMS()); }
  int32_t SCAN() override { return Done(Radio_SCAN()); }
  // The argument is signed and the text names only an upper limit, unlike the band with its 0..2.
  int32_t SetSearchLevel(const int32_t& level) override {
    return Done(Radio_SetSearchLevel(level), SearchLevelRejected(level),
                "the search level is at most 1");
  }
  int32_t SetStereoStatus(const uint32_t& stereo) override {
    return Done(Radio_SetStereoStatus(stereo));
  }
  // The number goes to the driver as given, counted from 1. The list in PresetFreq counts from 0,
  // so the preset recalled with 5 is found there at index 4.
  int32_t RecallPreset(const uint32_t& n) override {
    return Done(radio_RecallPreset(n), PresetRejected(n), "presets are numbered 1..18");
  }
  int32_t StorePreset(const uint32_t& n) override {
    return Done(Radio_StorePreset(n), PresetRejected(n), "presets are numbered 1..18");
  }
  int32_t SetPTYSwitch(const uint32_t& code) override { return Done(Rds_SetPTYSwitch(code)); }
  int32_t StartPTYSearch(const uint32_t& code) override { return Done(Rds_StartPTYSearch(code)); }
  int32_t SetTASwitch(const uint32_t& on) override { return Done(Rds_SetTASwitch(on)); }
  int32_t SetAFMsg(const uint32_t& on) override { return Done(Rds_SetAFMsg(on)); }
  // Index and value go on without a range verdict, though the RadioValue list covers only indexes
  // 0..33.
  int32_t SetRadioValue(const uint32_t& index, const uint32_t& value) override {
    return Done(API_SetRadioValue(index, value));
  }
  int32_t CallRadioValue(const uint32_t& index) override { return Done(API_CallRadioValue(index)); }

  uint32_t CurrentBand() override { return Radio_GetCurrentBand(); }
  uint32_t CurrentFreq() override { return Radio_GetCurrentFreq(); }
  uint32_t SearchLevel() override { return Radio_GetSearchLevel(); }
  uint32_t StereoStatus() override { return Radio_GetStereoStatus(); }
  uint32_t StereoMsg() override { return Radio_GetStereoMsg(); }
  uint32_t PresetNum() override { return Radio_GetPresetNum(); }
  // Presets 1..18 at indexes 0..17.
  std::vector<uint32_t> PresetFreq() override {
    std::vector<uint32_t> f;
    // The driver numbers presets from 1, hence the start at 1 and the inclusive end; 0..17 would
    // ask for a preset 0 and miss the last one.
    for (uint32_t n = 1; n <= kPresets; ++n) f.push_back(Radio_GetPresetFreq(n));
    return f;
  }
  // The conversion makes a string of its own, so the reply does not depend on the driver's text
  // buffer, which a later call may fill again.
  std::string PSdata() override { return tavik::dbus::ToUtf8(Rds_GetPSdata()); }
  std::string RTStatus() override { return tavik::dbus::ToUtf8(Rds_GetRTStatus()); }
  uint32_t PTYMsg() override { return Rds_GetPTYMsg(); }
  uint32_t PTYState() override { return Rds_GetPTYState(); }
  uint32_t TAStatus() override { return Rds_GetTAStatus(); }
  uint32_t TAmsg() override { return Rds_GetTAmsg(); }
  uint32_t TPStatus() override { return Rds_GetTPStatus(); }
  uint32_t AFStatus() override { return Rds_GetAFStatus(); }
  uint32_t EONStatus() override { return Rds_GetEONStatus(); }
  std::vector<uint8_t> RadioAFFreq() override {
    const uint8_t* af = API_RadioAFFreq();
    // Copies a fixed 21 bytes whatever the count among them says, so the pointer must have that
    // many readable bytes. Clients get the list raw and must apply the count themselves.
    return std::vector<uint8_t>(af, af + kAfListBytes);
  }
  std::vector<uint32_t> RadioValue() override {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < kRadioValues; ++i) v.push_back(API_GetRadioValue(i));
    return v;
  }
  uint32_t RadioStationLevel() override { return API_RadioStationLevel(); }
  uint32_t RadioStationIfc() override { return API_RadioStationIfc(); }
  uint32_t RadioStationUsn() override { return API_RadioStationUsn(); }
  uint32_t RadioStationWam() override { return API_RadioStationWam(); }

  // Declared after the bases, so it is destroyed before them; the destructor body has unregistered
  // the adaptor by then.
  AfterCall m_after;
};

}  // namespace

std::unique_ptr<FamilyObject> MakeRadioObject(sdbus::IConnection& bus, AfterCall after) {
  return std::make_unique<RadioObject>(bus, std::move(after));
}

}  // namespace tavikd

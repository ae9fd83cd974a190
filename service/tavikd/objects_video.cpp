// SPDX-License-Identifier: Apache-2.0
// /org/tavik/HeadUnit1/Video: the Vid_ exports, the camera and the audio
// channel; the display notifications.
#include "argument_checks.h"
#include "bus_names.h"
#include "objects.h"
#include "org.tavik.HeadUnit1.Video.adaptor.h"
#include "tavik.h"

namespace tavikd {

namespace {

// Serves the display settings, the camera state and the audio channel over D-Bus. Setters call the
// driver and return its status through Done, where the three picture levels add a range verdict;
// getters read the driver each time and keep nothing. Most of the getters also feed Watch, and
// display notifications are passed on as signals.
class VideoObject final : public sdbus::AdaptorInterfaces<org::tavik::HeadUnit1::Video_adaptor>,
                          public FamilyObject {
 public:
  // Registration comes after the hook is stored and before Watch, which is given the object that
  // the adaptor now serves.
  VideoObject(sdbus::IConnection& bus, AfterCall after)
      : AdaptorInterfaces(bus, tavik::dbus::ObjectPath(tavik::dbus::Family::kVideo)),
        m_after(std::move(after)) {
    registerAdaptor();
    // BackLight is left out: it can be read, but no watch entry covers it.
    Watch(&getObject(), INTERFACE_NAME,
          {TAVIKD_WATCH(Contrast), TAVIKD_WATCH(Bright), TAVIKD_WATCH(Color),
           TAVIKD_WATCH(LightMode), TAVIKD_WATCH(BackLightMode), TAVIKD_WATCH(CAMState)});
  }
  ~VideoObject() override { unregisterAdaptor(); }

  // The two words pass through unchanged; their meaning depends on the notification's name.
  void Notify(const std::string& name, uint32_t w, uint32_t l) override {
    emitNotification(name, w, l);
  }

 private:
  int32_t Done(int32_t r, bool outside_range = false, const char* what = "") {
    return CheckedResult(r, outside_range, what, m_after);
  }

  // Contrast, brightness and colour share one check, so a change to DisplayLevelRejected alters
  // all three, and the texts with 0..60 must follow it.
  int32_t SetContrast(const uint32_t& v) override {
    return Done(Vid_SetContrast(v), DisplayLevelRejected(v), "the contrast is 0..60");
  }
  int32_t SetBright(const uint32_t& v) override {
    return Done(Vid_SetBright(v), DisplayLevelRejected(v), "the brightness is 0..60");
  }
  int32_t SetColor(const uint32_t& v) override {
    return Done(Vid_SetColor(v), DisplayLevelRejected(v), "the colour is 0..60");
  }
  int32_t SetLightMode(const uint32_t& mode) override { return Done(Vid_SetLightMode(mode)); }
  int32_t SetBackLightMode(const uint32_t& mode) override {
    return Done(Vid_SetBackLightMode(mode));
  }
  // Has no range verdict, so a refusal shows only in the driver's status.
  int32_t SetBackLight(const uint32_t& value) override { return Done(Vid_SetBackLight(value)); }
  // Without a calibration handler in the daemon the driver's result is 0.
  int32_t SetTouchCalibrate(const int32_t& a, const int32_t& b, const int32_t& c,
                            const int32_t& d) override {
    return Done(Vid_SetTouchCalibrate(a, b, c, d));
  }
  int32_t SetCAMState(const uint32_t& state) override { return Done(API_SetCAMState(state)); }
  int32_t SetAuidoChannel(const uint32_t& channel) override {
    return Done(API_SetAuidoChannel(channel));
  }

  // The export is spelled with a small g, unlike its neighbours.
  uint32_t Contrast() override { return Vid_getContrast(); }
  uint32_t Bright() override { return Vid_GetBright(); }
  uint32_t Color() override { return Vid_GetColor(); }
  uint32_t LightMode() override { return Vid_GetLightMode(); }
  uint32_t BackLightMode() override { return Vid_GetBackLightMode(); }
  uint32_t BackLight() override { return Vid_GetBackLight(); }
  uint32_t CAMState() override { return API_GetCAMState(); }

  AfterCall m_after;
};

}  // namespace

// The class is local to this source, so callers hold it only through the base type.
std::unique_ptr<FamilyObject> MakeVideoObject(sdbus::IConnection& bus, AfterCall after) {
  return std::make_unique<VideoObject>(bus, std::move(after));
}

}  // namespace tavikd

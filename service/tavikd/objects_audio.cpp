// SPDX-License-Identifier: Apache-2.0
// /org/tavik/HeadUnit1/Audio: the Aud_ and Audi_ exports; the audio
// notifications.
#include "argument_checks.h"
#include "bus_names.h"
#include "objects.h"
#include "org.tavik.HeadUnit1.Audio.adaptor.h"
#include "tavik.h"

namespace tavikd {

namespace {

// Serves the audio settings over D-Bus. A method call goes straight to the matching driver export,
// and the export's status returns through Done together with a range verdict. Property reads ask
// the driver afresh, so the object keeps no copy of a setting. The same getters are handed to
// Watch, which receives each value in a form that can be compared. Notifications take the other
// direction: Notify sends them out as a D-Bus signal.
constexpr uint32_t kSettings = 18;  // entries 0..17 of the audio-setting table

class AudioObject final : public sdbus::AdaptorInterfaces<org::tavik::HeadUnit1::Audio_adaptor>,
                          public FamilyObject {
 public:
  // The hook is stored in the initialiser list, before registerAdaptor lets in calls that end in
  // Done. The watch entries capture this and use one name both as the property string and as the
  // getter to call, so the two must stay spelled alike.
  AudioObject(sdbus::IConnection& bus, AfterCall after)
      : AdaptorInterfaces(bus, tavik::dbus::ObjectPath(tavik::dbus::Family::kAudio)),
        m_after(std::move(after)) {
    registerAdaptor();
    Watch(&getObject(), INTERFACE_NAME,
          {TAVIKD_WATCH(Volume), TAVIKD_WATCH(Bass), TAVIKD_WATCH(Treble), TAVIKD_WATCH(Mid),
           TAVIKD_WATCH(Balance), TAVIKD_WATCH(Fader), TAVIKD_WATCH(Loud), TAVIKD_WATCH(MixVol),
           TAVIKD_WATCH(LoudCFre), TAVIKD_WATCH(BassCFre), TAVIKD_WATCH(MiddleCFre),
           TAVIKD_WATCH(TrebleCFre), TAVIKD_WATCH(BassQ), TAVIKD_WATCH(MiddleQ),
           TAVIKD_WATCH(MixAct), TAVIKD_WATCH(Setting)});
  }
  // Unregistering here stops the dispatch of calls while m_after and the overrides still exist; a
  // base class destructor would run too late for that.
  ~AudioObject() override { unregisterAdaptor(); }

  void Notify(const std::string& name, uint32_t w, uint32_t l) override {
    emitNotification(name, w, l);
  }

 private:
  // The driver answers 0 both for a value out of range and for a full send queue. outside_range
  // and its text let CheckedResult tell the two apart; setters without a range leave the defaults.
  int32_t Done(int32_t r, bool outside_range = false, const char* what = "") {
    return CheckedResult(r, outside_range, what, m_after);
  }

  // The driver is called even for a bad value and turns it down itself: 101 gives 0 from
  // Aud_SetVolume, and the verdict is worked out separately from the same argument.
  int32_t SetVolume(const uint32_t& v) override {
    return Done(Aud_SetVolume(v), VolumeRejected(v), "the volume is 0..100");
  }
  int32_t SetBass(const int32_t& v) override {
    return Done(Aud_SetBass(v), ToneRejected(v), "the bass is -14..14");
  }
  int32_t SetTreble(const int32_t& v) override {
    return Done(Aud_SetTreble(v), ToneRejected(v), "the treble is -14..14");
  }
  int32_t SetMid(const int32_t& v) override {
    return Done(Aud_SetMid(v), ToneRejected(v), "the middle is -14..14");
  }
  int32_t SetBalance(const int32_t& v) override {
    return Done(Aud_SetBalance(v), BalanceRejected(v), "the balance is -7..7");
  }
  int32_t SetFader(const int32_t& v) override {
    return Done(Aud_SetFader(v), BalanceRejected(v), "the fader is -7..7");
  }
  // There is no lower bound in the text because the driver has none: -1 is sent, 2 is refused.
  int32_t SetLoud(const int32_t& v) override {
    return Done(Aud_SetLoud(v), LoudnessRejected(v), "the loudness is at most 1");
  }
  int32_t SetMixVol(const uint32_t& v) override {
    return Done(Aud_SetMixVol(v), VolumeRejected(v), "the mix volume is 0..100");
  }
  int32_t SetLoudCFre(const uint32_t& v) override {
    return Done(Aud_SetLoudCFre(v), CodeRejected(v), "the code is 0..3");
  }
  int32_t SetBassCFre(const uint32_t& v) override {
    return Done(Aud_SetBassCFre(v), CodeRejected(v), "the code is 0..3");
  }
  int32_t SetMiddleCFre(const uint32_t& v) override {
    return Done(Aud_SetMiddleCFre(v), CodeRejected(v), "the code is 0..3");
  }
  int32_t SetTrebleCFre(const uint32_t& v) override {
    return Done(Aud_SetTrebleCFre(v), CodeRejected(v), "the code is 0..3");
  }
  int32_t SetBassQ(const uint32_t& v) override {
    return Done(Aud_SetBassQ(v), CodeRejected(v), "the code is 0..3");
  }
  int32_t SetMiddleQ(const uint32_t& v) override {
    return Done(Aud_SetMiddleQ(v), CodeRejected(v), "the code is 0..3");
  }
  int32_t SetMixAct(const uint32_t& v) override { return Done(Aud_SetMixAct(v)); }
  // No range verdict is given for the index or the value, so the driver's status stands alone.
  int32_t SetSetting(const uint32_t& index, const uint32_t& value) override {
    return Done(Audi_SetSetting(index, value));
  }

  uint32_t Volume() override { return Aud_GetVolume(); }
  int32_t Bass() override { return Aud_GetBass(); }
  int32_t Treble() override { return Aud_GetTreble(); }
  int32_t Mid() override { return Aud_GetMid(); }
  int32_t Balance() override { return Aud_GetBalance(); }
  int32_t Fader() override { return Aud_GetFader(); }
  uint32_t Loud() override { return Aud_GetLoud(); }
  uint32_t MixVol() override { return Aud_GetMixVol(); }
  uint32_t LoudCFre() override { return Aud_GetLoudCFre(); }
  uint32_t BassCFre() override { return Aud_GetBassCFre(); }
  uint32_t MiddleCFre() override { return Aud_GetMiddleCFre(); }
  uint32_t TrebleCFre() override { return Aud_GetTrebleCFre(); }
  uint32_t BassQ() override { return Aud_GetBassQ(); }
  uint32_t MiddleQ() override { return Aud_GetMiddleQ(); }
  uint32_t MixAct() override { return Aud_GetMixAct(); }
  std::vector<uint32_t> Setting() override {
    std::vector<uint32_t> v;
    // The position in the list is the table index, so the order must not change.
    for (uint32_t i = 0; i < kSettings; ++i) v.push_back(Audi_GetSetting(i));
    return v;
  }

  AfterCall m_after;
};

}  // namespace

std::unique_ptr<FamilyObject> MakeAudioObject(sdbus::IConnection& bus, AfterCall after) {
  return std::make_unique<AudioObject>(bus, std::move(after));
}

}  // namespace tavikd

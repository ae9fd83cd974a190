// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the simulated MCU as the oracle of the driver's mirror. The
// simulator's model boots and takes arbitrary host messages at times the
// input chooses; everything it reports goes, framed, into the driver's
// receiver, decoders and stores. After each step, what the driver's getters
// give must be what the model holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "bus_test_access.h"
#include "mcu_model.h"
#include "protocol/dispatch.h"
#include "state/system_state.h"
#include "tavik.h"
#include "tavik_platform.h"
#include "wire.h"

namespace {

using tavik::sim::Micros;

struct Harness {
  Harness() {
    receiver.SetSenderLink(&sender);
    receiver.SetFrameSink(tavik::DispatchToProcessStores, nullptr);
    window = tavik_window_create();
    tavik::SystemState::Instance().SetClientWindow(window);
  }
  tavik::rmtBusSender sender;  // not running: takes acknowledgement requests only
  tavik::rmtBusReceiver receiver;
  uint32_t window = 0;
};

Harness& H() {
  static Harness h;
  return h;
}

struct ToDriver : tavik::sim::McuOutput {
  void SendMessage(const uint8_t* message, size_t len) override {
    // Radio text (not in the snapshots): compared once this input sent one.
    if (len >= 3 && message[0] == 2 && message[1] == 0x00 && message[2] == 8) radio_text = true;
    if (len >= 2 && message[0] == 8 && message[1] < 16) pages |= 1u << message[1];
    uint8_t frame[tavik::sim::kMaxFrame];
    const size_t n = tavik::sim::EncodeFrame(message, len, frame);
    if (n == 0) abort();
    H().receiver.AcceptBytes(frame, static_cast<uint32_t>(n));
  }
  bool radio_text = false;
  uint32_t pages = 0;  // the EEPROM pages sent
};

void Drain() {
  tavik_msg m;
  while (tavik_window_get_message(H().window, &m, 0) == 1) {
  }
  tavik::BusTestAccess::ForgetOwedAcks(H().sender);
}

[[noreturn]] void Differ(const char* what, long driver, long model) {
  fprintf(stderr, "%s: driver %ld, model %ld\n", what, driver, model);
  abort();
}

void Same(const char* what, long driver, long model) {
  if (driver != model) Differ(what, driver, model);
}

void Compare(const tavik::sim::McuState& s, const ToDriver& sent) {
  const bool radio_text = sent.radio_text;
  for (uint32_t page = 0; page <= 12; ++page) {
    if (!(sent.pages >> page & 1)) continue;
    const uint8_t* got = Api_GetEepromData(page);
    if (got == nullptr) Differ("EEPROM page missing", static_cast<long>(page), 0);
    for (size_t i = 0; i < tavik::sim::kEepromPageSize; ++i)
      Same("EEPROM byte", got[i], s.eeprom[page][i]);
  }
  Same("volume", Aud_GetVolume(), s.volume);
  Same("mix volume", Aud_GetMixVol(), s.mix_volume);
  Same("bass", Aud_GetBass(), s.bass);
  Same("middle", Aud_GetMid(), s.middle);
  Same("treble", Aud_GetTreble(), s.treble);
  Same("balance", Aud_GetBalance(), s.balance);
  Same("fader", Aud_GetFader(), s.fader);
  Same("loudness", Aud_GetLoud(), s.loudness);
  Same("mix", Aud_GetMixAct(), s.mix_active);
  Same("loudness centre", Aud_GetLoudCFre(), s.loudness_centre);
  Same("bass centre", Aud_GetBassCFre(), s.bass_centre);
  Same("middle centre", Aud_GetMiddleCFre(), s.middle_centre);
  Same("treble centre", Aud_GetTrebleCFre(), s.treble_centre);
  Same("bass Q", Aud_GetBassQ(), s.bass_q);
  Same("middle Q", Aud_GetMiddleQ(), s.middle_q);
  Same("mute", Api_GetMuteState(), s.mute);
  Same("contrast", Vid_getContrast(), s.contrast);
  Same("brightness", Vid_GetBright(), s.brightness);
  Same("colour", Vid_GetColor(), s.colour);
  Same("light mode", Vid_GetLightMode(), s.light_mode);
  Same("page", Api_GetActivateMode(), s.activate_mode);
  Same("band", Radio_GetCurrentBand(), s.band);
  Same("frequency", Radio_GetCurrentFreq(), s.Frequency());
  Same("preset number", Radio_GetPresetNum(), s.preset_number);
  for (uint32_t n = 1; n <= tavik::sim::kPresetCount; ++n)
    Same("preset", Radio_GetPresetFreq(n), s.presets[s.band][n - 1]);
  Same("PTY", Rds_GetPTYMsg(), s.pty);
  Same("TP", Rds_GetTPStatus(), s.tp);
  Same("TA switch", Rds_GetTAStatus(), s.ta_switch);
  Same("AF switch", Rds_GetAFStatus(), s.af_switch);
  const tavik_char16* ps = Rds_GetPSdata();
  for (size_t i = 0; i < 8; ++i) Same("PS", ps[i], static_cast<uint8_t>(s.ps[i]));
  if (radio_text) {
    const tavik_char16* rt = Rds_GetRTStatus();
    size_t i = 0;
    for (; s.radio_text[i] != 0; ++i)
      // ASCII as it is; the others through the RDS character set.
      if (static_cast<uint8_t>(s.radio_text[i]) < 0x80)
        Same("radio text", rt[i], static_cast<uint8_t>(s.radio_text[i]));
    Same("radio text end", rt[i], 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  H();
  // Whatever a previous input left half-way is given up.
  for (int i = 0; i < 12; ++i) H().receiver.AcceptBytes(nullptr, 0);
  ToDriver out;
  tavik::sim::ModelOptions mo;
  mo.clock = 1'700'000'000;
  mo.rds = size > 0 && (data[0] & 1);
  auto* model = new tavik::sim::McuModel(mo, out);
  Micros now = 0;
  model->Boot(now, true);
  Drain();
  Compare(model->State(), out);
  size_t at = 1;
  auto byte = [&] { return at < size ? data[at++] : uint8_t{0}; };
  while (at < size) {
    const uint8_t op = byte();
    if (op < 0xA0) {  // a host message: kind, then up to six bytes
      uint8_t m[8];
      const size_t len = 1 + (op >> 2) % 7;
      m[0] = static_cast<uint8_t>(0x82 + (op & 3));
      for (size_t i = 1; i < len; ++i) m[i] = byte();
      model->OnHostMessage(m, len, now);
    } else if (op < 0xA8) {  // an EEPROM page written: 84 00 page, 32 bytes
      uint8_t m[3 + tavik::sim::kEepromPageSize] = {0x84, 0x00, static_cast<uint8_t>(byte() % 16)};
      for (size_t i = 3; i < sizeof m; ++i) m[i] = byte();
      model->OnHostMessage(m, sizeof m, now);
    } else if (op < 0xF0) {  // time passes
      now += Micros{op & 0x0F} * 40'000 + Micros{byte()} * 1'000;
      model->Advance(now);
    } else if (op < 0xF4) {
      model->InjectKey(byte());
    } else if (op < 0xF8) {  // the console's radio text
      char text[65];
      const size_t n = byte() % 65;
      for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(byte());
      text[n] = '\0';
      model->SetRadioText(text, now);
    } else {
      model->SetTrafficAnnouncement(op & 1);
    }
    Drain();
    if (model->State().powered) Compare(model->State(), out);
  }
  delete model;
  return 0;
}

/* SPDX-License-Identifier: Apache-2.0 */
// The simulated MCU itself: its audio, display, tuner, RDS, clock and
// EEPROM state, how it answers each host message, and what it reports by
// itself over time. It works on a clock given by its caller, so its
// behaviour over time can be driven step by step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scheduler.h"
#include "wire.h"

namespace tavik::sim {

// Where the model's messages go (id, group, payload), in order.
class McuOutput {
 public:
  virtual ~McuOutput() = default;
  virtual void SendMessage(const uint8_t* message, size_t len) = 0;
};

inline constexpr size_t kPresetCount = 18;
inline constexpr size_t kRadioParamCount = 23;
inline constexpr size_t kAudioTableSize = 18;
inline constexpr size_t kEepromPages = 16;
inline constexpr size_t kEepromPageSize = 32;
inline constexpr size_t kVersionLen = 18;

// Search status values as reported in radio item 1.
enum SearchStatus : uint8_t {
  kSearchNone = 0,
  kSeekDown = 1,
  kSeekUp = 2,
  kSearchAms = 3,
  kSearchScan = 4,
  kSearchPty = 7,
};

struct McuState {
  bool powered = true;  // running (until a power down); Boot() reports the power-up
  bool initialised = false;
  // audio
  uint8_t volume = 20, mix_volume = 10;
  int8_t balance = 0, fader = 0, bass = 0, middle = 0, treble = 0;
  uint8_t loudness = 0, mute = 0, bt_mute = 0, mix_active = 0, eq_preset = 0, subwoofer = 0;
  uint8_t loudness_centre = 0, bass_centre = 0, middle_centre = 0, treble_centre = 0;
  uint8_t bass_q = 0, middle_q = 0;
  // display and system
  uint8_t contrast = 30, brightness = 30, colour = 30, light_mode = 0;
  uint8_t camera = 0, softmute_highcut = 0, gps_mute_time = 0, gps_release_time = 0;
  uint8_t activate_mode = 0, audio_channel = 0, usb_state = 1;
  uint32_t clock = 0;      // seconds since 1970, as last set
  uint32_t clock_now = 0;  // the clock as it reads now
  // tuner
  uint8_t band = 1;
  uint16_t band_freq[3] = {6620, 10000, 531};  // the last frequency of each band
  uint16_t presets[3][kPresetCount] = {};
  uint8_t preset_number = 0;
  uint8_t search_status = kSearchNone;
  uint8_t pty_search_type = 0;
  uint8_t ta_switch = 0, af_switch = 0, stereo_switch = 1, search_level = 0, ta_active = 0;
  uint8_t radio_params[kRadioParamCount] = {};
  uint8_t audio_table[kAudioTableSize] = {};
  // what the MCU last reported of the tuned station (RDS, stereo, field strength)
  char ps[9] = {};
  char radio_text[65] = {};
  uint8_t pty = 0, tp = 0, stereo = 0, level = 0;
  uint8_t eeprom[kEepromPages][kEepromPageSize] = {};
  char version[kVersionLen + 1] = {};
  // what the model did
  uint32_t settings_applied = 0;  // host messages acted on
  uint32_t not_understood = 0;    // host messages outside the catalogue
  uint32_t boots = 0;             // power-up sequences reported

  uint16_t Frequency() const { return band_freq[band < 3 ? band : 1]; }
};

struct ModelOptions {
  const char* version = "TAVIK-SIM MCU 1.00";  // padded or cut to 18 characters
  uint32_t clock = 0;                          // initial clock (seconds since 1970)
  uint8_t usb_state = 1;
  bool rds = true;                    // send RDS data of the tuned station
  Micros search_step = 40'000;        // time per channel during searches
  Micros scan_dwell = 5'000'000;      // time on each station during a scan
  Micros rt_period = 8'000'000;       // radio text changes this often
  Micros quality_period = 1'000'000;  // signal-quality readings this often
  Micros reset_delay = 300'000;       // from power down to power up on reset
  uint32_t seed = 1;
};

class McuModel {
 public:
  McuModel(const ModelOptions& options, McuOutput& out);

  // Power up: power event, both snapshots, audio-setting table,
  // initialisation step and end, then the items the snapshots leave out.
  // Without `report_power_up` the power event is left out: the MCU was
  // already running when the host opened the line (it powers the head unit
  // up before the host runs), so it only tells the new host its state. A
  // power-up report resets the host's system phase, which would undo the
  // initialisation report that follows.
  void Boot(Micros now, bool report_power_up = true);
  // Reports power down and goes quiet.
  void PowerDown(Micros now);
  // A valid host message (kind first).
  void OnHostMessage(const uint8_t* message, size_t len, Micros now);
  // Runs every timed event due at or before `now`.
  void Advance(Micros now);
  Micros NextDue() const { return m_timers.NextDue(); }

  void InjectKey(uint8_t code);
  void SetRadioText(const char* text, Micros now);  // replaces the station's texts
  void SetTrafficAnnouncement(bool on);
  void SetUsbState(uint8_t state);
  // Sends an arbitrary message (id, group, payload).
  void Send(const uint8_t* message, size_t len) { m_out.SendMessage(message, len); }

  const McuState& State() const { return m_state; }

 private:
  enum Timer : size_t {
    kTimerPowerUp,
    kTimerClock,
    kTimerSearch,
    kTimerRdsPs,
    kTimerRdsAf,
    kTimerRdsText,
    kTimerRdsClock,
    kTimerQuality,
    kTimerCount
  };

  void OnTimer(size_t id, Micros now);
  void HandleCommand(uint8_t group, uint8_t command, Micros now);
  void HandleSetting(const uint8_t* m, size_t len, Micros now);
  void HandleEeprom(const uint8_t* m, size_t len);

  // messages
  // Both snapshots, the audio-setting table, the initialisation step and
  // end, then the items the snapshots leave out.
  void ReportState();
  void SendItem(uint8_t group, const uint8_t* data, size_t len);
  void SendSysValue(uint8_t code, uint8_t value);
  void SendSystemSnapshot();
  void SendRadioSnapshot();
  void SendAudioTable();
  void SendEepromPage(uint8_t page);
  void SendClock();
  void SendRdsClock();
  void SendFrequency();
  void SendSearchStatus();
  void SendPresets();
  void SendQuality();

  // tuner
  // preset: the preset number to report, -1 to look the frequency up.
  void Tune(uint16_t freq, Micros now, bool report, int preset = -1);
  void StartRds(Micros now);
  void StopRds();
  void StartSearch(uint8_t status, bool up, Micros now);
  void StopSearch(bool report);
  void SearchStep(Micros now);
  uint16_t StepFreq(uint16_t freq, bool up) const;
  bool Receivable(uint16_t freq) const;
  uint8_t PresetOf(uint16_t freq) const;
  uint32_t ClockNow(Micros now) const;
  uint32_t Random();

  ModelOptions m_opt;
  McuOutput& m_out;
  McuState m_state;
  Scheduler<kTimerCount> m_timers;
  Micros m_clock_set_at = 0;  // when m_state.clock held its value
  Micros m_now = 0;
  // search in progress
  bool m_search_up = true;
  uint16_t m_search_start = 0;
  // The channel whose return ends a circle of the band: the start, or for a
  // start between two channels (never reached again), where the search
  // first went round the band's edge onto the channels.
  uint16_t m_search_end = 0;
  bool m_search_wrapped = false;
  uint16_t m_ams_found[kPresetCount] = {};
  size_t m_ams_count = 0;
  // RDS
  bool m_rds_shown = false;  // PS/text of a station were sent since the last tune
  size_t m_text_index = 0;
  char m_custom_text[65] = {};
  uint32_t m_rng;
};

}  // namespace tavik::sim

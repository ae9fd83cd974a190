// SPDX-License-Identifier: Apache-2.0
// How the simulated MCU answers the host and what it reports by itself.
#include "mcu_model.h"

#include <cstring>

#include "stations.h"

namespace tavik::sim {

namespace {

// Keeps the state of the simulated MCU and turns host messages, due timers and console calls into
// messages for McuOutput. OnHostMessage picks a handler by the first byte; a handler changes
// m_state and then, where an item exists for the value, reports what was stored. Frequency changes
// by command, band switch or search go through Tune, which also ends the old station's RDS data.
// Nothing runs by itself: the owner must call Advance, which fires the timers that Boot, the
// searches and RDS have set. Entry points set m_now before sending clock values, because those are
// computed from it.
constexpr Micros kSecond = 1'000'000;
// The Modified Julian Date of 1 January 1970, added to the days since then to get today's.
constexpr uint32_t kMjd1970 = 40587;

// The byte order depends on the message: the radio snapshot sends a frequency low byte first, the
// single items high byte first. 10390 is 0x2896, so it goes out as 0x96 0x28 in the first and 0x28
// 0x96 in the second.
uint8_t Hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Lo(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }

// The limits must themselves fit an int8_t, as the callers' 14 and 7 do.
int8_t Clamp(int v, int lo, int hi) { return static_cast<int8_t>(v < lo ? lo : v > hi ? hi : v); }
uint8_t ClampU(uint8_t v, uint8_t hi) { return v > hi ? hi : v; }

}  // namespace

// Fills in the start values without sending anything; the host learns them from Boot. A seed of 0
// is replaced by 1, because the shifts and XORs in Random would keep a zero state at zero for
// ever.
McuModel::McuModel(const ModelOptions& options, McuOutput& out)
    : m_opt(options), m_out(out), m_rng(options.seed ? options.seed : 1) {
  // The version text is exactly 18 characters, padded with spaces.
  const char* v = m_opt.version ? m_opt.version : "";
  // Text beyond 18 characters is cut here, and shorter text keeps the spaces laid down first:
  // "ABC" is followed by 15 of them. The closing zero is for readers of the state and is not part
  // of the snapshot.
  size_t n = strnlen(v, kVersionLen);
  memset(m_state.version, ' ', kVersionLen);
  memcpy(m_state.version, v, n);
  m_state.version[kVersionLen] = '\0';
  m_state.clock = m_opt.clock;
  m_state.usb_state = m_opt.usb_state;

  // Presets: the stations of each band first, then the band's lowest channel.
  for (uint8_t b = 0; b < kBandCount; ++b) {
    size_t count = 0, used = 0;
    const Station* st = Stations(&count);
    for (size_t i = 0; i < count && used < kPresetCount; ++i)
      if (st[i].band == b) m_state.presets[b][used++] = st[i].freq;
    while (used < kPresetCount) m_state.presets[b][used++] = Band(b).min;
  }
  // Must come after the presets are filled, since PresetOf searches them.
  m_state.preset_number = PresetOf(m_state.Frequency());

  // Each index gets a different value, so the answer to a query shows which parameter was read.
  for (size_t i = 0; i < kRadioParamCount; ++i)
    m_state.radio_params[i] = static_cast<uint8_t>(10 + i);
  for (size_t i = 0; i < kAudioTableSize; ++i) m_state.audio_table[i] = static_cast<uint8_t>(i * 2);
  // 0xFF is what erased EEPROM cells read as. Page 0 alone gets contents, a 16-character text
  // followed by zeros.
  memset(m_state.eeprom, 0xFF, sizeof(m_state.eeprom));
  memset(m_state.eeprom[0], 0, kEepromPageSize);
  memcpy(m_state.eeprom[0], "TAVIK-SIM EEPROM", 16);
}

// A xorshift generator: the same seed and the same order of calls give the same readings in every
// run.
uint32_t McuModel::Random() {
  m_rng ^= m_rng << 13;
  m_rng ^= m_rng >> 17;
  m_rng ^= m_rng << 5;
  return m_rng;
}

// The clock is not counted up but derived from the moment it was set, so late calls cannot make it
// drift. Set to 1000 at 2.5 s, it reads 1001 at 4.4 s, as only whole seconds count.
uint32_t McuModel::ClockNow(Micros now) const {
  return m_state.clock + static_cast<uint32_t>((now - m_clock_set_at) / kSecond);
}

// ---------------------------------------------------------------- messages

void McuModel::SendItem(uint8_t group, const uint8_t* data, size_t len) {
  uint8_t m[kMaxMcuMessage];
  // An item is kind 2, then the group, then the item's code as the first byte of data, then its
  // values. The search status, for example, goes out as 2, 0x00, 1, status.
  m[0] = 2;
  m[1] = group;
  // Longer data is cut so that it cannot run past the buffer.
  if (len > kMaxMcuMessage - 2) len = kMaxMcuMessage - 2;
  memcpy(m + 2, data, len);
  m_out.SendMessage(m, len + 2);
}

// Many system values share item 3, told apart by a second code: volume 40 is sent as 2, 0xF0, 3,
// 0, 40.
void McuModel::SendSysValue(uint8_t code, uint8_t value) {
  const uint8_t d[] = {3, code, value};
  SendItem(0xF0, d, sizeof d);
}

void McuModel::SendSystemSnapshot() {
  // The layout is fixed, so each value must stay at its offset. Offsets 21, 22, 33 and 34 are not
  // filled in and go out as 0 from this initialiser.
  uint8_t m[2 + 41] = {0, 0xF0};
  uint8_t* p = m + 2;
  memcpy(p, m_state.version, kVersionLen);
  p[18] = m_state.volume;
  p[19] = static_cast<uint8_t>(m_state.balance);
  p[20] = static_cast<uint8_t>(m_state.fader);
  p[23] = static_cast<uint8_t>(m_state.bass);
  p[24] = static_cast<uint8_t>(m_state.middle);
  p[25] = static_cast<uint8_t>(m_state.treble);
  p[26] = m_state.eq_preset;
  p[27] = m_state.loudness;
  p[28] = m_state.subwoofer;
  p[29] = m_state.mix_volume;
  p[30] = m_state.contrast;
  p[31] = m_state.brightness;
  p[32] = m_state.colour;
  p[35] = m_state.softmute_highcut ? 0x08 : 0x00;
  p[36] = m_state.camera;
  // Sent high byte first, whereas the host sets the clock low byte first.
  uint32_t c = ClockNow(m_now);
  p[37] = static_cast<uint8_t>(c >> 24);
  p[38] = static_cast<uint8_t>(c >> 16);
  p[39] = static_cast<uint8_t>(c >> 8);
  p[40] = static_cast<uint8_t>(c);
  m_out.SendMessage(m, sizeof m);
}

void McuModel::SendRadioSnapshot() {
  uint8_t m[2 + 56] = {0, 0x00};
  uint8_t* p = m + 2;
  uint16_t f = m_state.Frequency();
  p[0] = Lo(f);
  p[1] = Hi(f);
  for (size_t i = 0; i < kPresetCount; ++i) {
    p[2 + 2 * i] = Lo(m_state.presets[m_state.band][i]);
    p[3 + 2 * i] = Hi(m_state.presets[m_state.band][i]);
  }
  p[38] = m_state.preset_number;
  p[39] = m_state.search_status;
  p[40] = m_state.band;
  const Station* st = FindStation(m_state.band, f);
  bool rds = st && st->rds && m_opt.rds;
  memcpy(p + 41, rds ? st->ps : "        ", 8);
  p[49] = rds ? st->pty : 0;
  p[50] = m_state.pty_search_type;
  p[53] = (st && m_state.band != 2 && m_state.stereo_switch) ? 1 : 0;
  p[54] =
      static_cast<uint8_t>((m_state.search_level ? 0x01 : 0) | (m_state.stereo_switch ? 0x08 : 0) |
                           (m_state.ta_switch ? 0x10 : 0) | (m_state.af_switch ? 0x20 : 0));
  p[55] = static_cast<uint8_t>((m_state.ta_active ? 0x01 : 0) | (rds && st->tp ? 0x02 : 0));
  memcpy(m_state.ps, p + 41, 8);
  // The host now holds the station's PS name, PTY and TP: leaving the
  // station clears them, also before its own RDS items have come.
  if (rds) m_rds_shown = true;
  m_state.pty = p[49];
  m_state.tp = rds && st->tp ? 1 : 0;
  m_state.stereo = p[53];
  m_out.SendMessage(m, sizeof m);
}

void McuModel::SendAudioTable() {
  uint8_t m[2 + kAudioTableSize] = {7, 0xF0};
  memcpy(m + 2, m_state.audio_table, kAudioTableSize);
  m_out.SendMessage(m, sizeof m);
}

void McuModel::SendEepromPage(uint8_t page) {
  // The second byte is the page number here, not a group. The page is used as an index unchecked,
  // so callers must compare it with kEepromPages first.
  uint8_t m[2 + kEepromPageSize] = {8, page};
  memcpy(m + 2, m_state.eeprom[page], kEepromPageSize);
  m_out.SendMessage(m, sizeof m);
}

void McuModel::SendClock() {
  uint32_t c = ClockNow(m_now);
  const uint8_t d[] = {4, static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                       static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
  SendItem(0xF0, d, sizeof d);
}

void McuModel::SendRdsClock() {
  uint32_t t = ClockNow(m_now);
  // For t = 1,000,000,000 there are 11574 whole days, giving 52161, and 6400 seconds left over,
  // giving 01:46. The seconds are not sent.
  uint32_t mjd = t / 86400 + kMjd1970;
  const uint8_t d[] = {7,
                       static_cast<uint8_t>((t % 86400) / 3600),
                       static_cast<uint8_t>((t % 3600) / 60),
                       static_cast<uint8_t>(mjd >> 16),
                       static_cast<uint8_t>(mjd >> 8),
                       static_cast<uint8_t>(mjd)};
  SendItem(0xF0, d, sizeof d);
}

void McuModel::SendFrequency() {
  uint16_t f = m_state.Frequency();
  // The preset number counts from 1; 0 means the frequency is not a preset.
  const uint8_t d[] = {0, m_state.preset_number, Hi(f), Lo(f)};
  SendItem(0x00, d, sizeof d);
}

void McuModel::SendSearchStatus() {
  const uint8_t d[] = {1, m_state.search_status};
  SendItem(0x00, d, sizeof d);
}

void McuModel::SendPresets() {
  uint8_t d[1 + 2 * kPresetCount] = {4};
  for (size_t i = 0; i < kPresetCount; ++i) {
    d[1 + 2 * i] = Hi(m_state.presets[m_state.band][i]);
    d[2 + 2 * i] = Lo(m_state.presets[m_state.band][i]);
  }
  SendItem(0x00, d, sizeof d);
}

void McuModel::SendQuality() {
  const Station* st = FindStation(m_state.band, m_state.Frequency());
  // A reading varies by 0 to 3: a station of level 60 reports 60 to 63, an empty channel 4 to 7.
  uint8_t jitter = static_cast<uint8_t>(Random() % 4);
  m_state.level = static_cast<uint8_t>(st ? st->level + jitter : 4 + jitter);
  const uint8_t d[] = {40, m_state.level, static_cast<uint8_t>(st ? 2 : 20),
                       static_cast<uint8_t>(st ? 5 + jitter : 40),
                       static_cast<uint8_t>(st ? 3 : 30)};
  SendItem(0x00, d, sizeof d);
}

// ---------------------------------------------------------------- power

void McuModel::Boot(Micros now, bool report_power_up) {
  m_now = now;
  m_timers.CancelAll();
  m_state.powered = true;
  m_state.search_status = kSearchNone;
  ++m_state.boots;
  if (report_power_up) {
    const uint8_t power_up[] = {4, 0xF0, 5};
    m_out.SendMessage(power_up, sizeof power_up);
  }
  m_rds_shown = false;
  ReportState();
  m_state.initialised = true;

  m_timers.Set(kTimerClock, now + kSecond);
  m_timers.Set(kTimerQuality, now + m_opt.quality_period);
  StartRds(now);
}

void McuModel::ReportState() {
  SendSystemSnapshot();
  SendRadioSnapshot();
  SendAudioTable();
  const uint8_t step[] = {6, 0xF0};
  m_out.SendMessage(step, sizeof step);
  const uint8_t end[] = {1, 0xF0};
  m_out.SendMessage(end, sizeof end);

  // What the snapshots do not carry.
  const uint8_t mute[] = {0, m_state.mute};
  SendItem(0xF0, mute, sizeof mute);
  SendSysValue(8, m_state.mix_active);
  SendSysValue(9, m_state.loudness_centre);
  SendSysValue(10, m_state.bass_centre);
  SendSysValue(11, m_state.middle_centre);
  SendSysValue(12, m_state.treble_centre);
  SendSysValue(13, m_state.bass_q);
  SendSysValue(14, m_state.middle_q);
  const uint8_t light[] = {5, 3, m_state.light_mode};
  SendItem(0xF0, light, sizeof light);
  const uint8_t page[] = {6, m_state.activate_mode};
  SendItem(0xF0, page, sizeof page);
}

void McuModel::PowerDown(Micros now) {
  m_now = now;
  const uint8_t down[] = {4, 0xF0, 0};
  m_out.SendMessage(down, sizeof down);
  // Removes every timer, including a power-up already set, so a caller that wants the MCU to come
  // back must set kTimerPowerUp after this call.
  m_timers.CancelAll();
  m_state.search_status = kSearchNone;
  m_state.powered = false;
  m_state.initialised = false;
}

// ---------------------------------------------------------------- host messages

void McuModel::OnHostMessage(const uint8_t* m, size_t len, Micros now) {
  m_now = now;
  if (len == 0) {
    ++m_state.not_understood;
    return;
  }
  if (!m_state.powered) {
    // Asleep: only a reset wakes it.
    if (len == 3 && m[0] == 0x82 && m[1] == 0xF0 && m[2] == 0x20) {
      // Anything else that arrives while powered down is dropped and counted nowhere.
      ++m_state.settings_applied;
      m_timers.Set(kTimerPowerUp, now + m_opt.reset_delay);
    }
    return;
  }
  switch (m[0]) {
    case 0x82:
      // A message of the wrong length leaves the switch and is counted as not understood below.
      // The handlers do their own counting, hence the return.
      if (len == 3) return HandleCommand(m[1], m[2], now);
      break;
    case 0x83:
      if (len == 3) {  // a touch: the MCU has nothing to report for it
        ++m_state.settings_applied;
        return;
      }
      break;
    case 0x84:
      return HandleEeprom(m, len);
    case 0x85:
      return HandleSetting(m, len, now);
    default:
      break;
  }
  ++m_state.not_understood;
}

void McuModel::HandleCommand(uint8_t group, uint8_t command, Micros now) {
  ++m_state.settings_applied;
  if (group == 0x00) {
    if (command <= 1) return StartSearch(command ? kSeekUp : kSeekDown, command == 1, now);
    if (command == 3) return StartSearch(kSearchAms, true, now);
    if (command == 4) return StartSearch(kSearchScan, true, now);
    if (command >= 5 && command <= 22) {
      uint8_t n = static_cast<uint8_t>(command - 4);
      StopSearch(true);
      Tune(m_state.presets[m_state.band][n - 1], now, true, n);
      return;
    }
    if (command >= 23 && command <= 40) {
      uint8_t n = static_cast<uint8_t>(command - 22);
      uint16_t f = m_state.Frequency();
      m_state.presets[m_state.band][n - 1] = f;
      const uint8_t d[] = {static_cast<uint8_t>(16 + n), Hi(f), Lo(f)};
      SendItem(0x00, d, sizeof d);
      m_state.preset_number = n;
      SendFrequency();
      return;
    }
    if (command == 42) return StartSearch(kSearchPty, true, now);
    if (command == 50 || command == 51) {
      StopSearch(true);
      Tune(StepFreq(m_state.Frequency(), command == 51), now, true);
      return;
    }
  } else if (group == 0xF0) {
    if (command == 0x20) {  // reset: power down, then up again
      PowerDown(now);
      m_timers.Set(kTimerPowerUp, now + m_opt.reset_delay);
      return;
    }
    if (command == 0x21) return ReportState();  // the host started again: tell it everything
    if (command == 0x26) return;                // Bluetooth reset: nothing to report
  }
  --m_state.settings_applied;
  ++m_state.not_understood;
}

void McuModel::HandleEeprom(const uint8_t* m, size_t len) {
  if (len == 3 && m[1] == 0x01) {
    // A page out of range falls through to the count of messages not understood, and nothing is
    // sent.
    if (m[2] < kEepromPages) {
      ++m_state.settings_applied;
      SendEepromPage(m[2]);
      return;
    }
  } else if (len == 3 + kEepromPageSize && m[1] == 0x00 && m[2] < kEepromPages) {
    ++m_state.settings_applied;
    // Reached only with exactly one full page of data and a valid page number, so neither side of
    // the copy is overrun.
    memcpy(m_state.eeprom[m[2]], m + 3, kEepromPageSize);
    SendEepromPage(m[2]);  // confirms what was written
    return;
  }
  ++m_state.not_understood;
}

void McuModel::HandleSetting(const uint8_t* m, size_t len, Micros now) {
  const uint8_t group = len > 1 ? m[1] : 0xFF, command = len > 2 ? m[2] : 0xFF;
  if (len == 7 && group == 0x80 && command == 6) {  // the clock, low byte first
    ++m_state.settings_applied;
    m_state.clock = static_cast<uint32_t>(m[3]) | static_cast<uint32_t>(m[4]) << 8 |
                    static_cast<uint32_t>(m[5]) << 16 | static_cast<uint32_t>(m[6]) << 24;
    m_clock_set_at = now;
    SendClock();
    m_timers.Set(kTimerClock, now + kSecond);
    return;
  }
  if (len != 5) {
    ++m_state.not_understood;
    return;
  }
  const uint8_t sub = m[3], value = m[4];
  const int8_t signed_value = static_cast<int8_t>(value);
  McuState& s = m_state;
  ++s.settings_applied;
  if (group == 0x80) {
    switch (command) {
      case 0:
        if (sub <= 2) {
          uint8_t v = ClampU(value, 60);
          (sub == 0 ? s.contrast : sub == 1 ? s.brightness : s.colour) = v;
          const uint8_t d[] = {5, sub, v};
          return SendItem(0xF0, d, sizeof d);
        }
        if (sub <= 5) {
          s.light_mode = static_cast<uint8_t>(sub - 3);
          const uint8_t d[] = {5, 3, s.light_mode};
          return SendItem(0xF0, d, sizeof d);
        }
        break;
      case 1:
        switch (sub) {
          case 0:
            s.volume = ClampU(value, 100);
            return SendSysValue(0, s.volume);
          case 1:
            s.bass = Clamp(signed_value, -14, 14);
            return SendSysValue(4, static_cast<uint8_t>(s.bass));
          case 2:
            s.treble = Clamp(signed_value, -14, 14);
            return SendSysValue(6, static_cast<uint8_t>(s.treble));
          case 3:
            s.middle = Clamp(signed_value, -14, 14);
            return SendSysValue(5, static_cast<uint8_t>(s.middle));
          case 6: {
            s.loudness = value ? 1 : 0;
            const uint8_t d[] = {1, s.loudness};
            return SendItem(0xF0, d, sizeof d);
          }
          case 7:
            s.mix_active = value ? 1 : 0;
            return SendSysValue(8, s.mix_active);
          case 8:
            s.mix_volume = ClampU(value, 100);
            return SendSysValue(1, s.mix_volume);
          case 9:
          case 10:
          case 11:
          case 12:
          case 13:
          case 14: {
            uint8_t* slots[] = {&s.loudness_centre, &s.bass_centre, &s.middle_centre,
                                &s.treble_centre,   &s.bass_q,      &s.middle_q};
            *slots[sub - 9] = ClampU(value, 3);
            return SendSysValue(sub, *slots[sub - 9]);
          }
          case 15: {
            s.mute = value ? 1 : 0;
            const uint8_t d[] = {0, s.mute};
            return SendItem(0xF0, d, sizeof d);
          }
          case 16:
            s.bt_mute = value ? 1 : 0;  // no item reports it
            return;
          default:
            break;
        }
        break;
      case 2:
        s.balance = Clamp(static_cast<int8_t>(sub), -7, 7);
        s.fader = Clamp(signed_value, -7, 7);
        SendSysValue(2, static_cast<uint8_t>(s.balance));
        return SendSysValue(3, static_cast<uint8_t>(s.fader));
      case 3:
        // Camera, soft-mute and GPS times have no item of their own; the
        // system snapshot carries the camera and soft-mute state.
        if (sub == 2) return void(s.camera = value ? 1 : 0);
        if (sub == 5) return void(s.softmute_highcut = value ? 1 : 0);
        if (sub == 6) return void(s.gps_mute_time = value);
        if (sub == 7) return void(s.gps_release_time = value);
        break;
      case 7:
        if (sub < kAudioTableSize) {
          s.audio_table[sub] = value;
          return SendAudioTable();
        }
        break;
      case 8:
        if (sub == 30) {  // a query: answer with the parameter's value
          if (value < kRadioParamCount) {
            const uint8_t d[] = {41, s.radio_params[value]};
            return SendItem(0x00, d, sizeof d);
          }
          break;
        }
        if (sub < kRadioParamCount) return void(s.radio_params[sub] = value);
        break;
      case 9:
        if (sub == 1) {
          const uint8_t d[] = {9, 0xF0, 1, s.usb_state};
          return m_out.SendMessage(d, sizeof d);
        }
        break;
      default:
        break;
    }
  } else if (group == 0xF0) {
    if (command == 0 && sub == 1) return PowerDown(now);  // the host is ready to sleep
    if (command == 1) {
      s.activate_mode = sub;
      const uint8_t d[] = {6, sub};
      return SendItem(0xF0, d, sizeof d);
    }
    if (command == 5) return void(s.audio_channel = sub);
  } else if (group == 0x00) {
    switch (command) {
      case 0: {
        s.pty_search_type = sub;
        const uint8_t d[] = {35, sub};
        return SendItem(0x00, d, sizeof d);
      }
      case 1: {
        s.af_switch = sub ? 1 : 0;
        const uint8_t d[] = {13, s.af_switch};
        return SendItem(0x00, d, sizeof d);
      }
      case 2: {
        s.ta_switch = sub ? 1 : 0;
        const uint8_t d[] = {12, s.ta_switch};
        return SendItem(0x00, d, sizeof d);
      }
      case 5:
        if (sub < kBandCount) {
          StopSearch(true);
          StopRds();
          s.band = sub;
          const uint8_t d[] = {2, sub};
          SendItem(0x00, d, sizeof d);
          SendPresets();
          Tune(s.Frequency(), now, true);
          return;
        }
        break;
      case 6: {
        uint16_t f = static_cast<uint16_t>(sub << 8 | value);
        const BandInfo& b = Band(s.band);
        if (f >= b.min && f <= b.max) {
          StopSearch(true);
          Tune(f, now, true);
          return;
        }
        break;
      }
      case 7: {
        s.search_level = sub;
        const uint8_t d[] = {5, static_cast<uint8_t>(sub ? 1 : 0)};  // local or distant
        return SendItem(0x00, d, sizeof d);
      }
      case 8: {
        s.stereo_switch = sub ? 1 : 0;
        const uint8_t d[] = {11, s.stereo_switch};
        return SendItem(0x00, d, sizeof d);
      }
      default:
        break;
    }
  }
  --s.settings_applied;
  ++s.not_understood;
}

// ---------------------------------------------------------------- tuner

uint16_t McuModel::StepFreq(uint16_t freq, bool up) const {
  // Steps past either end wrap to the other. In a band from 8750 to 10800 with step 10, up from
  // 10800 gives 8750 and down from 8750 gives 10800.
  const BandInfo& b = Band(m_state.band);
  if (up) return freq + b.step > b.max ? b.min : static_cast<uint16_t>(freq + b.step);
  return freq < b.min + b.step ? b.max : static_cast<uint16_t>(freq - b.step);
}

// True implies that a station exists on the channel, which SearchStep relies on when it looks at
// the station's data. Level 0 accepts every station.
bool McuModel::Receivable(uint16_t freq) const {
  const Station* st = FindStation(m_state.band, freq);
  return st && (m_state.search_level == 0 || st->level >= m_state.search_level);
}

uint8_t McuModel::PresetOf(uint16_t freq) const {
  for (size_t i = 0; i < kPresetCount; ++i)
    if (m_state.presets[m_state.band][i] == freq) return static_cast<uint8_t>(i + 1);
  return 0;
}

// Clears the old station's RDS data, then stores the frequency for the current band and works out
// the preset number, looked up when preset is negative. Stereo and RDS follow only when no search
// is running, so a search passing over channels reports just their frequencies.
void McuModel::Tune(uint16_t freq, Micros now, bool report, int preset) {
  StopRds();
  m_state.band_freq[m_state.band] = freq;
  m_state.preset_number = preset >= 0 ? static_cast<uint8_t>(preset) : PresetOf(freq);
  if (report) SendFrequency();
  if (m_state.search_status == kSearchNone) {
    const Station* st = FindStation(m_state.band, freq);
    const uint8_t d[] = {3, static_cast<uint8_t>(st && m_state.band != 2 && m_state.stereo_switch)};
    m_state.stereo = d[1];
    SendItem(0x00, d, sizeof d);
    StartRds(now);
  }
}

void McuModel::StartRds(Micros now) {
  const Station* st = FindStation(m_state.band, m_state.Frequency());
  // A channel without RDS sets no timers. Otherwise the name follows after 0.2 s, the alternative
  // frequencies after 0.4 s, the text after 0.8 s and the clock after 1 s.
  if (!m_opt.rds || !st || !st->rds) return;
  m_text_index = 0;
  m_timers.Set(kTimerRdsPs, now + 200'000);
  m_timers.Set(kTimerRdsAf, now + 400'000);
  m_timers.Set(kTimerRdsText, now + 800'000);
  m_timers.Set(kTimerRdsClock, now + kSecond);
}

void McuModel::StopRds() {
  m_timers.Cancel(kTimerRdsPs);
  m_timers.Cancel(kTimerRdsAf);
  m_timers.Cancel(kTimerRdsText);
  m_timers.Cancel(kTimerRdsClock);
  // Blanks are sent only if RDS data went out, so a search across empty channels does not repeat
  // these five items at each step.
  if (!m_rds_shown) return;
  // Leaving a station: its RDS data is gone.
  m_rds_shown = false;
  memset(m_state.ps, ' ', 8);
  m_state.radio_text[0] = '\0';
  m_state.pty = m_state.tp = 0;
  const uint8_t ps[] = {6, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  SendItem(0x00, ps, sizeof ps);
  const uint8_t rt[] = {8};
  SendItem(0x00, rt, sizeof rt);
  const uint8_t pty[] = {7, 0};
  SendItem(0x00, pty, sizeof pty);
  const uint8_t tp[] = {36, 0};
  SendItem(0x00, tp, sizeof tp);
  const uint8_t af[] = {42};
  SendItem(0x00, af, sizeof af);
}

void McuModel::StartSearch(uint8_t status, bool up, Micros now) {
  StopSearch(false);
  StopRds();
  m_state.search_status = status;
  SendSearchStatus();
  m_search_up = up;
  m_search_start = m_state.Frequency();
  m_search_end = m_search_start;
  m_search_wrapped = false;
  m_ams_count = 0;
  if (status == kSearchAms) Tune(Band(m_state.band).min, now, true);
  m_timers.Set(kTimerSearch, now + m_opt.search_step);
}

void McuModel::StopSearch(bool report) {
  m_timers.Cancel(kTimerSearch);
  if (m_state.search_status == kSearchNone) return;
  m_state.search_status = kSearchNone;
  if (report) SendSearchStatus();
}

void McuModel::SearchStep(Micros now) {
  const uint8_t status = m_state.search_status;
  const uint16_t here = m_state.Frequency();
  if (status == kSearchAms) {
    if (Receivable(here) && m_ams_count < kPresetCount) m_ams_found[m_ams_count++] = here;
    if (here + Band(m_state.band).step <= Band(m_state.band).max) {
      Tune(StepFreq(here, true), now, true);
      m_timers.Set(kTimerSearch, now + m_opt.search_step);
      return;
    }
    // The whole band is searched: the stations found become the presets.
    for (size_t i = 0; i < m_ams_count; ++i) m_state.presets[m_state.band][i] = m_ams_found[i];
    SendPresets();
    // The tuner is on its last station before the end is reported, so a
    // host reading the frequency on the end reads where the tuner stays.
    uint16_t target = m_ams_count ? m_ams_found[0] : m_search_start;
    Tune(target, now, true);
    StopSearch(true);
    Tune(target, now, false);
    return;
  }

  uint16_t next = StepFreq(here, m_search_up);
  if (next == m_search_end) {
    // Full circle without a stop: back where the search began.
    Tune(m_search_start, now, true);
    StopSearch(true);
    Tune(m_search_start, now, false);
    return;
  }
  if (!m_search_wrapped && (m_search_up ? next < here : next > here)) {
    m_search_wrapped = true;
    const BandInfo& b = Band(m_state.band);
    if ((m_search_start - b.min) % b.step != 0) m_search_end = next;
  }
  Tune(next, now, true);
  const Station* st = FindStation(m_state.band, next);
  bool stop = false;
  if (status == kSeekUp || status == kSeekDown || status == kSearchScan) stop = Receivable(next);
  if (status == kSearchPty)
    stop = Receivable(next) && st->rds && m_opt.rds && st->pty == m_state.pty_search_type;
  if (!stop) {
    m_timers.Set(kTimerSearch, now + m_opt.search_step);
    return;
  }
  if (status == kSearchScan) {  // play the station a while, then go on
    StartRds(now);
    m_timers.Set(kTimerSearch, now + m_opt.scan_dwell);
    return;
  }
  StopSearch(true);
  Tune(next, now, false);
}

// ---------------------------------------------------------------- timed events

void McuModel::Advance(Micros now) {
  // Each event runs at its own due time, so a late call replays them in
  // order and the next ones keep their spacing.
  Micros due = 0;
  // With a quality period of 1 s and a call 3.5 s after Boot, readings run for 1, 2 and 3 s, and
  // the next is set for 4 s.
  for (int id = m_timers.PopDue(now, &due); id >= 0; id = m_timers.PopDue(now, &due))
    OnTimer(static_cast<size_t>(id), due);
  // The timers left m_now at the last due time; this brings it up to the present.
  m_now = now;
  m_state.clock_now = ClockNow(now);
}

void McuModel::OnTimer(size_t id, Micros now) {
  // This is the event's due time, not the time of the call, so a late clock item still carries the
  // time it was due.
  m_now = now;
  const Station* st = FindStation(m_state.band, m_state.Frequency());
  switch (id) {
    case kTimerPowerUp:
      Boot(now);
      break;
    case kTimerClock:
      SendClock();
      // Lands on the next whole second counted from when the clock was set: set at 2.5 s and fired
      // at 4.7 s, it is next due at 5.5 s.
      m_timers.Set(kTimerClock, m_clock_set_at + ((now - m_clock_set_at) / kSecond + 1) * kSecond);
      break;
    case kTimerSearch:
      SearchStep(now);
      break;
    case kTimerRdsPs:
      if (st && st->rds) {
        uint8_t ps[9] = {6};
        memcpy(ps + 1, st->ps, 8);
        memcpy(m_state.ps, st->ps, 8);
        m_state.pty = st->pty;
        m_state.tp = st->tp ? 1 : 0;
        SendItem(0x00, ps, sizeof ps);
        const uint8_t pty[] = {7, st->pty};
        SendItem(0x00, pty, sizeof pty);
        const uint8_t tp[] = {36, static_cast<uint8_t>(st->tp)};
        SendItem(0x00, tp, sizeof tp);
        // Makes StopRds send blanks on leaving. The name is not repeated, as this timer is not set
        // again.
        m_rds_shown = true;
      }
      break;
    case kTimerRdsAf:
      if (st && st->rds) {
        uint8_t af[1 + 4] = {42};
        size_t n = 0;
        // Up to four alternative frequencies, ended early by a zero; the item is only as long as
        // the codes found.
        while (n < 4 && st->af[n]) {
          af[1 + n] = AfCode(st->af[n]);
          ++n;
        }
        SendItem(0x00, af, 1 + n);
      }
      break;
    case kTimerRdsText:
      if (st && st->rds) {
        // Text set from the console goes before the station's own. The texts take turns: a station
        // with two goes 0, 1, 0, 1, as an empty slot leads back to the first.
        const char* text = m_custom_text[0] ? m_custom_text : st->texts[m_text_index];
        if (!text) text = st->texts[m_text_index = 0];
        uint8_t rt[1 + 64] = {8};
        size_t n = strnlen(text, 64);
        memcpy(rt + 1, text, n);
        memcpy(m_state.radio_text, text, n);
        m_state.radio_text[n] = '\0';
        SendItem(0x00, rt, 1 + n);
        m_rds_shown = true;
        m_text_index = (m_text_index + 1) % 3;
        if (!st->texts[m_text_index]) m_text_index = 0;
        m_timers.Set(kTimerRdsText, now + m_opt.rt_period);
      }
      break;
    case kTimerRdsClock:
      if (st && st->rds) {
        // After sending, the wait runs to the next full minute: at second 40 it is 20 s, at second
        // 0 a full 60 s.
        SendRdsClock();
        // The RDS clock comes at the start of every minute.
        m_timers.Set(kTimerRdsClock, now + (60 - ClockNow(now) % 60) * kSecond);
      }
      break;
    case kTimerQuality:
      SendQuality();
      m_timers.Set(kTimerQuality, now + m_opt.quality_period);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- console

void McuModel::InjectKey(uint8_t code) {
  const uint8_t d[] = {3, 0xF0, code};
  m_out.SendMessage(d, sizeof d);
}

void McuModel::SetRadioText(const char* text, Micros now) {
  // Longer text is cut to fit. Empty text brings back the station's own texts, since the timer
  // looks at the first character.
  size_t n = strnlen(text, sizeof m_custom_text - 1);
  memcpy(m_custom_text, text, n);
  m_custom_text[n] = '\0';
  const Station* st = FindStation(m_state.band, m_state.Frequency());
  // Makes the text due at once, so the next Advance sends it. When a condition fails, the text is
  // kept for the next time RDS text is due.
  if (m_state.powered && st && st->rds && m_opt.rds && m_state.search_status == kSearchNone)
    m_timers.Set(kTimerRdsText, now);
}

void McuModel::SetTrafficAnnouncement(bool on) {
  m_state.ta_active = on ? 1 : 0;
  const uint8_t d[] = {16, m_state.ta_active};
  SendItem(0x00, d, sizeof d);
}

void McuModel::SetUsbState(uint8_t state) {
  // Kept in the state so that a later query from the host gets the same answer.
  m_state.usb_state = state;
  const uint8_t d[] = {9, 0xF0, 1, state};
  m_out.SendMessage(d, sizeof d);
}

}  // namespace tavik::sim

// SPDX-License-Identifier: Apache-2.0
// The web panel's JSON: the MCU state, the faults and the line's rates.
#include "web_state.h"

#include <nlohmann/json.hpp>

namespace tavik::sim {

namespace {

using nlohmann::json;

// A text as the unit shows it: each byte is the character of that code
// (U+0000..U+00FF), as the driver reads it, written as UTF-8.
std::string Text(const char* s, size_t max) {
  std::string out;
  // strnlen stops at the first NUL or at max, so a field filled to its last byte, with no
  // terminator, is not read past its end.
  for (size_t i = 0, n = strnlen(s, max); i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      // Codes from 0x80 up take two UTF-8 bytes, the top two bits in the first and the low six in
      // the second: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string Dump(const json& j) {
  // Texts from the line may hold any byte: invalid UTF-8 becomes U+FFFD.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The first condition that fails names the phase, so the order matters: a unit without power reads
// "powered down" whatever the other two flags say.
const char* PanelPhase(const SimObservation& obs) {
  if (!obs.state.powered) return "powered down";
  if (!obs.slave_open) return "waiting for the host";
  if (!obs.booted) return "not started";
  return "running";
}

// Publish compares this text with the last one to decide whether to wake the event streams, so a
// value that differs on each call would send a state event on each pass. outage_ms does so while
// an outage counts down.
std::string PanelStateJson(const SimObservation& obs, const FaultOptions& faults,
                           int64_t outage_ms_left) {
  const McuState& s = obs.state;
  json j;
  j["phase"] = PanelPhase(obs);
  j["powered"] = s.powered;
  j["line"] = {{"open", obs.slave_open}, {"booted", obs.booted}, {"closed", obs.line_closed}};
  j["radio"] = {
      {"band", s.band},
      {"frequency", s.Frequency()},
      {"preset", s.preset_number},
      {"ps", Text(s.ps, 8)},
      {"radio_text", Text(s.radio_text, 64)},
      {"pty", s.pty},
      {"tp", s.tp != 0},
      {"ta", s.ta_switch != 0},
      {"ta_active", s.ta_active != 0},
      {"af", s.af_switch != 0},
      {"stereo", s.stereo != 0},
      {"stereo_switch", s.stereo_switch != 0},
      {"level", s.level},
      {"search", s.search_status},
      {"pty_search", s.pty_search_type},
  };
  j["audio"] = {
      {"volume", s.volume}, {"mute", s.mute != 0},         {"bass", s.bass},
      {"middle", s.middle}, {"treble", s.treble},          {"balance", s.balance},
      {"fader", s.fader},   {"loudness", s.loudness != 0},
  };
  j["display"] = {{"contrast", s.contrast},
                  {"brightness", s.brightness},
                  {"colour", s.colour},
                  {"light_mode", s.light_mode}};
  j["camera"] = s.camera != 0;
  j["clock"] = s.clock_now;
  j["version"] = Text(s.version, kVersionLen);
  j["faults"] = {{"no_ack", faults.no_ack},
                 {"bit_error_rate", faults.bit_error_rate},
                 {"drop_rate", faults.drop_rate},
                 {"late_ack_ms", faults.late_ack_ms},
                 {"bad_checksum_rate", faults.bad_checksum_rate},
                 {"outage_ms", outage_ms_left}};
  const LinkCounters& c = obs.counters;
  // These are running totals, with the resends of both directions added into one figure; LineRates
  // turns the same counters into rates.
  j["counters"] = {{"host_frames", c.host_frames},
                   {"mcu_frames", c.mcu_frames},
                   {"retransmissions", c.host_retransmissions + c.mcu_retransmissions},
                   {"bad_checksums", c.host_bad_checksums},
                   {"unacked", c.mcu_frames_unacked},
                   {"acks_withheld", c.fault_acks_withheld},
                   {"bit_errors", c.fault_bit_errors},
                   {"dropped_bytes", c.fault_dropped_bytes}};
  return Dump(j);
}

// The counters only grow in total, so each bin holds the difference from the previous call. The
// first call stores the starting point and adds no bin. A counter lower than last time would wrap
// the unsigned subtraction.
void LineRates::Sample(const LinkCounters& c, int64_t now_us) {
  const uint64_t to_mcu = c.host_frames;
  const uint64_t from_mcu = c.mcu_frames + c.mcu_retransmissions;
  const uint64_t again = c.host_retransmissions + c.mcu_retransmissions;
  if (m_started && now_us > m_last_us) {
    // Scales by the time really passed, since samples are not exactly a second apart: 50 frames in
    // 1,250,000 us give 50 * 0.8 = 40 per second.
    const double per_second = 1e6 / static_cast<double>(now_us - m_last_us);
    Bin b;
    b.n_to_mcu = to_mcu - m_to_mcu;
    b.n_from_mcu = from_mcu - m_from_mcu;
    b.n_retransmissions = again - m_retransmissions;
    b.to_mcu = static_cast<double>(b.n_to_mcu) * per_second;
    b.from_mcu = static_cast<double>(b.n_from_mcu) * per_second;
    b.retransmissions = static_cast<double>(b.n_retransmissions) * per_second;
    // Once full, m_first is the oldest bin: it is overwritten and the next oldest becomes the
    // first.
    if (m_count == kSeconds) {
      m_bins[m_first] = b;
      m_first = (m_first + 1) % kSeconds;
    } else {
      m_bins[(m_first + m_count++) % kSeconds] = b;
    }
  }
  m_started = true;
  m_last_us = now_us;
  m_to_mcu = to_mcu;
  m_from_mcu = from_mcu;
  m_retransmissions = again;
}

std::string LineRates::Json() const {
  json to = json::array(), from = json::array(), again = json::array();
  uint64_t n_to = 0, n_from = 0, n_again = 0;
  auto round = [](double v) {
    // Rounds to a tenth: 12.36 gives 124.1, cut to 124, so 12.4. Adding 0.5 before the cut is
    // right only for values not below zero.
    return static_cast<double>(static_cast<int64_t>(v * 10 + 0.5)) / 10;
  };
  for (size_t i = 0; i < m_count; ++i) {
    const Bin& b = At(i);
    to.push_back(round(b.to_mcu));
    from.push_back(round(b.from_mcu));
    again.push_back(round(b.retransmissions));
    // Totals add the whole frame counts, not the rounded rates, and cover only the bins still
    // held, so they can fall as old bins go.
    n_to += b.n_to_mcu;
    n_from += b.n_from_mcu;
    n_again += b.n_retransmissions;
  }
  // "seconds" is the capacity of the window; the arrays are shorter until it has filled.
  json j = {{"seconds", kSeconds},
            {"to_mcu", to},
            {"from_mcu", from},
            {"retransmissions", again},
            {"totals", {{"to_mcu", n_to}, {"from_mcu", n_from}, {"retransmissions", n_again}}}};
  return Dump(j);
}

}  // namespace tavik::sim

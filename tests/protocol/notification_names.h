/* SPDX-License-Identifier: Apache-2.0 */
// The 61 notification names as clients register them, written out here
// independently of the library's own table.
#pragma once

#include <string>
#include <vector>

namespace tavik::test {

// Builds full notification names by joining a short name to one of three family suffixes. Radio
// and Sys make a single name for a test that needs one id, while AllNotificationNames gives the
// whole list, whose positions tests compare with the driver's indexes, so order matters as much as
// spelling. Each suffix brings its own leading '-', so callers add no separator.
inline const std::string kRadioFamily = "-{7049499B-0480-44f9-BF71-4AE91FA0443C}";
inline const std::string kPhoneFamily = "-{AE47AD94-3790-40b7-A0D2-AF478F233104}";
inline const std::string kSystemFamily = "-{20E33C37-C776-40ad-9AB0-D80BD031DB13}";

inline std::string Radio(const char* short_name) { return short_name + kRadioFamily; }
inline std::string Sys(const char* short_name) { return short_name + kSystemFamily; }

// In registration order.
inline std::vector<std::string> AllNotificationNames() {
  // The three loops fill fixed index ranges: 19 radio names at 0 to 18, two phone names at 19 and
  // 20, and 40 system names at 21 to 60. Inserting or moving a name shifts the index of those
  // after it.
  std::vector<std::string> names;
  for (const char* n :
       {"UWM_RADIO_AUTOSEARCH_END", "UWM_RADIO_TUNED_OK", "UWM_RADIO_AMS_END", "UWM_RADIO_NEW_FREQ",
        "UWM_RADIO_BAND", "UWM_RADIO_STEREO_UPDATE", "UWM_RADIO_LODX_MOD",
        "UWM_RADIO_PTY_SEARCH_END", "UWM_RADIO_NEW_PS", "UWM_RADIO_NEW_PTY", "UWM_RADIO_TP_UPDATE",
        "UWM_RADIO_TA_UPDATE", "UWM_RADIO_AF_UPDATE", "UWM_RADIO_EON_UPDATE", "UWM_RADIO_RT_UPDATE",
        "UWM_RADIO_PREFREQ_UPDATE", "UWM_RADIO_LOC_SEN", "UWM_RADIO_IC_MSG", "UWM_RADIO_AF_FREQ"})
    names.push_back(n + kRadioFamily);
  for (const char* n : {"UWM_BT_DIAL_START", "UWM_BT_NEW_CALL"}) names.push_back(n + kPhoneFamily);
  // Four of these begin with UMW instead of UWM. The exact text decides the id, so the spelling
  // must stay as it is.
  for (const char* n :
       {"UWM_AUD_SOUND_READY", "UMW_AUD_BASS",        "UWM_AUD_VOL",         "UWM_AUD_MID",
        "UWM_AUD_TREBLE",      "UWM_AUD_BALANCE",     "UWM_AUD_FADER",       "UWM_AUD_LOUD",
        "UWM_AUD_EQ",          "UWM_AUD_MIXVOL",      "UWM_AUD_SUBWOOF",     "UWM_AUD_MIXACT",
        "UWM_AUD_LOUDC",       "UMW_AUD_BASSC",       "UWM_AUD_MIDC",        "UWM_AUD_TREBLEC",
        "UMW_AUD_BASSQ",       "UWM_AUD_MIDQ",        "UWM_AUD_MUTE",        "UWM_VID_CONTRAST",
        "UWM_VID_BRIGHT",      "UWM_VID_COLOR",       "UWM_VID_LIGHTMODE",   "UWM_VID_BACKLIGHT",
        "UWM_KEY_MUTE",        "UMW_KEY_VOL",         "UWM_KEY_MODE",        "UWM_KEY_PUSHENC",
        "UWM_KEY_PLAY",        "UWM_KEY_STOP",        "UWM_KEY_PRE",         "UWM_KEY_NEXT",
        "UWM_SYS_INIT_END",    "UWM_RDS_TIME_UPDATA", "UWM_MCU_TIME_UPDATA", "UWM_PAGE_UPDATA",
        "UWM_SYS_POWER_DOWN",  "UWM_SYS_POWER_UP",    "UWM_SYS_USB",         "UWM_SYS_EEPROM"})
    names.push_back(n + kSystemFamily);
  return names;
}

}  // namespace tavik::test

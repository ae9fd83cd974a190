/* SPDX-License-Identifier: Apache-2.0 */
/*
 * tavik_notifications.h - the names of the driver's notifications.
 *
 * The driver tells its client window (Api_SetHwnd, tavik.h) about every change
 * it learns from the MCU by posting a registered window message. A client
 * registers the same name string to learn the message's id:
 *
 *   uint32_t vol = tavik_register_message(TAVIK_NAME_UWM_AUD_VOL);  // tavik_platform.h
 *   ...
 *   if (m.message == vol) printf("volume %u\n", m.wparam);
 *
 * On Windows the wide form serves RegisterWindowMessageW directly:
 *
 *   UINT vol = RegisterWindowMessageW(TAVIK_WIDE(TAVIK_NAME_UWM_AUD_VOL));
 *
 * Each name is a short name, "-" and a family suffix. The spelling is part of
 * the name: four short names begin with "UMW_" (bass, bass centre, bass Q and
 * the volume key) and three end in "UPDATA"; a name that differs by one letter
 * registers a different message (a difference in the case of ASCII letters
 * alone does not: names are matched without it).
 *
 * A notification says what changed; read the new state through the getters of
 * tavik.h, which already answer with it when the message arrives. wParam is 0
 * except for UWM_AUD_VOL, UWM_SYS_USB and UWM_SYS_EEPROM, which carry one byte
 * value zero-extended; lParam is always 0. The five names marked "never
 * posted" are registered by the driver but never sent by it.
 *
 * Plain C (C99 and later) and C++; every name is a string literal macro.
 */
#ifndef TAVIK_NOTIFICATIONS_H
#define TAVIK_NOTIFICATIONS_H

/* The family suffixes, braces included. */
#define TAVIK_FAMILY_RADIO "{7049499B-0480-44f9-BF71-4AE91FA0443C}" /* radio and RDS */
#define TAVIK_FAMILY_PHONE "{AE47AD94-3790-40b7-A0D2-AF478F233104}" /* telephone */
#define TAVIK_FAMILY_SYSTEM \
  "{20E33C37-C776-40ad-9AB0-D80BD031DB13}" /* audio, video, keys, system */

/* The wide (wchar_t) form of a name: TAVIK_WIDE(TAVIK_NAME_UWM_AUD_VOL). */
#define TAVIK_WIDE(name) L"" name

/* Radio and RDS. Unless stated: wParam 0, lParam 0. */
/* An automatic search (a seek) ended: search status back to 0 from 1 or 2; read
 * the frequency. A search the MCU reports with another status posts nothing. */
#define TAVIK_NAME_UWM_RADIO_AUTOSEARCH_END "UWM_RADIO_AUTOSEARCH_END-" TAVIK_FAMILY_RADIO
/* Never posted. */
#define TAVIK_NAME_UWM_RADIO_TUNED_OK "UWM_RADIO_TUNED_OK-" TAVIK_FAMILY_RADIO
/* The automatic memory store (AMS) ended (search status 3 to 0); read the presets. */
#define TAVIK_NAME_UWM_RADIO_AMS_END "UWM_RADIO_AMS_END-" TAVIK_FAMILY_RADIO
/* New frequency and preset number: Radio_GetCurrentFreq, Radio_GetPresetNum. */
#define TAVIK_NAME_UWM_RADIO_NEW_FREQ "UWM_RADIO_NEW_FREQ-" TAVIK_FAMILY_RADIO
/* New band: Radio_GetCurrentBand. */
#define TAVIK_NAME_UWM_RADIO_BAND "UWM_RADIO_BAND-" TAVIK_FAMILY_RADIO
/* Stereo indicator changed: Radio_GetStereoMsg. */
#define TAVIK_NAME_UWM_RADIO_STEREO_UPDATE "UWM_RADIO_STEREO_UPDATE-" TAVIK_FAMILY_RADIO
/* Local/distance sensitivity changed: Radio_GetSearchLevel. */
#define TAVIK_NAME_UWM_RADIO_LODX_MOD "UWM_RADIO_LODX_MOD-" TAVIK_FAMILY_RADIO
/* A PTY search ended (search status 7 to 0); read the frequency and Rds_GetPTYMsg. */
#define TAVIK_NAME_UWM_RADIO_PTY_SEARCH_END "UWM_RADIO_PTY_SEARCH_END-" TAVIK_FAMILY_RADIO
/* New programme service name (8 characters): Rds_GetPSdata. */
#define TAVIK_NAME_UWM_RADIO_NEW_PS "UWM_RADIO_NEW_PS-" TAVIK_FAMILY_RADIO
/* New programme type: Rds_GetPTYMsg. */
#define TAVIK_NAME_UWM_RADIO_NEW_PTY "UWM_RADIO_NEW_PTY-" TAVIK_FAMILY_RADIO
/* Traffic programme flag changed: Rds_GetTPStatus. */
#define TAVIK_NAME_UWM_RADIO_TP_UPDATE "UWM_RADIO_TP_UPDATE-" TAVIK_FAMILY_RADIO
/* TA switch or traffic announcement flag changed: Rds_GetTAStatus, Rds_GetTAmsg. */
#define TAVIK_NAME_UWM_RADIO_TA_UPDATE "UWM_RADIO_TA_UPDATE-" TAVIK_FAMILY_RADIO
/* AF switch changed: Rds_GetAFStatus. */
#define TAVIK_NAME_UWM_RADIO_AF_UPDATE "UWM_RADIO_AF_UPDATE-" TAVIK_FAMILY_RADIO
/* EON switch changed; no getter reads it (Rds_GetEONStatus reports EON presence). */
#define TAVIK_NAME_UWM_RADIO_EON_UPDATE "UWM_RADIO_EON_UPDATE-" TAVIK_FAMILY_RADIO
/* New radio text: Rds_GetRTStatus. */
#define TAVIK_NAME_UWM_RADIO_RT_UPDATE "UWM_RADIO_RT_UPDATE-" TAVIK_FAMILY_RADIO
/* One preset or all 18 stored: Radio_GetPresetFreq. */
#define TAVIK_NAME_UWM_RADIO_PREFREQ_UPDATE "UWM_RADIO_PREFREQ_UPDATE-" TAVIK_FAMILY_RADIO
/* Signal quality (level, IFC, USN, WAM) stored: API_RadioStationLevel and the others. */
#define TAVIK_NAME_UWM_RADIO_LOC_SEN "UWM_RADIO_LOC_SEN-" TAVIK_FAMILY_RADIO
/* Radio value reported (API_GetRadioValue(0)); API_CallRadioValue also broadcasts it. */
#define TAVIK_NAME_UWM_RADIO_IC_MSG "UWM_RADIO_IC_MSG-" TAVIK_FAMILY_RADIO
/* New alternative-frequency list: API_RadioAFFreq. */
#define TAVIK_NAME_UWM_RADIO_AF_FREQ "UWM_RADIO_AF_FREQ-" TAVIK_FAMILY_RADIO

/* Telephone. */
/* Never posted. */
#define TAVIK_NAME_UWM_BT_DIAL_START "UWM_BT_DIAL_START-" TAVIK_FAMILY_PHONE
/* Never posted. */
#define TAVIK_NAME_UWM_BT_NEW_CALL "UWM_BT_NEW_CALL-" TAVIK_FAMILY_PHONE

/* Audio. Unless stated: wParam 0, lParam 0. */
/* Never posted. */
#define TAVIK_NAME_UWM_AUD_SOUND_READY "UWM_AUD_SOUND_READY-" TAVIK_FAMILY_SYSTEM
/* Bass changed: Aud_GetBass. Spelled "UMW_". */
#define TAVIK_NAME_UMW_AUD_BASS "UMW_AUD_BASS-" TAVIK_FAMILY_SYSTEM
/* Volume changed: wParam the new volume (0..255, as Aud_GetVolume), lParam 0. */
#define TAVIK_NAME_UWM_AUD_VOL "UWM_AUD_VOL-" TAVIK_FAMILY_SYSTEM
/* Middle changed: Aud_GetMid. */
#define TAVIK_NAME_UWM_AUD_MID "UWM_AUD_MID-" TAVIK_FAMILY_SYSTEM
/* Treble changed: Aud_GetTreble. */
#define TAVIK_NAME_UWM_AUD_TREBLE "UWM_AUD_TREBLE-" TAVIK_FAMILY_SYSTEM
/* Balance changed: Aud_GetBalance. */
#define TAVIK_NAME_UWM_AUD_BALANCE "UWM_AUD_BALANCE-" TAVIK_FAMILY_SYSTEM
/* Fader changed: Aud_GetFader. */
#define TAVIK_NAME_UWM_AUD_FADER "UWM_AUD_FADER-" TAVIK_FAMILY_SYSTEM
/* Loudness switch changed: Aud_GetLoud. */
#define TAVIK_NAME_UWM_AUD_LOUD "UWM_AUD_LOUD-" TAVIK_FAMILY_SYSTEM
/* Equaliser preset changed (no getter reads it). */
#define TAVIK_NAME_UWM_AUD_EQ "UWM_AUD_EQ-" TAVIK_FAMILY_SYSTEM
/* Mix volume changed: Aud_GetMixVol (wParam stays 0). */
#define TAVIK_NAME_UWM_AUD_MIXVOL "UWM_AUD_MIXVOL-" TAVIK_FAMILY_SYSTEM
/* Subwoofer level changed (no getter reads it). */
#define TAVIK_NAME_UWM_AUD_SUBWOOF "UWM_AUD_SUBWOOF-" TAVIK_FAMILY_SYSTEM
/* Mix-active flag changed: Aud_GetMixAct. */
#define TAVIK_NAME_UWM_AUD_MIXACT "UWM_AUD_MIXACT-" TAVIK_FAMILY_SYSTEM
/* Loudness centre frequency changed: Aud_GetLoudCFre. */
#define TAVIK_NAME_UWM_AUD_LOUDC "UWM_AUD_LOUDC-" TAVIK_FAMILY_SYSTEM
/* Bass centre frequency changed: Aud_GetBassCFre. Spelled "UMW_". */
#define TAVIK_NAME_UMW_AUD_BASSC "UMW_AUD_BASSC-" TAVIK_FAMILY_SYSTEM
/* Middle centre frequency changed: Aud_GetMiddleCFre. */
#define TAVIK_NAME_UWM_AUD_MIDC "UWM_AUD_MIDC-" TAVIK_FAMILY_SYSTEM
/* Treble centre frequency changed: Aud_GetTrebleCFre. */
#define TAVIK_NAME_UWM_AUD_TREBLEC "UWM_AUD_TREBLEC-" TAVIK_FAMILY_SYSTEM
/* Bass Q changed: Aud_GetBassQ. Spelled "UMW_". */
#define TAVIK_NAME_UMW_AUD_BASSQ "UMW_AUD_BASSQ-" TAVIK_FAMILY_SYSTEM
/* Middle Q changed: Aud_GetMiddleQ. */
#define TAVIK_NAME_UWM_AUD_MIDQ "UWM_AUD_MIDQ-" TAVIK_FAMILY_SYSTEM
/* Mute flag changed: Api_GetMuteState. */
#define TAVIK_NAME_UWM_AUD_MUTE "UWM_AUD_MUTE-" TAVIK_FAMILY_SYSTEM

/* Video. wParam 0, lParam 0. */
/* Contrast changed: Vid_getContrast. */
#define TAVIK_NAME_UWM_VID_CONTRAST "UWM_VID_CONTRAST-" TAVIK_FAMILY_SYSTEM
/* Brightness changed: Vid_GetBright. */
#define TAVIK_NAME_UWM_VID_BRIGHT "UWM_VID_BRIGHT-" TAVIK_FAMILY_SYSTEM
/* Colour changed: Vid_GetColor. */
#define TAVIK_NAME_UWM_VID_COLOR "UWM_VID_COLOR-" TAVIK_FAMILY_SYSTEM
/* Light mode changed: Vid_GetLightMode. */
#define TAVIK_NAME_UWM_VID_LIGHTMODE "UWM_VID_LIGHTMODE-" TAVIK_FAMILY_SYSTEM
/* Never posted. */
#define TAVIK_NAME_UWM_VID_BACKLIGHT "UWM_VID_BACKLIGHT-" TAVIK_FAMILY_SYSTEM

/* Front-panel keys: the key was pressed; nothing is stored. wParam 0, lParam 0. */
/* Mute key. */
#define TAVIK_NAME_UWM_KEY_MUTE "UWM_KEY_MUTE-" TAVIK_FAMILY_SYSTEM
/* Either volume key (the same message for both). Spelled "UMW_". */
#define TAVIK_NAME_UMW_KEY_VOL "UMW_KEY_VOL-" TAVIK_FAMILY_SYSTEM
/* Mode key. */
#define TAVIK_NAME_UWM_KEY_MODE "UWM_KEY_MODE-" TAVIK_FAMILY_SYSTEM
/* Encoder pushed. */
#define TAVIK_NAME_UWM_KEY_PUSHENC "UWM_KEY_PUSHENC-" TAVIK_FAMILY_SYSTEM
/* Play key. */
#define TAVIK_NAME_UWM_KEY_PLAY "UWM_KEY_PLAY-" TAVIK_FAMILY_SYSTEM
/* Stop key. */
#define TAVIK_NAME_UWM_KEY_STOP "UWM_KEY_STOP-" TAVIK_FAMILY_SYSTEM
/* Previous key. */
#define TAVIK_NAME_UWM_KEY_PRE "UWM_KEY_PRE-" TAVIK_FAMILY_SYSTEM
/* Next key. */
#define TAVIK_NAME_UWM_KEY_NEXT "UWM_KEY_NEXT-" TAVIK_FAMILY_SYSTEM

/* System. Unless stated: wParam 0, lParam 0. */
/* The MCU reported the end of its initialisation (each time): Api_GetSysInitState. */
#define TAVIK_NAME_UWM_SYS_INIT_END "UWM_SYS_INIT_END-" TAVIK_FAMILY_SYSTEM
/* RDS clock time stored: Api_GetRDSTime. Spelled "UPDATA". */
#define TAVIK_NAME_UWM_RDS_TIME_UPDATA "UWM_RDS_TIME_UPDATA-" TAVIK_FAMILY_SYSTEM
/* MCU clock time stored: Api_GetCurrentTime. Spelled "UPDATA". */
#define TAVIK_NAME_UWM_MCU_TIME_UPDATA "UWM_MCU_TIME_UPDATA-" TAVIK_FAMILY_SYSTEM
/* Active page (activate mode) changed: Api_GetActivateMode. Spelled "UPDATA". */
#define TAVIK_NAME_UWM_PAGE_UPDATA "UWM_PAGE_UPDATA-" TAVIK_FAMILY_SYSTEM
/* The MCU powers down. */
#define TAVIK_NAME_UWM_SYS_POWER_DOWN "UWM_SYS_POWER_DOWN-" TAVIK_FAMILY_SYSTEM
/* The MCU powered up. */
#define TAVIK_NAME_UWM_SYS_POWER_UP "UWM_SYS_POWER_UP-" TAVIK_FAMILY_SYSTEM
/* USB state reported: wParam the USB state byte, lParam 0. */
#define TAVIK_NAME_UWM_SYS_USB "UWM_SYS_USB-" TAVIK_FAMILY_SYSTEM
/* EEPROM page arrived: wParam the page number (read it with Api_GetEepromData), lParam 0. */
#define TAVIK_NAME_UWM_SYS_EEPROM "UWM_SYS_EEPROM-" TAVIK_FAMILY_SYSTEM

/* How many names there are. */
#define TAVIK_NOTIFICATION_COUNT 61

/* Every short name in the order the driver registers them, for tables:
 *   #define ROW(short_name) { #short_name, TAVIK_NOTIFICATION_NAME(short_name) },
 *   static const struct row rows[] = { TAVIK_NOTIFICATION_LIST(ROW) };
 */
#define TAVIK_NOTIFICATION_NAME(short_name) TAVIK_NAME_##short_name
#define TAVIK_NOTIFICATION_LIST(X) \
  X(UWM_RADIO_AUTOSEARCH_END)      \
  X(UWM_RADIO_TUNED_OK)            \
  X(UWM_RADIO_AMS_END)             \
  X(UWM_RADIO_NEW_FREQ)            \
  X(UWM_RADIO_BAND)                \
  X(UWM_RADIO_STEREO_UPDATE)       \
  X(UWM_RADIO_LODX_MOD)            \
  X(UWM_RADIO_PTY_SEARCH_END)      \
  X(UWM_RADIO_NEW_PS)              \
  X(UWM_RADIO_NEW_PTY)             \
  X(UWM_RADIO_TP_UPDATE)           \
  X(UWM_RADIO_TA_UPDATE)           \
  X(UWM_RADIO_AF_UPDATE)           \
  X(UWM_RADIO_EON_UPDATE)          \
  X(UWM_RADIO_RT_UPDATE)           \
  X(UWM_RADIO_PREFREQ_UPDATE)      \
  X(UWM_RADIO_LOC_SEN)             \
  X(UWM_RADIO_IC_MSG)              \
  X(UWM_RADIO_AF_FREQ)             \
  X(UWM_BT_DIAL_START)             \
  X(UWM_BT_NEW_CALL)               \
  X(UWM_AUD_SOUND_READY)           \
  X(UMW_AUD_BASS)                  \
  X(UWM_AUD_VOL)                   \
  X(UWM_AUD_MID)                   \
  X(UWM_AUD_TREBLE)                \
  X(UWM_AUD_BALANCE)               \
  X(UWM_AUD_FADER)                 \
  X(UWM_AUD_LOUD)                  \
  X(UWM_AUD_EQ)                    \
  X(UWM_AUD_MIXVOL)                \
  X(UWM_AUD_SUBWOOF)               \
  X(UWM_AUD_MIXACT)                \
  X(UWM_AUD_LOUDC)                 \
  X(UMW_AUD_BASSC)                 \
  X(UWM_AUD_MIDC)                  \
  X(UWM_AUD_TREBLEC)               \
  X(UMW_AUD_BASSQ)                 \
  X(UWM_AUD_MIDQ)                  \
  X(UWM_AUD_MUTE)                  \
  X(UWM_VID_CONTRAST)              \
  X(UWM_VID_BRIGHT)                \
  X(UWM_VID_COLOR)                 \
  X(UWM_VID_LIGHTMODE)             \
  X(UWM_VID_BACKLIGHT)             \
  X(UWM_KEY_MUTE)                  \
  X(UMW_KEY_VOL)                   \
  X(UWM_KEY_MODE)                  \
  X(UWM_KEY_PUSHENC)               \
  X(UWM_KEY_PLAY)                  \
  X(UWM_KEY_STOP)                  \
  X(UWM_KEY_PRE)                   \
  X(UWM_KEY_NEXT)                  \
  X(UWM_SYS_INIT_END)              \
  X(UWM_RDS_TIME_UPDATA)           \
  X(UWM_MCU_TIME_UPDATA)           \
  X(UWM_PAGE_UPDATA)               \
  X(UWM_SYS_POWER_DOWN)            \
  X(UWM_SYS_POWER_UP)              \
  X(UWM_SYS_USB)                   \
  X(UWM_SYS_EEPROM)

#endif /* TAVIK_NOTIFICATIONS_H */

/* SPDX-License-Identifier: Apache-2.0 */
/*
 * tavik.h - the driver of the head unit's microcontroller (the MCU).
 *
 * Link with libtavik (and libtavik_platform, see tavik_platform.h). Call
 * TAVIK_init once to start the serial link ("COM1:", 19200 bit/s, 8N1) and
 * TAVIK_uninit to stop it; the user's settings are restored from and saved to
 * "\My Documents\ZEL.ini" on those two calls.
 *
 * Usable from C (C99 and later) and C++. Conventions of every function below:
 *
 * - Setters queue one message (two where stated) to the MCU and return at
 *   once; nothing waits for the MCU. Most values change in the driver only when
 *   the MCU reports them back, which also posts a notification to the client
 *   window (Api_SetHwnd). Before TAVIK_init and after TAVIK_uninit the message
 *   is dropped and the function returns what it would have returned otherwise.
 * - Arguments described as 8-bit are declared 32-bit and used through their
 *   low 8 bits only: uint32_t for unsigned values, int32_t for signed values
 *   (bass, middle, treble, loudness, balance, fader), which are read as the
 *   two's-complement byte (so 0xFF and -1 are the same value).
 * - Status results are int32_t: 1 when the request was accepted, 0 when its
 *   argument was rejected (then nothing is sent or stored). A setter also
 *   returns 0 when its message did not fit in the queue of messages waiting
 *   for the line (511 bytes; a burst of calls faster than the line can carry
 *   them fills it): that message is not sent, and what the setter records in
 *   the driver itself is recorded as usual. A setter that sends two messages
 *   returns 0 when either was refused (the other may still be sent). Waiting
 *   messages are never overwritten to make room and no call waits for room:
 *   a 1 means the message is queued and will be sent. A result marked
 *   "advisory" is such a status too, but only as a hint: 0 says the argument
 *   was rejected, 1 that it was not; do not build on it.
 * - Value results are uint32_t when the value is unsigned (zero-extended from
 *   8 bits where the value is a byte or a flag 0/1) and int32_t when signed
 *   (sign-extended from 8 bits).
 * - Text results point to NUL-terminated UTF-16 text (tavik_char16) in a
 *   buffer that belongs to the function: its address never changes, and its
 *   text stays until the next call of the same function (from any thread).
 * - Window handles are 32-bit; 0xFFFF addresses every client window.
 */
#ifndef TAVIK_H
#define TAVIK_H

#include <stdint.h>

#if defined(_WIN32)
#define TAVIK_API
#else
#define TAVIK_API __attribute__((visibility("default")))
#endif

/* One UTF-16 code unit of the driver's texts. */
#if defined(__cplusplus) && __cplusplus >= 201103L
typedef char16_t tavik_char16;
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L && \
    defined(__has_include)
#if __has_include(<uchar.h>)
#include <uchar.h>
typedef char16_t tavik_char16;
#else
typedef uint16_t tavik_char16;
#endif
#else
typedef uint16_t tavik_char16;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Lifecycle ---------------------------------------------------------- */

/* Loads the settings, then starts the link: 1 when this call started it, 0 when it was already
 * started (a re-initialisation notice is then sent to the MCU) or when it could not be started
 * (its threads could not be created; the link then stays stopped, as before the call). A port
 * that does not open is no failure here: see tavik_link_state() in tavik_platform.h. */
TAVIK_API int32_t TAVIK_init(void);
/* Saves the settings, then stops the link: 1 when this call stopped it, 0 when it was not
 * started. Messages still waiting in the queue are discarded with it, so a setter called just
 * before TAVIK_uninit may never reach the MCU. */
TAVIK_API int32_t TAVIK_uninit(void);

/* ---- System ------------------------------------------------------------- */

/* Sends every later notification to this window; 1. */
TAVIK_API int32_t Api_SetHwnd(uint32_t window);
/* The client window; 0xFFFF (all windows) until Api_SetHwnd is called. */
TAVIK_API uint32_t Api_GetHwnd(void);

/* The MCU's version text as last reported (or loaded from the settings). */
TAVIK_API const tavik_char16* Api_GetMCUversion(void);
/* The driver's version text, "ORBEK_TAVIK_DLL_030". */
TAVIK_API const tavik_char16* Api_GetDLLversion(void);

/* Sets the activate mode (8-bit) at the MCU and records it at once; 1. */
TAVIK_API int32_t Api_SetActivateMode(uint32_t mode);
/* The activate mode (the page shown), 0..255. */
TAVIK_API uint32_t Api_GetActivateMode(void);
/* Tells the MCU the host is ready to sleep; advisory, 1. */
TAVIK_API int32_t Api_SetSleepReady(void);
/* 1 when the MCU's system phase is "initialised", else 0. */
TAVIK_API int32_t Api_GetSysInitState(void);
/* Asks the MCU to reset the system; 1. */
TAVIK_API int32_t Api_Reset(void);
/* Asks the MCU to reset the Bluetooth module; 1. */
TAVIK_API int32_t Api_BtReset(void);

/* Sets the MCU's clock (32-bit); 1. Api_GetCurrentTime follows when the MCU reports it. */
TAVIK_API int32_t Api_SetCurrentTime(uint32_t time);
/* The MCU's clock as last reported (32-bit). */
TAVIK_API uint32_t Api_GetCurrentTime(void);
/* The RDS clock as last reported: seconds since 1970-01-01 00:00, whole minutes (32-bit). */
TAVIK_API uint32_t Api_GetRDSTime(void);

/* Mutes (non-zero low byte) or unmutes the audio; advisory, 1. */
TAVIK_API int32_t Api_SetMuteState(uint32_t state);
/* The mute flag as the MCU last reported it, 0 or 1. */
TAVIK_API uint32_t Api_GetMuteState(void);
/* Sets the Bluetooth mute (low byte); advisory, 1. */
TAVIK_API int32_t Api_SetBTMuteState(uint32_t state);

/* Sends a touch at raw coordinates (a, b), transformed to the screen; advisory: 1 when sent, 0
 * when the point lies within 25 raw units (both coordinates) of the point last sent. */
TAVIK_API int32_t Api_SetTouch(int32_t a, int32_t b);

/* Asks the MCU for EEPROM page (8-bit); it arrives with the notification UWM_SYS_EEPROM; 1. */
TAVIK_API int32_t Api_CallEepromData(uint32_t page);
/* The fixed address of the 32 bytes of page (8-bit) 0..12 as last received; null above 12. */
TAVIK_API const uint8_t* Api_GetEepromData(uint32_t page);
/* Writes 32 bytes from data to EEPROM page (8-bit); the local copy is not changed; advisory:
 * 0 (nothing sent) when data is null, else 1. */
TAVIK_API int32_t Api_SetEepromData(uint32_t page, const uint8_t* data);

/* Asks the MCU for the USB state; it arrives with the notification UWM_SYS_USB; advisory, 1. */
TAVIK_API int32_t Api_GetUsbState(void);

/* Sets the radio soft-mute/high-cut state (8-bit) and records it as a flag; 1. */
TAVIK_API int32_t API_SetRaidoSoftmuteHighcutState(uint32_t state);
/* The radio soft-mute/high-cut flag, 0 or 1. */
TAVIK_API uint32_t API_GetRaidoSoftmuteHighcutState(void);
/* Sets the GPS audio mute time (8-bit); advisory, 1. */
TAVIK_API int32_t API_SetGpsAudioTimeMute(uint32_t time);
/* Sets the GPS audio release time (8-bit); advisory, 1. */
TAVIK_API int32_t API_SetGpsAudioTimeRelease(uint32_t time);

/* Does nothing; advisory, 1. */
TAVIK_API int32_t RegisterFunc(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
/* Does nothing; advisory, 1. */
TAVIK_API int32_t Api_SetOffTime(uint32_t value);
/* Always 0. */
TAVIK_API uint32_t Api_GetOffTime(void);
/* Does nothing; advisory, 1. */
TAVIK_API int32_t Api_SetEncoderMode(uint32_t value);
/* Does nothing; advisory, 1. */
TAVIK_API int32_t Api_SetNavAudioState(uint32_t value);
/* Does nothing; advisory, 1. */
TAVIK_API int32_t Api_SetNavReset(void);

/* ---- Radio and RDS ------------------------------------------------------ */
/* Frequencies: 10 kHz units on bands 0 (6500..7400) and 1 (8750..10800), kHz on band 2
 * (522..1620). Presets are numbered 1..18. */

/* Selects band (8-bit) 0..2 and records it at once; 1, or 0 for a band above 2. */
TAVIK_API int32_t Radio_SetBand(uint32_t band);
/* The band, 0..255. */
TAVIK_API uint32_t Radio_GetCurrentBand(void);
/* Tunes to a frequency of the current band; 1, or 0 when it is outside the band's range. */
TAVIK_API int32_t Radio_SetFreq(uint32_t frequency);
/* The frequency as last reported. */
TAVIK_API uint32_t Radio_GetCurrentFreq(void);
/* Starts an automatic search in one direction for 0, in the other for any other direction
 * (8-bit); 1. */
TAVIK_API int32_t Radio_AutoSearch(uint32_t direction);
/* Steps the tuner once, in one direction for 0, in the other for any other direction (8-bit);
 * 1. */
TAVIK_API int32_t Radio_ManSearch(uint32_t direction);
/* Starts the AMS (automatic memory store); 1. */
TAVIK_API int32_t Radio_AMS(void);
/* Starts a scan; 1. */
TAVIK_API int32_t Radio_SCAN(void);
/* Sets the search sensitivity (sent as its low byte); advisory: 0 for a level above 1 (signed
 * comparison), else 1. */
TAVIK_API int32_t Radio_SetSearchLevel(int32_t level);
/* The local (sensitivity) switch as last reported, 0 or 1. */
TAVIK_API uint32_t Radio_GetSearchLevel(void);
/* Sets the stereo mode (low byte); advisory, 1. */
TAVIK_API int32_t Radio_SetStereoStatus(uint32_t stereo);
/* The stereo switch as last reported, 0 or 1. */
TAVIK_API uint32_t Radio_GetStereoStatus(void);
/* The stereo indicator as last reported, 0..255. */
TAVIK_API uint32_t Radio_GetStereoMsg(void);

/* Recalls preset n (8-bit) 1..18 and records it as the current preset; 1 when sent, 0 for n
 * outside 1..18. */
TAVIK_API int32_t radio_RecallPreset(uint32_t n);
/* Stores the current station as preset n (8-bit) 1..18; 1 when sent, 0 for n outside 1..18. */
TAVIK_API int32_t Radio_StorePreset(uint32_t n);
/* The current preset, 1..18, or 0 for none. */
TAVIK_API uint32_t Radio_GetPresetNum(void);
/* The frequency of preset n (8-bit) 1..18; 0 for n outside 1..18. */
TAVIK_API uint32_t Radio_GetPresetFreq(uint32_t n);

/* The RDS programme service name as last reported. */
TAVIK_API const tavik_char16* Rds_GetPSdata(void);
/* The RDS radio text as last reported. */
TAVIK_API const tavik_char16* Rds_GetRTStatus(void);
/* Selects programme type code (8-bit) and records it at once; 1. */
TAVIK_API int32_t Rds_SetPTYSwitch(uint32_t code);
/* Selects programme type code (8-bit), records it as the search type and starts the PTY
 * search; 1. */
TAVIK_API int32_t Rds_StartPTYSearch(uint32_t code);
/* The programme type code, 0..255. */
TAVIK_API uint32_t Rds_GetPTYMsg(void);
/* The "no PTY" flag as last reported, 0 or 1. */
TAVIK_API uint32_t Rds_GetPTYState(void);
/* Switches traffic announcements on (non-zero low byte) or off and records it; 1. */
TAVIK_API int32_t Rds_SetTASwitch(uint32_t on);
/* The TA switch, 0 or 1. */
TAVIK_API uint32_t Rds_GetTAStatus(void);
/* 1 while a traffic announcement is active, else 0. */
TAVIK_API uint32_t Rds_GetTAmsg(void);
/* 1 when the station is a traffic programme, else 0. */
TAVIK_API uint32_t Rds_GetTPStatus(void);
/* Switches alternative frequencies on (non-zero low byte) or off and records it; 1. */
TAVIK_API int32_t Rds_SetAFMsg(uint32_t on);
/* The AF switch, 0 or 1. */
TAVIK_API uint32_t Rds_GetAFStatus(void);
/* 1 when the station carries EON data, else 0. */
TAVIK_API uint32_t Rds_GetEONStatus(void);
/* The fixed address of the AF list: 20 frequency bytes, then their count (21 bytes). */
TAVIK_API const uint8_t* API_RadioAFFreq(void);

/* Writes radio parameter index (8-bit) with value (8-bit); indexes 23..33 are also recorded
 * at once; advisory, 1. */
TAVIK_API int32_t API_SetRadioValue(uint32_t index, uint32_t value);
/* Radio parameter index (8-bit): for 0..22 the value the MCU last reported for any parameter,
 * for 23..33 the recorded value, above 33 0. */
TAVIK_API uint32_t API_GetRadioValue(uint32_t index);
/* Asks for radio parameter index (8-bit): below 23 the MCU answers with UWM_RADIO_IC_MSG to the
 * client window; from 23 on UWM_RADIO_IC_MSG is broadcast at once; advisory, 1. */
TAVIK_API int32_t API_CallRadioValue(uint32_t index);
/* The station's signal level as last reported, 0..255. */
TAVIK_API uint32_t API_RadioStationLevel(void);
/* The station's IFC reading as last reported, 0..255. */
TAVIK_API uint32_t API_RadioStationIfc(void);
/* The station's USN reading as last reported, 0..255. */
TAVIK_API uint32_t API_RadioStationUsn(void);
/* The station's WAM reading as last reported, 0..255. */
TAVIK_API uint32_t API_RadioStationWam(void);

/* ---- Audio -------------------------------------------------------------- */
/* Setters send the request only: the getters follow when the MCU reports the value back (the
 * mix-active flag and the audio-setting table are recorded at once). */

/* Sets the volume (8-bit) 0..100; 1, or 0 when out of range. */
TAVIK_API int32_t Aud_SetVolume(uint32_t volume);
/* The volume, 0..255. */
TAVIK_API uint32_t Aud_GetVolume(void);
/* Sets the bass (signed 8-bit) -14..14; 1, or 0 when out of range. */
TAVIK_API int32_t Aud_SetBass(int32_t bass);
/* The bass, -128..127. */
TAVIK_API int32_t Aud_GetBass(void);
/* Sets the treble (signed 8-bit) -14..14; 1, or 0 when out of range. */
TAVIK_API int32_t Aud_SetTreble(int32_t treble);
/* The treble, -128..127. */
TAVIK_API int32_t Aud_GetTreble(void);
/* Sets the middle (signed 8-bit) -14..14; 1, or 0 when out of range. */
TAVIK_API int32_t Aud_SetMid(int32_t middle);
/* The middle, -128..127. */
TAVIK_API int32_t Aud_GetMid(void);
/* Sets the balance (signed 8-bit) -7..7, sent with the fader as last reported; 1, or 0 when out
 * of range. */
TAVIK_API int32_t Aud_SetBalance(int32_t balance);
/* The balance, -128..127. */
TAVIK_API int32_t Aud_GetBalance(void);
/* Sets the fader (signed 8-bit) -7..7, sent with the balance as last reported; 1, or 0 when out
 * of range. */
TAVIK_API int32_t Aud_SetFader(int32_t fader);
/* The fader, -128..127. */
TAVIK_API int32_t Aud_GetFader(void);
/* Sets the loudness (signed 8-bit, at most 1; negative values are sent too); 1, or 0 above 1. */
TAVIK_API int32_t Aud_SetLoud(int32_t loudness);
/* The loudness flag, 0 or 1. */
TAVIK_API uint32_t Aud_GetLoud(void);
/* Sets the mix volume (8-bit) 0..100; 1, or 0 when out of range. */
TAVIK_API int32_t Aud_SetMixVol(uint32_t volume);
/* The mix volume, 0..255. */
TAVIK_API uint32_t Aud_GetMixVol(void);
/* Sets the loudness centre frequency code (8-bit) 0..3; 1, or 0 when out of range. */
TAVIK_API int32_t Aud_SetLoudCFre(uint32_t code);
/* The loudness centre frequency code, 0..255. */
TAVIK_API uint32_t Aud_GetLoudCFre(void);
/* Sets the bass centre frequency code (8-bit) 0..3; 1, or 0 when out of range. */
TAVIK_API int32_t Aud_SetBassCFre(uint32_t code);
/* The bass centre frequency code, 0..255. */
TAVIK_API uint32_t Aud_GetBassCFre(void);
/* Sets the middle centre frequency code (8-bit) 0..3; 1, or 0 when out of range. */
TAVIK_API int32_t Aud_SetMiddleCFre(uint32_t code);
/* The middle centre frequency code, 0..255. */
TAVIK_API uint32_t Aud_GetMiddleCFre(void);
/* Sets the treble centre frequency code (8-bit) 0..3; 1, or 0 when out of range. */
TAVIK_API int32_t Aud_SetTrebleCFre(uint32_t code);
/* The treble centre frequency code, 0..255. */
TAVIK_API uint32_t Aud_GetTrebleCFre(void);
/* Sets the bass Q code (8-bit) 0..3; 1, or 0 when out of range. */
TAVIK_API int32_t Aud_SetBassQ(uint32_t code);
/* The bass Q code, 0..255. */
TAVIK_API uint32_t Aud_GetBassQ(void);
/* Sets the middle Q code (8-bit) 0..3; 1, or 0 when out of range. */
TAVIK_API int32_t Aud_SetMiddleQ(uint32_t code);
/* The middle Q code, 0..255. */
TAVIK_API uint32_t Aud_GetMiddleQ(void);
/* Switches the mix channel on or off (sent as the low byte; recorded as 1 when the whole value
 * is non-zero); 1. */
TAVIK_API int32_t Aud_SetMixAct(uint32_t active);
/* The mix-active flag, 0 or 1. */
TAVIK_API uint32_t Aud_GetMixAct(void);
/* Writes entry index (8-bit) of the audio-setting table with value (8-bit) and records entries
 * 0..17 at once; advisory, 1. */
TAVIK_API int32_t Audi_SetSetting(uint32_t index, uint32_t value);
/* Entry index (8-bit) 0..17 of the audio-setting table, 0..255; 0 above 17. */
TAVIK_API uint32_t Audi_GetSetting(uint32_t index);

/* ---- Video, camera and audio channel ------------------------------------ */

/* Sets the display contrast (8-bit) 0..60; advisory: 0 (nothing sent) above 60, else 1. */
TAVIK_API int32_t Vid_SetContrast(uint32_t contrast);
/* The display contrast as last reported, 0..255. */
TAVIK_API uint32_t Vid_getContrast(void);
/* Sets the display brightness (8-bit) 0..60; advisory: 0 (nothing sent) above 60, else 1. */
TAVIK_API int32_t Vid_SetBright(uint32_t brightness);
/* The display brightness as last reported, 0..255. */
TAVIK_API uint32_t Vid_GetBright(void);
/* Sets the display colour (8-bit) 0..60; advisory: 0 (nothing sent) above 60, else 1. */
TAVIK_API int32_t Vid_SetColor(uint32_t colour);
/* The display colour as last reported, 0..255. */
TAVIK_API uint32_t Vid_GetColor(void);
/* Sets the light mode (8-bit) 0..2 (other modes send nothing) and records any mode; 1. */
TAVIK_API int32_t Vid_SetLightMode(uint32_t mode);
/* The light mode, 0..255. */
TAVIK_API uint32_t Vid_GetLightMode(void);
/* Sets contrast and brightness to 30 for mode (8-bit) 0, else to 10, and records the mode; 1. */
TAVIK_API int32_t Vid_SetBackLightMode(uint32_t mode);
/* The backlight mode, 0..255. */
TAVIK_API uint32_t Vid_GetBackLightMode(void);
/* Does nothing; advisory, 1. */
TAVIK_API int32_t Vid_SetBackLight(uint32_t value);
/* Always 0. */
TAVIK_API uint32_t Vid_GetBackLight(void);
/* Runs the touch-screen calibration with the four values; its result. */
TAVIK_API int32_t Vid_SetTouchCalibrate(int32_t a, int32_t b, int32_t c, int32_t d);
/* Switches the rear camera (8-bit state, recorded as given); 1. */
TAVIK_API int32_t API_SetCAMState(uint32_t state);
/* The camera state byte, 0..255. */
TAVIK_API uint32_t API_GetCAMState(void);
/* Selects the audio channel (8-bit); advisory, 1. */
TAVIK_API int32_t API_SetAuidoChannel(uint32_t channel);

#ifdef __cplusplus
}
#endif

#endif /* TAVIK_H */

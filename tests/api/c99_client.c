/* SPDX-License-Identifier: Apache-2.0 */
/* A C99 client of libtavik: the header compiles as C99 with warnings as
 * errors, every export links, and a few calls that need no started link give
 * their documented results. */
#include <stdint.h>
#include <stdio.h>

#include "tavik.h"

/* Collects the addresses of the exports in one table under a common function pointer type, then
   tests a few of them by direct calls. The table's pointers are only counted and compared with
   NULL, never called, since calling through a mismatched type is undefined in C. main passes each
   result to check, which keeps two running totals, and text_is compares the library's UTF-16
   strings with plain literals. The totals decide the exit status. */
typedef void (*any_function)(void);

/* Taking each export's address makes the linker resolve every name. */
static const any_function kExports[] = {
    (any_function)TAVIK_init,
    (any_function)TAVIK_uninit,
    (any_function)Api_SetHwnd,
    (any_function)Api_GetHwnd,
    (any_function)Api_GetMCUversion,
    (any_function)Api_GetDLLversion,
    (any_function)Api_SetActivateMode,
    (any_function)Api_GetActivateMode,
    (any_function)Api_SetSleepReady,
    (any_function)Api_GetSysInitState,
    (any_function)Api_Reset,
    (any_function)Api_BtReset,
    (any_function)Api_SetCurrentTime,
    (any_function)Api_GetCurrentTime,
    (any_function)Api_GetRDSTime,
    (any_function)Api_SetMuteState,
    (any_function)Api_GetMuteState,
    (any_function)Api_SetBTMuteState,
    (any_function)Api_SetTouch,
    (any_function)Api_CallEepromData,
    (any_function)Api_GetEepromData,
    (any_function)Api_SetEepromData,
    (any_function)Api_GetUsbState,
    (any_function)API_SetRaidoSoftmuteHighcutState,
    (any_function)API_GetRaidoSoftmuteHighcutState,
    (any_function)API_SetGpsAudioTimeMute,
    (any_function)API_SetGpsAudioTimeRelease,
    (any_function)RegisterFunc,
    (any_function)Api_SetOffTime,
    (any_function)Api_GetOffTime,
    (any_function)Api_SetEncoderMode,
    (any_function)Api_SetNavAudioState,
    (any_function)Api_SetNavReset,
    (any_function)Radio_SetBand,
    (any_function)Radio_GetCurrentBand,
    (any_function)Radio_SetFreq,
    (any_function)Radio_GetCurrentFreq,
    (any_function)Radio_AutoSearch,
    (any_function)Radio_ManSearch,
    (any_function)Radio_AMS,
    (any_function)Radio_SCAN,
    (any_function)Radio_SetSearchLevel,
    (any_function)Radio_GetSearchLevel,
    (any_function)Radio_SetStereoStatus,
    (any_function)Radio_GetStereoStatus,
    (any_function)Radio_GetStereoMsg,
    (any_function)radio_RecallPreset,
    (any_function)Radio_StorePreset,
    (any_function)Radio_GetPresetNum,
    (any_function)Radio_GetPresetFreq,
    (any_function)Rds_GetPSdata,
    (any_function)Rds_GetRTStatus,
    (any_function)Rds_SetPTYSwitch,
    (any_function)Rds_StartPTYSearch,
    (any_function)Rds_GetPTYMsg,
    (any_function)Rds_GetPTYState,
    (any_function)Rds_SetTASwitch,
    (any_function)Rds_GetTAStatus,
    (any_function)Rds_GetTAmsg,
    (any_function)Rds_GetTPStatus,
    (any_function)Rds_SetAFMsg,
    (any_function)Rds_GetAFStatus,
    (any_function)Rds_GetEONStatus,
    (any_function)API_RadioAFFreq,
    (any_function)API_SetRadioValue,
    (any_function)API_GetRadioValue,
    (any_function)API_CallRadioValue,
    (any_function)API_RadioStationLevel,
    (any_function)API_RadioStationIfc,
    (any_function)API_RadioStationUsn,
    (any_function)API_RadioStationWam,
    (any_function)Aud_SetVolume,
    (any_function)Aud_GetVolume,
    (any_function)Aud_SetBass,
    (any_function)Aud_GetBass,
    (any_function)Aud_SetTreble,
    (any_function)Aud_GetTreble,
    (any_function)Aud_SetMid,
    (any_function)Aud_GetMid,
    (any_function)Aud_SetBalance,
    (any_function)Aud_GetBalance,
    (any_function)Aud_SetFader,
    (any_function)Aud_GetFader,
    (any_function)Aud_SetLoud,
    (any_function)Aud_GetLoud,
    (any_function)Aud_SetMixVol,
    (any_function)Aud_GetMixVol,
    (any_function)Aud_SetLoudCFre,
    (any_function)Aud_GetLoudCFre,
    (any_function)Aud_SetBassCFre,
    (any_function)Aud_GetBassCFre,
    (any_function)Aud_SetMiddleCFre,
    (any_function)Aud_GetMiddleCFre,
    (any_function)Aud_SetTrebleCFre,
    (any_function)Aud_GetTrebleCFre,
    (any_function)Aud_SetBassQ,
    (any_function)Aud_GetBassQ,
    (any_function)Aud_SetMiddleQ,
    (any_function)Aud_GetMiddleQ,
    (any_function)Aud_SetMixAct,
    (any_function)Aud_GetMixAct,
    (any_function)Audi_SetSetting,
    (any_function)Audi_GetSetting,
    (any_function)Vid_SetContrast,
    (any_function)Vid_getContrast,
    (any_function)Vid_SetBright,
    (any_function)Vid_GetBright,
    (any_function)Vid_SetColor,
    (any_function)Vid_GetColor,
    (any_function)Vid_SetLightMode,
    (any_function)Vid_GetLightMode,
    (any_function)Vid_SetBackLightMode,
    (any_function)Vid_GetBackLightMode,
    (any_function)Vid_SetBackLight,
    (any_function)Vid_GetBackLight,
    (any_function)Vid_SetTouchCalibrate,
    (any_function)API_SetCAMState,
    (any_function)API_GetCAMState,
    (any_function)API_SetAuidoChannel,
};

/* Both totals start at zero, change only in check and are read at the end of main. */
static int g_failed = 0;
static int g_passed = 0;

/* A failed check is printed to stderr and counted, but the run goes on, so one run lists all the
   failures. Any non-zero value of ok counts as a pass. */
static void check(int ok, const char* what) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    fprintf(stderr, "failed: %s\n", what);
  }
}

/* 1 when the UTF-16 text equals the ASCII text. */
static int text_is(const tavik_char16* text, const char* ascii) {
  /* Declared outside the loop because the final comparison needs the position where the loop
     stopped. */
  size_t i = 0;
  /* A null text counts as unequal, so a missing string becomes a failed check and not a crash. */
  if (text == NULL) return 0;
  /* The loop never reads past the end of a shorter text: with "AB" against "ABC", the terminator
     at index 2 differs from 'C' and the function returns 0. The cast through unsigned char keeps a
     character above 127 from being sign-extended. */
  for (; ascii[i] != '\0'; ++i)
    if (text[i] != (tavik_char16)(unsigned char)ascii[i]) return 0;
  /* Rejects a text that merely begins with the expected one: "ABC" against "AB" stops at index 2,
     where 'C' is not 0. For an empty literal the loop body never runs and this test alone decides. */
  return text[i] == 0;
}

int main(void) {
  size_t i;
  /* The number of elements, taken from the initializer list, so it follows the table when an entry
     is added or removed. */
  size_t count = sizeof kExports / sizeof kExports[0];
  int all_present = 1;
  const tavik_char16* version;
  /* One EEPROM page of 32 zero bytes, passed as the data of the accepted write below. */
  uint8_t page[32] = {0};

  for (i = 0; i < count; ++i)
    if (kExports[i] == NULL) all_present = 0;
  /* Guards the table itself: a dropped entry would still link, but the count would no longer be
     119. An export added to the table needs this number changed too. */
  check(count == 119, "119 exports");
  check(all_present, "every export has an address");

  /* No TAVIK_init: these use the stores' initial values only. */
  check(Api_GetHwnd() == 0xFFFFu, "Api_GetHwnd is the broadcast handle");
  /* The pointer is kept so that a second call can be compared with it by address, not by text. A
     caller can therefore hold on to the pointer across calls. */
  version = Api_GetDLLversion();
  check(text_is(version, "ORBEK_TAVIK_DLL_030"), "Api_GetDLLversion text");
  check(version == Api_GetDLLversion(), "Api_GetDLLversion keeps its address");
  check(text_is(Rds_GetPSdata(), ""), "Rds_GetPSdata empty");
  check(Aud_GetVolume() == 15u, "Aud_GetVolume initial 15");
  /* The value lies just above the highest volume, 100, so this checks the upper edge of the range. */
  check(Aud_SetVolume(101) == 0, "Aud_SetVolume 101 rejected");
  /* The setter accepts -14, yet the getter on the next line must still return 0: without a started
     link an accepted bass value is not written to the store. */
  check(Aud_SetBass(-14) == 1, "Aud_SetBass -14 accepted");
  check(Aud_GetBass() == 0, "Aud_GetBass initial 0");
  check(Aud_SetMixVol(101) == 0, "Aud_SetMixVol 101 rejected");
  check(Radio_GetPresetFreq(1) == 8750u, "Radio_GetPresetFreq 1");
  /* Page 13 is out of range and gives a null pointer, so callers have to test the result before
     reading through it. */
  check(Api_GetEepromData(13) == NULL, "Api_GetEepromData 13 is null");
  /* Page 3 begins three pages of 32 after page 0, that is at offset 96, so a caller may step from
     one page to the next by pointer arithmetic. */
  check(Api_GetEepromData(3) == Api_GetEepromData(0) + 96, "EEPROM pages are contiguous");
  /* A null data pointer is refused with 0. The next line repeats the call for the same page with a
     real buffer, so only the pointer can explain the different result. */
  check(Api_SetEepromData(0, NULL) == 0, "Api_SetEepromData without data");
  check(Api_SetEepromData(0, page) == 1, "Api_SetEepromData with data");
  check(API_RadioAFFreq() != NULL, "API_RadioAFFreq");
  check(Vid_getContrast() == 30u, "Vid_getContrast initial 30");

  printf("%d passed, %d failed\n", g_passed, g_failed);
  /* Any failed check makes the exit status 1, which lets a test runner detect the failure without
     reading the printed totals. */
  return g_failed == 0 ? 0 : 1;
}

// SPDX-License-Identifier: Apache-2.0
// The table of client calls: system, radio and RDS, audio, video and camera.
#include "client_calls.h"

#include "tavik.h"

namespace tavik::test {
namespace {

// A text result is only taken: its buffer belongs to the library and may be
// rewritten by the next call from any thread.
void Take(const void* p) { asm volatile("" : : "r"(p) : "memory"); }
// Numbers need no memory clobber, since no buffer stands behind them. Naming v as an input of the
// empty asm is enough to make the compiler produce the value instead of discarding it as unused.
void Take(uint32_t v) { asm volatile("" : : "r"(v)); }

// The same 32 bytes are sent whichever page number n selects, matching the page size that the
// state tests check. Client threads share the array without a lock, which holds only as long as
// nothing writes to it.
const uint8_t kPage[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// A named function rather than a lambda in the table, because VolumeSetter must hand out the very
// address the table holds. The remainder keeps the volume within 0 to 100: n = 100 gives 100 and n
// = 101 starts again at 0. That stays below the values from 128 up which the fault test streams as
// its own reports.
void SetVolume(uint32_t n) { Take(Aud_SetVolume(n % 101)); }

// Lambdas without captures convert to plain function pointers, so entries can keep no state and
// must derive every argument from n. The signed settings cast before subtracting: n % 29 - 14 runs
// from -14 at n = 0 to 14 at n = 28. Frequencies run from 8750 to 8750 + 99 * 20 = 10730. Two
// getters also go past the table ends seen in the state tests: n % 20 reaches audio settings 18
// and 19, and n % 40 reaches radio values 34 to 39.
const ClientCall kCalls[] = {
    // system
    [](uint32_t) { Take(Api_GetHwnd()); },
    [](uint32_t) { Take(Api_GetMCUversion()); },
    [](uint32_t) { Take(Api_GetDLLversion()); },
    [](uint32_t n) { Take(Api_SetActivateMode(n % 4)); },
    [](uint32_t) { Take(Api_GetActivateMode()); },
    [](uint32_t) { Take(static_cast<uint32_t>(Api_GetSysInitState())); },
    [](uint32_t n) { Take(Api_SetCurrentTime(1700000000u + n)); },
    [](uint32_t) { Take(Api_GetCurrentTime()); },
    [](uint32_t) { Take(Api_GetRDSTime()); },
    [](uint32_t n) { Take(Api_SetMuteState(n & 1)); },
    [](uint32_t) { Take(Api_GetMuteState()); },
    [](uint32_t n) { Take(Api_SetBTMuteState(n & 1)); },
    [](uint32_t n) { Take(Api_SetTouch(static_cast<int32_t>(n * 37 % 4000), 100)); },
    [](uint32_t n) { Take(Api_CallEepromData(n % 13)); },
    [](uint32_t n) { Take(Api_GetEepromData(n % 13)); },
    [](uint32_t n) { Take(Api_SetEepromData(n % 13, kPage)); },
    [](uint32_t) { Take(Api_GetUsbState()); },
    [](uint32_t n) { Take(API_SetRaidoSoftmuteHighcutState(n & 1)); },
    [](uint32_t) { Take(API_GetRaidoSoftmuteHighcutState()); },
    [](uint32_t n) { Take(API_SetGpsAudioTimeMute(n % 10)); },
    [](uint32_t n) { Take(API_SetGpsAudioTimeRelease(n % 10)); },
    [](uint32_t) { Take(Api_GetOffTime()); },
    // radio and RDS (band 1 stays selected, so every frequency below is valid)
    [](uint32_t) { Take(Radio_SetBand(1)); },
    [](uint32_t) { Take(Radio_GetCurrentBand()); },
    [](uint32_t n) { Take(Radio_SetFreq(8750 + n % 100 * 20)); },
    [](uint32_t) { Take(Radio_GetCurrentFreq()); },
    [](uint32_t n) { Take(Radio_ManSearch(n & 1)); },
    [](uint32_t n) { Take(Radio_SetSearchLevel(static_cast<int32_t>(n & 1))); },
    [](uint32_t) { Take(Radio_GetSearchLevel()); },
    [](uint32_t n) { Take(Radio_SetStereoStatus(n & 1)); },
    [](uint32_t) { Take(Radio_GetStereoStatus()); },
    [](uint32_t) { Take(Radio_GetStereoMsg()); },
    [](uint32_t n) { Take(radio_RecallPreset(1 + n % 18)); },
    [](uint32_t n) { Take(Radio_StorePreset(1 + n % 18)); },
    [](uint32_t) { Take(Radio_GetPresetNum()); },
    [](uint32_t n) { Take(Radio_GetPresetFreq(1 + n % 18)); },
    [](uint32_t) { Take(Rds_GetPSdata()); },
    [](uint32_t) { Take(Rds_GetRTStatus()); },
    [](uint32_t n) { Take(Rds_SetPTYSwitch(n % 32)); },
    [](uint32_t) { Take(Rds_GetPTYMsg()); },
    [](uint32_t) { Take(Rds_GetPTYState()); },
    [](uint32_t n) { Take(Rds_SetTASwitch(n & 1)); },
    [](uint32_t) { Take(Rds_GetTAStatus()); },
    [](uint32_t) { Take(Rds_GetTAmsg()); },
    [](uint32_t) { Take(Rds_GetTPStatus()); },
    [](uint32_t n) { Take(Rds_SetAFMsg(n & 1)); },
    [](uint32_t) { Take(Rds_GetAFStatus()); },
    [](uint32_t) { Take(Rds_GetEONStatus()); },
    [](uint32_t) { Take(API_RadioAFFreq()); },
    [](uint32_t n) { Take(API_SetRadioValue(n % 34, n % 16)); },
    [](uint32_t n) { Take(API_GetRadioValue(n % 40)); },
    [](uint32_t n) { Take(API_CallRadioValue(n % 34)); },
    [](uint32_t) { Take(API_RadioStationLevel()); },
    [](uint32_t) { Take(API_RadioStationIfc()); },
    [](uint32_t) { Take(API_RadioStationUsn()); },
    [](uint32_t) { Take(API_RadioStationWam()); },
    // audio
    SetVolume,
    [](uint32_t) { Take(Aud_GetVolume()); },
    [](uint32_t n) { Take(Aud_SetBass(static_cast<int32_t>(n % 29) - 14)); },
    [](uint32_t) { Take(static_cast<uint32_t>(Aud_GetBass())); },
    [](uint32_t n) { Take(Aud_SetTreble(static_cast<int32_t>(n % 29) - 14)); },
    [](uint32_t) { Take(static_cast<uint32_t>(Aud_GetTreble())); },
    [](uint32_t n) { Take(Aud_SetMid(static_cast<int32_t>(n % 29) - 14)); },
    [](uint32_t) { Take(static_cast<uint32_t>(Aud_GetMid())); },
    [](uint32_t n) { Take(Aud_SetBalance(static_cast<int32_t>(n % 15) - 7)); },
    [](uint32_t) { Take(static_cast<uint32_t>(Aud_GetBalance())); },
    [](uint32_t n) { Take(Aud_SetFader(static_cast<int32_t>(n % 15) - 7)); },
    [](uint32_t) { Take(static_cast<uint32_t>(Aud_GetFader())); },
    [](uint32_t n) { Take(Aud_SetLoud(static_cast<int32_t>(n & 1))); },
    [](uint32_t) { Take(Aud_GetLoud()); },
    [](uint32_t n) { Take(Aud_SetMixVol(n % 101)); },
    [](uint32_t) { Take(Aud_GetMixVol()); },
    [](uint32_t n) { Take(Aud_SetLoudCFre(n % 4)); },
    [](uint32_t) { Take(Aud_GetLoudCFre()); },
    [](uint32_t n) { Take(Aud_SetBassCFre(n % 4)); },
    [](uint32_t) { Take(Aud_GetBassCFre()); },
    [](uint32_t n) { Take(Aud_SetMiddleCFre(n % 4)); },
    [](uint32_t) { Take(Aud_GetMiddleCFre()); },
    [](uint32_t n) { Take(Aud_SetTrebleCFre(n % 4)); },
    [](uint32_t) { Take(Aud_GetTrebleCFre()); },
    [](uint32_t n) { Take(Aud_SetBassQ(n % 4)); },
    [](uint32_t) { Take(Aud_GetBassQ()); },
    [](uint32_t n) { Take(Aud_SetMiddleQ(n % 4)); },
    [](uint32_t) { Take(Aud_GetMiddleQ()); },
    [](uint32_t n) { Take(Aud_SetMixAct(n & 1)); },
    [](uint32_t) { Take(Aud_GetMixAct()); },
    [](uint32_t n) { Take(Audi_SetSetting(n % 18, n % 10)); },
    [](uint32_t n) { Take(Audi_GetSetting(n % 20)); },
    // video, camera and audio channel
    [](uint32_t n) { Take(Vid_SetContrast(n % 61)); },
    [](uint32_t) { Take(Vid_getContrast()); },
    [](uint32_t n) { Take(Vid_SetBright(n % 61)); },
    [](uint32_t) { Take(Vid_GetBright()); },
    [](uint32_t n) { Take(Vid_SetColor(n % 61)); },
    [](uint32_t) { Take(Vid_GetColor()); },
    [](uint32_t n) { Take(Vid_SetLightMode(n % 3)); },
    [](uint32_t) { Take(Vid_GetLightMode()); },
    [](uint32_t n) { Take(Vid_SetBackLightMode(n & 1)); },
    [](uint32_t) { Take(Vid_GetBackLightMode()); },
    [](uint32_t n) { Take(Vid_SetBackLight(n)); },
    [](uint32_t) { Take(Vid_GetBackLight()); },
    [](uint32_t n) { Take(API_SetCAMState(n & 1)); },
    [](uint32_t) { Take(API_GetCAMState()); },
    [](uint32_t n) { Take(API_SetAuidoChannel(n % 4)); },
};

}  // namespace

// The array has static storage, so the pointer stays valid for the whole run and callers must not
// free it. No end marker closes the table, so an index has to be reduced by ClientCallCount first.
const ClientCall* ClientCalls() { return kCalls; }
// Works on the array itself; on the pointer from ClientCalls the same expression would not give
// the count. Clients step through the table by 13, so the count must not be a multiple of 13. With
// today's 103 entries every one is reached, n = 8 giving 104 % 103 = 1. With 104 entries,
// CallingClient would reach only 8 of them, at 0, 13 and so on up to 91.
size_t ClientCallCount() { return sizeof kCalls / sizeof kCalls[0]; }
// CallingClient compares this pointer with each entry to leave volume out. If the table wrapped
// SetVolume in a lambda, the comparison would no longer match and volume calls would go out
// despite skip_volume.
ClientCall VolumeSetter() { return SetVolume; }

}  // namespace tavik::test

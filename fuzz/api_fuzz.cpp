// SPDX-License-Identifier: Apache-2.0
// Fuzz target: an arbitrary sequence of export calls with arbitrary
// arguments, interleaved with inbound frames and sender ticks. The sender is
// registered but has no port, so queued messages are framed and given up
// like on a dead line; getters and text exports must always give sane
// results.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bus/bus_receiver.h"
#include "bus/bus_sender.h"
#include "bus_test_access.h"
#include "protocol/dispatch.h"
#include "state/system_state.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace {

// Cursor over the fuzz input that turns raw bytes into operations and arguments. It does not own
// the bytes, so data must stay valid while it is used. All readers go through Byte, which keeps at
// from passing size, so the main loop can use at < size as its end test.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  // Past the end this yields 0 without advancing, so an operation cut off by the end of the input
  // still gets complete, repeatable arguments instead of reading out of bounds.
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // Builds a 32-bit argument from two to five input bytes: a kind byte, a low byte, then up to
  // three more as the kind's bits ask. Bytes 01 34 12 give 0x1234, bytes 00 34 give 0x34, and an
  // exhausted input gives 0.
  uint32_t Word() {
    // Small values are the interesting ones; the first byte picks the width.
    const uint8_t kind = Byte();
    uint32_t v = Byte();
    // Widening to uint32_t before the shift keeps the arithmetic unsigned. With the plain
    // promotion to int, a top byte of 0x80 or more shifted by 24 would run into the sign bit.
    if (kind & 1) v |= uint32_t{Byte()} << 8;
    // Independent of bit 0: with kind 2 the upper half is filled while bits 8 to 15 stay zero,
    // which gives values that are large but have a gap.
    if (kind & 2) v |= uint32_t{Byte()} << 16 | uint32_t{Byte()} << 24;
    // Applied last, so it negates whatever width was built. Bytes 04 05 give 0xFFFFFFFB, which an
    // entry casting to int32_t passes on as -5; the unsigned subtraction wraps and cannot
    // overflow.
    if (kind & 4) v = 0u - v;  // negative values as two's complement
    return v;
  }
  // Supplies the data argument of Api_SetEepromData, which reads 32 bytes. An odd selector byte
  // gives null, to exercise the rejected case; an even one gives a filled page. An exhausted input
  // selects the page and fills it with zeros.
  const uint8_t* Bytes32() {
    if (Byte() & 1) return nullptr;
    // Static so that the pointer outlives this call. There is one buffer for all callers, so a
    // second call overwrites what the first returned; its size must match the 32 bytes the export
    // reads.
    static uint8_t page[32];
    for (uint8_t& b : page) b = Byte();
    return page;
  }
};

// Enforces the promise that a text export returns a terminated text and never null. It traps
// rather than returning an error, so the fuzzer records the input as a crash whatever the build's
// assert setting.
void CheckText(const tavik_char16* text) {
  if (text == nullptr) __builtin_trap();
  size_t n = 0;
  while (text[n] != 0) ++n;  // ASan catches a missing terminator
  // The count leaves out the terminator, so 128 units pass and 129 trap. The limit has to stay at
  // or above the longest text the exports may return.
  if (n > 128) __builtin_trap();
}

// Reads through a returned table so that a bad pointer or a table that is too short shows up under
// the sanitizer. Null is accepted because Api_GetEepromData returns it for pages above 12.
void Touch(const uint8_t* bytes) {
  if (bytes == nullptr) return;
  // Volatile keeps the compiler from dropping the loop, since the sum is never used. Its wrapping
  // at 256 does not matter.
  volatile uint8_t sum = 0;
  // 21 covers the 20 frequency bytes and their count, and also lies within the 32 bytes of an
  // EEPROM page, so one bound serves both callers.
  for (int i = 0; i < 21; ++i) sum = sum + bytes[i];  // the AF list is the shorter table
}

using Call = void (*)(Input&);
// Export calls selected by operation byte; op 2, for example, checks the text of
// Api_GetMCUversion. The lambdas capture nothing, which lets them convert to plain function
// pointers. Position matters: inserting, removing or reordering entries changes what saved inputs
// do. TAVIK_init and TAVIK_uninit are not in the table, as the harness connects the objects
// itself.
const Call kCalls[] = {
    [](Input& in) { (void)Api_SetHwnd(in.Word()); },          // Api_SetHwnd
    [](Input&) { (void)Api_GetHwnd(); },                      // Api_GetHwnd
    [](Input&) { CheckText(Api_GetMCUversion()); },           // Api_GetMCUversion
    [](Input&) { CheckText(Api_GetDLLversion()); },           // Api_GetDLLversion
    [](Input& in) { (void)Api_SetActivateMode(in.Word()); },  // Api_SetActivateMode
    [](Input&) { (void)Api_GetActivateMode(); },              // Api_GetActivateMode
    [](Input&) { (void)Api_SetSleepReady(); },                // Api_SetSleepReady
    [](Input&) { (void)Api_GetSysInitState(); },              // Api_GetSysInitState
    [](Input&) { (void)Api_Reset(); },                        // Api_Reset
    [](Input&) { (void)Api_BtReset(); },                      // Api_BtReset
    [](Input& in) { (void)Api_SetCurrentTime(in.Word()); },   // Api_SetCurrentTime
    [](Input&) { (void)Api_GetCurrentTime(); },               // Api_GetCurrentTime
    [](Input&) { (void)Api_GetRDSTime(); },                   // Api_GetRDSTime
    [](Input& in) { (void)Api_SetMuteState(in.Word()); },     // Api_SetMuteState
    [](Input&) { (void)Api_GetMuteState(); },                 // Api_GetMuteState
    [](Input& in) { (void)Api_SetBTMuteState(in.Word()); },   // Api_SetBTMuteState
    [](Input& in) {
      (void)Api_SetTouch(static_cast<int32_t>(in.Word()), static_cast<int32_t>(in.Word()));
    },                                                                    // Api_SetTouch
    [](Input& in) { (void)Api_CallEepromData(in.Word()); },               // Api_CallEepromData
    [](Input& in) { Touch(Api_GetEepromData(in.Word())); },               // Api_GetEepromData
    [](Input& in) { (void)Api_SetEepromData(in.Word(), in.Bytes32()); },  // Api_SetEepromData
    [](Input&) { (void)Api_GetUsbState(); },                              // Api_GetUsbState
    [](Input& in) {
      (void)API_SetRaidoSoftmuteHighcutState(in.Word());
    },                                                         // API_SetRaidoSoftmuteHighcutState
    [](Input&) { (void)API_GetRaidoSoftmuteHighcutState(); },  // API_GetRaidoSoftmuteHighcutState
    [](Input& in) { (void)API_SetGpsAudioTimeMute(in.Word()); },     // API_SetGpsAudioTimeMute
    [](Input& in) { (void)API_SetGpsAudioTimeRelease(in.Word()); },  // API_SetGpsAudioTimeRelease
    [](Input& in) {
      (void)RegisterFunc(in.Word(), in.Word(), in.Word(), in.Word());
    },                                                         // RegisterFunc
    [](Input& in) { (void)Api_SetOffTime(in.Word()); },        // Api_SetOffTime
    [](Input&) { (void)Api_GetOffTime(); },                    // Api_GetOffTime
    [](Input& in) { (void)Api_SetEncoderMode(in.Word()); },    // Api_SetEncoderMode
    [](Input& in) { (void)Api_SetNavAudioState(in.Word()); },  // Api_SetNavAudioState
    [](Input&) { (void)Api_SetNavReset(); },                   // Api_SetNavReset
    [](Input& in) { (void)Radio_SetBand(in.Word()); },         // Radio_SetBand
    [](Input&) { (void)Radio_GetCurrentBand(); },              // Radio_GetCurrentBand
    [](Input& in) { (void)Radio_SetFreq(in.Word()); },         // Radio_SetFreq
    [](Input&) { (void)Radio_GetCurrentFreq(); },              // Radio_GetCurrentFreq
    [](Input& in) { (void)Radio_AutoSearch(in.Word()); },      // Radio_AutoSearch
    [](Input& in) { (void)Radio_ManSearch(in.Word()); },       // Radio_ManSearch
    [](Input&) { (void)Radio_AMS(); },                         // Radio_AMS
    [](Input&) { (void)Radio_SCAN(); },                        // Radio_SCAN
    [](Input& in) {
      (void)Radio_SetSearchLevel(static_cast<int32_t>(in.Word()));
    },                                                                      // Radio_SetSearchLevel
    [](Input&) { (void)Radio_GetSearchLevel(); },                           // Radio_GetSearchLevel
    [](Input& in) { (void)Radio_SetStereoStatus(in.Word()); },              // Radio_SetStereoStatus
    [](Input&) { (void)Radio_GetStereoStatus(); },                          // Radio_GetStereoStatus
    [](Input&) { (void)Radio_GetStereoMsg(); },                             // Radio_GetStereoMsg
    [](Input& in) { (void)radio_RecallPreset(in.Word()); },                 // radio_RecallPreset
    [](Input& in) { (void)Radio_StorePreset(in.Word()); },                  // Radio_StorePreset
    [](Input&) { (void)Radio_GetPresetNum(); },                             // Radio_GetPresetNum
    [](Input& in) { (void)Radio_GetPresetFreq(in.Word()); },                // Radio_GetPresetFreq
    [](Input&) { CheckText(Rds_GetPSdata()); },                             // Rds_GetPSdata
    [](Input&) { CheckText(Rds_GetRTStatus()); },                           // Rds_GetRTStatus
    [](Input& in) { (void)Rds_SetPTYSwitch(in.Word()); },                   // Rds_SetPTYSwitch
    [](Input& in) { (void)Rds_StartPTYSearch(in.Word()); },                 // Rds_StartPTYSearch
    [](Input&) { (void)Rds_GetPTYMsg(); },                                  // Rds_GetPTYMsg
    [](Input&) { (void)Rds_GetPTYState(); },                                // Rds_GetPTYState
    [](Input& in) { (void)Rds_SetTASwitch(in.Word()); },                    // Rds_SetTASwitch
    [](Input&) { (void)Rds_GetTAStatus(); },                                // Rds_GetTAStatus
    [](Input&) { (void)Rds_GetTAmsg(); },                                   // Rds_GetTAmsg
    [](Input&) { (void)Rds_GetTPStatus(); },                                // Rds_GetTPStatus
    [](Input& in) { (void)Rds_SetAFMsg(in.Word()); },                       // Rds_SetAFMsg
    [](Input&) { (void)Rds_GetAFStatus(); },                                // Rds_GetAFStatus
    [](Input&) { (void)Rds_GetEONStatus(); },                               // Rds_GetEONStatus
    [](Input&) { Touch(API_RadioAFFreq()); },                               // API_RadioAFFreq
    [](Input& in) { (void)API_SetRadioValue(in.Word(), in.Word()); },       // API_SetRadioValue
    [](Input& in) { (void)API_GetRadioValue(in.Word()); },                  // API_GetRadioValue
    [](Input& in) { (void)API_CallRadioValue(in.Word()); },                 // API_CallRadioValue
    [](Input&) { (void)API_RadioStationLevel(); },                          // API_RadioStationLevel
    [](Input&) { (void)API_RadioStationIfc(); },                            // API_RadioStationIfc
    [](Input&) { (void)API_RadioStationUsn(); },                            // API_RadioStationUsn
    [](Input&) { (void)API_RadioStationWam(); },                            // API_RadioStationWam
    [](Input& in) { (void)Aud_SetVolume(in.Word()); },                      // Aud_SetVolume
    [](Input&) { (void)Aud_GetVolume(); },                                  // Aud_GetVolume
    [](Input& in) { (void)Aud_SetBass(static_cast<int32_t>(in.Word())); },  // Aud_SetBass
    [](Input&) { (void)Aud_GetBass(); },                                    // Aud_GetBass
    [](Input& in) { (void)Aud_SetTreble(static_cast<int32_t>(in.Word())); },   // Aud_SetTreble
    [](Input&) { (void)Aud_GetTreble(); },                                     // Aud_GetTreble
    [](Input& in) { (void)Aud_SetMid(static_cast<int32_t>(in.Word())); },      // Aud_SetMid
    [](Input&) { (void)Aud_GetMid(); },                                        // Aud_GetMid
    [](Input& in) { (void)Aud_SetBalance(static_cast<int32_t>(in.Word())); },  // Aud_SetBalance
    [](Input&) { (void)Aud_GetBalance(); },                                    // Aud_GetBalance
    [](Input& in) { (void)Aud_SetFader(static_cast<int32_t>(in.Word())); },    // Aud_SetFader
    [](Input&) { (void)Aud_GetFader(); },                                      // Aud_GetFader
    [](Input& in) { (void)Aud_SetLoud(static_cast<int32_t>(in.Word())); },     // Aud_SetLoud
    [](Input&) { (void)Aud_GetLoud(); },                                       // Aud_GetLoud
    [](Input& in) { (void)Aud_SetMixVol(in.Word()); },                         // Aud_SetMixVol
    [](Input&) { (void)Aud_GetMixVol(); },                                     // Aud_GetMixVol
    [](Input& in) { (void)Aud_SetLoudCFre(in.Word()); },                       // Aud_SetLoudCFre
    [](Input&) { (void)Aud_GetLoudCFre(); },                                   // Aud_GetLoudCFre
    [](Input& in) { (void)Aud_SetBassCFre(in.Word()); },                       // Aud_SetBassCFre
    [](Input&) { (void)Aud_GetBassCFre(); },                                   // Aud_GetBassCFre
    [](Input& in) { (void)Aud_SetMiddleCFre(in.Word()); },                     // Aud_SetMiddleCFre
    [](Input&) { (void)Aud_GetMiddleCFre(); },                                 // Aud_GetMiddleCFre
    [](Input& in) { (void)Aud_SetTrebleCFre(in.Word()); },                     // Aud_SetTrebleCFre
    [](Input&) { (void)Aud_GetTrebleCFre(); },                                 // Aud_GetTrebleCFre
    [](Input& in) { (void)Aud_SetBassQ(in.Word()); },                          // Aud_SetBassQ
    [](Input&) { (void)Aud_GetBassQ(); },                                      // Aud_GetBassQ
    [](Input& in) { (void)Aud_SetMiddleQ(in.Word()); },                        // Aud_SetMiddleQ
    [](Input&) { (void)Aud_GetMiddleQ(); },                                    // Aud_GetMiddleQ
    [](Input& in) { (void)Aud_SetMixAct(in.Word()); },                         // Aud_SetMixAct
    [](Input&) { (void)Aud_GetMixAct(); },                                     // Aud_GetMixAct
    [](Input& in) { (void)Audi_SetSetting(in.Word(), in.Word()); },            // Audi_SetSetting
    [](Input& in) { (void)Audi_GetSetting(in.Word()); },                       // Audi_GetSetting
    [](Input& in) { (void)Vid_SetContrast(in.Word()); },                       // Vid_SetContrast
    [](Input&) { (void)Vid_getContrast(); },                                   // Vid_getContrast
    [](Input& in) { (void)Vid_SetBright(in.Word()); },                         // Vid_SetBright
    [](Input&) { (void)Vid_GetBright(); },                                     // Vid_GetBright
    [](Input& in) { (void)Vid_SetColor(in.Word()); },                          // Vid_SetColor
    [](Input&) { (void)Vid_GetColor(); },                                      // Vid_GetColor
    [](Input& in) { (void)Vid_SetLightMode(in.Word()); },                      // Vid_SetLightMode
    [](Input&) { (void)Vid_GetLightMode(); },                                  // Vid_GetLightMode
    [](Input& in) { (void)Vid_SetBackLightMode(in.Word()); },  // Vid_SetBackLightMode
    [](Input&) { (void)Vid_GetBackLightMode(); },              // Vid_GetBackLightMode
    [](Input& in) { (void)Vid_SetBackLight(in.Word()); },      // Vid_SetBackLight
    [](Input&) { (void)Vid_GetBackLight(); },                  // Vid_GetBackLight
    [](Input& in) {
      (void)Vid_SetTouchCalibrate(static_cast<int32_t>(in.Word()), static_cast<int32_t>(in.Word()),
                                  static_cast<int32_t>(in.Word()), static_cast<int32_t>(in.Word()));
    },                                                        // Vid_SetTouchCalibrate
    [](Input& in) { (void)API_SetCAMState(in.Word()); },      // API_SetCAMState
    [](Input&) { (void)API_GetCAMState(); },                  // API_GetCAMState
    [](Input& in) { (void)API_SetAuidoChannel(in.Word()); },  // API_SetAuidoChannel
};
// Taken from the array, so a new entry is picked up without another edit. It must not exceed 240,
// the number of operation bytes given to calls, or the last entries could not be reached.
constexpr size_t kCallCount = sizeof(kCalls) / sizeof(kCalls[0]);

// Connects a sender, a receiver, the process-wide state and a client window, so that export calls
// and inbound frames act on the same driver state without TAVIK_init.
struct Harness {
  Harness() {
    receiver.SetSenderLink(&sender);
    // Frames go to the process-wide stores, so a frame fed in the middle of an input can change
    // what later getters return.
    receiver.SetFrameSink(tavik::DispatchToProcessStores, nullptr);
    sender.InitInstance();
    // Gives the exports a sender to queue on; the driver's setters drop their messages when the
    // link has not been started.
    tavik::SystemState::Instance().SetSender(&sender);
    window = tavik_window_create();
    // Gives notifications a window that the end of each run can empty. An input may point them
    // elsewhere through the Api_SetHwnd entry.
    tavik::SystemState::Instance().SetClientWindow(window);
  }
  // Declared before the receiver, which holds a pointer to it: members are destroyed in reverse
  // order, so the sender outlives its user.
  tavik::rmtBusSender sender;
  tavik::rmtBusReceiver receiver;
  uint32_t window = 0;
};

}  // namespace

// Runs the input as a small program. Each operation byte selects an export call (0x00 to 0xEF), an
// inbound chunk (0xF0 to 0xF7) or a run of sender ticks (0xF8 to 0xFF), and the bytes after it are
// that operation's arguments. Each round consumes at least the operation byte, so the loop ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and kept for the life of the process. Nothing here resets the stores
  // or the sender's queue, so state carries over from one input to the next.
  static Harness h;
  Input in{data, size};
  while (in.at < in.size) {
    const uint8_t op = in.Byte();
    if (op < 0xF0) {
      // The modulo maps all 240 values onto the table, so no operation byte is wasted. Changing
      // the number of entries also changes which call the higher values select.
      kCalls[op % kCallCount](in);
    } else if (op < 0xF8) {
      uint8_t frame[64];
      // The length is 1 to 64, never 0 and never beyond the buffer: a length byte of 0x3F gives
      // 64, and 0x40 wraps to 1.
      const size_t n = 1 + in.Byte() % sizeof(frame);
      // If the input ends early the rest of the chunk is zeros, so the receiver still gets n
      // initialised bytes.
      for (size_t i = 0; i < n; ++i) frame[i] = in.Byte();
      h.receiver.AcceptBytes(frame, static_cast<uint32_t>(n));
    } else {
      // The low three bits set the run length in steps of 16: 0xF8 gives 1 tick, 0xF9 gives 17 and
      // 0xFF gives 113. Long runs let one byte carry the sender through many ticks of waiting.
      for (int i = 0; i < 1 + (op & 7) * 16; ++i) tavik::BusTestAccess::Tick(h.sender);
    }
  }
  tavik_msg m;
  // Empties the window so that notifications do not pile up in it across inputs. The timeout of 0
  // keeps the loop from waiting once the queue is empty, and the messages themselves are not
  // checked.
  while (tavik_window_get_message(h.window, &m, 0) == 1) {
  }
  // libFuzzer expects 0 for an input that was run normally; failures are reported by trapping or
  // by a sanitizer, not through this value.
  return 0;
}

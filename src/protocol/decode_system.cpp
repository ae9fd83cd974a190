// SPDX-License-Identifier: Apache-2.0
// Decoding of the MCU's system-side reports: the system item update (audio
// value codes, clocks, display, page) and the system state snapshot.
#include "protocol/inbound.h"
#include "protocol/notifications.h"
#include "state/system_state.h"
#include "state/video_settings.h"

namespace tavik {

namespace {

// The last field, the four bytes of McuTime at 37, ends at index 40, so this size covers the
// snapshot's reads.
constexpr int kSystemSnapshotSize = 41;
constexpr int kMcuVersionLength = 18;
constexpr uint32_t kMjdOf1970 = 40587;

enum class Kind : uint8_t { kNumber, kByte, kFlag };

// Audio value codes of system item 3: slot, how the byte is stored, and the
// notification (volume alone carries its value).
struct ValueCode {
  SystemSlot slot;
  Kind kind;
  const uint32_t* notification;
};

// The code on the wire is the index here, so the order is part of the protocol: code 0 is Volume,
// 8 is MixActive, 14 is MiddleQ. Inserting or moving a row would redirect the codes after it.
const ValueCode kValueCodes[] = {
    {Volume, Kind::kNumber, &UWM_AUD_VOL},
    {MixVolume, Kind::kNumber, &UWM_AUD_MIXVOL},
    {Balance, Kind::kByte, &UWM_AUD_BALANCE},
    {Fader, Kind::kByte, &UWM_AUD_FADER},
    {Bass, Kind::kByte, &UMW_AUD_BASS},
    {Middle, Kind::kByte, &UWM_AUD_MID},
    {Treble, Kind::kByte, &UWM_AUD_TREBLE},
    {Subwoofer, Kind::kNumber, &UWM_AUD_SUBWOOF},
    {MixActive, Kind::kFlag, &UWM_AUD_MIXACT},
    {LoudnessCentre, Kind::kNumber, &UWM_AUD_LOUDC},
    {BassCentre, Kind::kNumber, &UMW_AUD_BASSC},
    {MiddleCentre, Kind::kNumber, &UWM_AUD_MIDC},
    {TrebleCentre, Kind::kNumber, &UWM_AUD_TREBLEC},
    {BassQ, Kind::kNumber, &UMW_AUD_BASSQ},
    {MiddleQ, Kind::kNumber, &UWM_AUD_MIDQ},
};

// Picks the setter by kind; a flag is reduced to 0 or 1, so a byte of 5 is stored as 1.
void Store(SystemState& system, SystemSlot slot, Kind kind, uint8_t value) {
  switch (kind) {
    case Kind::kNumber:
      system.SetValue(value, slot);
      break;
    case Kind::kByte:
      system.SetByte(value, slot);
      break;
    case Kind::kFlag:
      system.SetFlag(value != 0 ? 1 : 0, slot);
      break;
  }
}

// The caller must have checked that k + 3 is inside the payload. Each byte is widened before its
// shift, as a top byte of 0x80 or more would otherwise run into int's sign bit.
uint32_t BigEndian32(const Payload& p, int k) {
  return (uint32_t{p[k]} << 24) | (uint32_t{p[k + 1]} << 16) | (uint32_t{p[k + 2]} << 8) | p[k + 3];
}

// Seconds since 1970-01-01 00:00 of an RDS clock time (MJD, hour, minute),
// whole minutes, in 32-bit arithmetic that wraps as the MCU's does.
uint32_t RdsClockSeconds(uint32_t mjd, uint32_t hour, uint32_t minute) {
  // Day 40588 at 01:02 gives ((1 * 24 + 1) * 60 + 2) * 60 = 90120. A day before 40587 wraps to a
  // large value.
  return (((mjd - kMjdOf1970) * 24u + hour) * 60u + minute) * 60u;
}

// Indexed by the code of system item 5, in the same order as the first four video slots.
const uint32_t* const kDisplayNotifications[] = {&UWM_VID_CONTRAST, &UWM_VID_BRIGHT, &UWM_VID_COLOR,
                                                 &UWM_VID_LIGHTMODE};

}  // namespace

// The first byte selects the item. Each case checks its own length first, then stores, then posts,
// so a short frame leaves the state as it was and sends nothing.
void DecodeSystemItem(const uint8_t* frame, const Stores& stores) {
  const Payload p(frame);
  if (!p.Has(1)) return;
  SystemState& system = stores.system;
  switch (p[0]) {
    case 0:
      if (!p.Has(2)) return;
      system.SetFlag(p.Flag(1), Mute);
      PostNotification(UWM_AUD_MUTE, 0, 0);
      return;
    case 1:
      if (!p.Has(2)) return;
      system.SetFlag(p.Flag(1), Loudness);
      PostNotification(UWM_AUD_LOUD, 0, 0);
      return;
    case 2:
      if (!p.Has(2)) return;
      system.SetValue(p[1], EqPreset);
      PostNotification(UWM_AUD_EQ, 0, 0);
      return;
    case 3: {
      if (!p.Has(3)) return;
      const uint8_t code = p[1];
      // The limit follows the table's size; codes from 15 up are dropped without a notification.
      if (code >= sizeof(kValueCodes) / sizeof(kValueCodes[0])) return;
      const ValueCode& v = kValueCodes[code];
      Store(system, v.slot, v.kind, p[2]);
      // Receivers of the other codes get 0 and have to read the value from the store.
      PostNotification(*v.notification, v.slot == Volume ? p[2] : 0, 0);
      return;
    }
    case 4:
      if (!p.Has(5)) return;
      system.SetValue(BigEndian32(p, 1), McuTime);
      PostNotification(UWM_MCU_TIME_UPDATA, 0, 0);
      return;
    case 5: {
      if (!p.Has(3)) return;
      const uint8_t code = p[1];
      // The code serves both as the video slot and as the index into kDisplayNotifications, so
      // this bound guards the cast and the lookup.
      if (code > 3) return;
      stores.video.SetValue(
          p[2], static_cast<VideoSlot>(code));  // Contrast, Brightness, Colour, LightMode
      PostNotification(*kDisplayNotifications[code], 0, 0);
      return;
    }
    case 6:
      if (!p.Has(2)) return;
      system.SetByte(p[1], ActivateMode);
      PostNotification(UWM_PAGE_UPDATA, 0, 0);
      return;
    case 7: {
      if (!p.Has(6)) return;
      // The day number is 24 bits, high byte first: 0x00 0x9E 0x8B is 40587, which at hour 0,
      // minute 0 stores 0.
      const uint32_t mjd = (uint32_t{p[3]} << 16) | (uint32_t{p[4]} << 8) | p[5];
      system.SetValue(RdsClockSeconds(mjd, p[1], p[2]), RdsTime);
      PostNotification(UWM_RDS_TIME_UPDATA, 0, 0);
      return;
    }
    default:
      return;  // 8 to 255 are not items
  }
}

// Writes the stores without posting. Slots it does not carry, such as Mute, RdsTime and LightMode,
// keep what the item updates last gave them.
void DecodeSystemSnapshot(const uint8_t* frame, const Stores& stores) {
  const Payload p(frame);
  if (!p.Has(kSystemSnapshotSize)) return;
  SystemState& system = stores.system;
  VideoSettings& video = stores.video;
  system.SetText(BytesToText(p.At(0), kMcuVersionLength), McuVersion);
  system.SetFlag(p.Flag(27), Loudness);
  system.SetValue(p[26], EqPreset);
  system.SetValue(p[18], Volume);
  system.SetValue(p[29], MixVolume);
  system.SetByte(p[19], Balance);
  system.SetByte(p[20], Fader);
  system.SetByte(p[23], Bass);
  system.SetByte(p[24], Middle);
  system.SetByte(p[25], Treble);
  system.SetValue(p[28], Subwoofer);
  video.SetValue(p[30], Contrast);
  video.SetValue(p[31], Brightness);
  video.SetValue(p[32], Colour);
  system.SetFlag(p.Flag(36), CameraState);
  // High byte first, as in system item 4, so both paths store the same number for the same four
  // bytes.
  system.SetValue(BigEndian32(p, 37), McuTime);
  // Only bit 3 of this byte is used: 0x08 stores 1, 0xF7 stores 0.
  system.SetFlag((p[35] >> 3) & 1, SoftmuteHighcut);
}

}  // namespace tavik

// SPDX-License-Identifier: Apache-2.0
// Words for every message of the catalogue in both directions.
#include "wire/describe.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tavik::wire {

namespace {

// Appends formatted text to a fixed buffer, cutting at its end.
class Text {
 public:
  // The terminator makes Str() valid before anything is added. With n of 0 nothing is written,
  // here or in Add.
  Text(char* out, size_t n) : m_out(out), m_n(n) {
    if (n) out[0] = '\0';
  }
  void Add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // Written as a sum because m_n - 1 would wrap for an empty buffer. The extra 1 is the
    // terminator's place.
    if (m_len + 1 >= m_n) return;
    va_list ap;
    va_start(ap, fmt);
    int w = vsnprintf(m_out + m_len, m_n - m_len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the text would have had uncut. With a capacity of 8 and 5
    // characters held, adding 4 stores 2; w is still 4, 9 is not below 8, so m_len becomes 7 and
    // later calls return at once.
    if (w > 0) m_len = m_len + static_cast<size_t>(w) < m_n ? m_len + w : m_n - 1;
  }
  void Bytes(const uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) Add(i ? " %02X" : "%02X", b[i]);
  }
  // Quoted characters; bytes outside printable ASCII as \xNN.
  void Quoted(const uint8_t* b, size_t n) {
    Add("\"");
    for (size_t i = 0; i < n; ++i) {
      // The quote and the backslash are escaped too, so a quote inside the text cannot look like
      // its end.
      if (b[i] >= 0x20 && b[i] < 0x7F && b[i] != '"' && b[i] != '\\')
        Add("%c", b[i]);
      else
        Add("\\x%02X", b[i]);
    }
    Add("\"");
  }
  const char* Str() const { return m_out; }

 private:
  char* m_out;
  size_t m_n;
  size_t m_len = 0;
};

// The index is the key code on the wire; KeyName and KeyCode both depend on this order.
const char* const kKeyNames[] = {"mute", "vol-up", "vol-down", "mode", "push-encoder",
                                 "key5", "play",   "stop",     "prev", "next"};

// Indexed by the sub byte of setting group 80, command 1. "sub 4" and "sub 5" only hold their
// places: HostSetting excludes both.
const char* const kAudioSubs[] = {"volume",
                                  "bass",
                                  "treble",
                                  "middle",
                                  "sub 4",
                                  "sub 5",
                                  "loudness",
                                  "mix",
                                  "mix volume",
                                  "loudness centre frequency",
                                  "bass centre frequency",
                                  "middle centre frequency",
                                  "treble centre frequency",
                                  "bass Q",
                                  "middle Q",
                                  "mute",
                                  "Bluetooth mute"};
// Runs parallel to kAudioSubs; true shows the byte as two's complement, so FB reads -5 for bass
// but 251 for volume.
const bool kAudioSigned[] = {false, true,  true,  true,  false, false, false, false, false,
                             false, false, false, false, false, false, false, false};

// Codes of system item 3, numbered differently from kAudioSubs: bass is 4 here and 1 there.
const char* const kValueCodes[] = {"volume",
                                   "mix volume",
                                   "balance",
                                   "fader",
                                   "bass",
                                   "middle",
                                   "treble",
                                   "subwoofer",
                                   "mix",
                                   "loudness centre frequency",
                                   "bass centre frequency",
                                   "middle centre frequency",
                                   "treble centre frequency",
                                   "bass Q",
                                   "middle Q"};
// Runs parallel to kValueCodes; entries 2 to 6, balance to treble, are signed.
const bool kValueSigned[] = {false, false, true,  true,  true,  true,  true, false,
                             false, false, false, false, false, false, false};

// SystemItem uses all four names. HostSetting uses the first three, because its light mode is
// coded in the sub byte instead.
const char* const kDisplay[] = {"contrast", "brightness", "colour", "light mode"};

const char* const kRadioFlags[] = {
    // items 9 to 16
    "manual mode", "no PTY",     "stereo switch", "TA switch",
    "AF switch",   "EON switch", "REG switch",    "TA active"};

// High byte first, as in the radio item updates: 27 10 gives 10000.
int Word(const uint8_t* p) { return p[0] << 8 | p[1]; }
// Low byte first, as in the radio snapshot: 10 27 gives 10000.
int WordLe(const uint8_t* p) { return p[0] | p[1] << 8; }

// A command without a match in its group falls through to the last line, so the prefix is always
// followed by a description.
void HostCommand(Text& t, uint8_t group, uint8_t c) {
  t.Add("command: ");
  if (group == 0x00) {
    if (c <= 1) return t.Add("automatic search %s", c ? "up" : "down");
    if (c == 3) return t.Add("AMS");
    if (c == 4) return t.Add("scan");
    // Codes 5 to 22 recall presets 1 to 18, and 23 to 40 store presets 1 to 18.
    if (c >= 5 && c <= 22) return t.Add("recall preset %d", c - 4);
    if (c >= 23 && c <= 40) return t.Add("store preset %d", c - 22);
    if (c == 42) return t.Add("start PTY search");
    if (c == 50 || c == 51) return t.Add("manual step %s", c == 51 ? "up" : "down");
  } else if (group == 0xF0) {
    if (c == 0x20) return t.Add("reset");
    if (c == 0x21) return t.Add("host started again");
    if (c == 0x26) return t.Add("Bluetooth reset");
  }
  t.Add("group %02X command %02X (not understood)", group, c);
}

// Takes the whole message with its kind byte at m[0], so the fields start at m[1] and a dump of
// the bytes includes the kind.
void HostSetting(Text& t, const uint8_t* m, size_t len) {
  t.Add("setting: ");
  if (len == 7 && m[1] == 0x80 && m[2] == 6) {
    // Low byte first, unlike the MCU's clock in SystemItem. The top byte is widened to unsigned
    // because 80 or more shifted by 24 does not fit an int.
    unsigned v = m[3] | m[4] << 8 | m[5] << 16 | static_cast<unsigned>(m[6]) << 24;
    return t.Add("clock %u", v);
  }
  if (len != 5) {
    t.Add("(not understood) ");
    return t.Bytes(m, len);
  }
  const uint8_t g = m[1], c = m[2], sub = m[3], v = m[4];
  const int sv = static_cast<int8_t>(v);
  if (g == 0x80) {
    if (c == 0 && sub <= 2) return t.Add("%s %d", kDisplay[sub], v);
    // The mode is in the sub byte: 3, 4 and 5 give 0, 1 and 2, and v is not shown.
    if (c == 0 && sub <= 5) return t.Add("light mode %d", sub - 3);
    // The range test must come before the table is indexed.
    if (c == 1 && sub < sizeof kAudioSubs / sizeof kAudioSubs[0] && sub != 4 && sub != 5)
      return t.Add("%s %d", kAudioSubs[sub], kAudioSigned[sub] ? sv : v);
    // Both bytes are values here: sub is the balance and v the fader, each signed.
    if (c == 2) return t.Add("balance %d fader %d", static_cast<int8_t>(sub), sv);
    if (c == 3 && sub == 2) return t.Add("camera %d", v);
    if (c == 3 && sub == 5) return t.Add("soft-mute/high-cut %d", v);
    if (c == 3 && sub == 6) return t.Add("GPS audio mute time %d", v);
    if (c == 3 && sub == 7) return t.Add("GPS audio release time %d", v);
    if (c == 7) return t.Add("audio-setting table entry %d = %d", sub, v);
    // Must stand before the general line below, which would describe the query as setting
    // parameter 30.
    if (c == 8 && sub == 30) return t.Add("query radio parameter %d", v);
    if (c == 8) return t.Add("radio parameter %d = %d", sub, v);
    if (c == 9 && sub == 1) return t.Add("query USB state");
  } else if (g == 0xF0) {
    if (c == 0 && sub == 1) return t.Add("ready to sleep");
    if (c == 1) return t.Add("activate mode %d", sub);
    if (c == 5) return t.Add("audio channel %d", sub);
  } else if (g == 0x00) {
    if (c == 0) return t.Add("PTY %d", sub);
    if (c == 1) return t.Add("AF switch %d", sub);
    if (c == 2) return t.Add("TA switch %d", sub);
    if (c == 5) return t.Add("band %d", sub);
    if (c == 6) return t.Add("frequency %d", sub << 8 | v);
    if (c == 7) return t.Add("search level %d", sub);
    if (c == 8) return t.Add("stereo %d", sub);
  }
  t.Add("(not understood) ");
  t.Bytes(m, len);
}

// p points at the item number and n counts it, so n >= 2 means one value byte. An item too short
// for its kind falls through to the end and is shown as bytes.
void SystemItem(Text& t, const uint8_t* p, size_t n) {
  if (n < 1) return t.Add("empty");
  const uint8_t item = p[0];
  if (item == 0 && n >= 2) return t.Add("mute %d", p[1]);
  if (item == 1 && n >= 2) return t.Add("loudness %d", p[1]);
  if (item == 2 && n >= 2) return t.Add("equaliser preset %d", p[1]);
  if (item == 3 && n >= 3) {
    if (p[1] < sizeof kValueCodes / sizeof kValueCodes[0])
      return t.Add("%s %d", kValueCodes[p[1]],
                   kValueSigned[p[1]] ? static_cast<int8_t>(p[2]) : p[2]);
    return t.Add("value code %d = %d (ignored by the host)", p[1], p[2]);
  }
  if (item == 4 && n >= 5) {
    // High byte first: 00 01 00 00 gives 65536.
    unsigned v = static_cast<unsigned>(p[1]) << 24 | p[2] << 16 | p[3] << 8 | p[4];
    return t.Add("MCU clock %u", v);
  }
  if (item == 5 && n >= 3) {
    if (p[1] <= 3) return t.Add("%s %d", kDisplay[p[1]], p[2]);
    return t.Add("display code %d = %d (ignored by the host)", p[1], p[2]);
  }
  if (item == 6 && n >= 2) return t.Add("page %d", p[1]);
  // The day number has three bytes, high first: 00 EA 60 gives 60000.
  if (item == 7 && n >= 6)
    return t.Add("RDS clock %02d:%02d MJD %d", p[1], p[2], p[3] << 16 | p[4] << 8 | p[5]);
  t.Add("system item %d ", item);
  t.Bytes(p + 1, n - 1);
}

// Like SystemItem, p starts at the item number, and an item that is unknown or too short ends as
// bytes.
void RadioItem(Text& t, const uint8_t* p, size_t n) {
  if (n < 1) return t.Add("empty");
  const uint8_t item = p[0];
  // The preset byte comes before the frequency word.
  if (item == 0 && n >= 4) return t.Add("frequency %d preset %d", Word(p + 2), p[1]);
  if (item == 1 && n >= 2) return t.Add("search status %d", p[1]);
  if (item == 2 && n >= 2) return t.Add("band %d", p[1]);
  if (item == 3 && n >= 2) return t.Add("stereo indicator %d", p[1]);
  // 37 is the item number plus 18 words of two bytes.
  if (item == 4 && n >= 37) {
    t.Add("presets");
    for (size_t i = 0; i < 18; ++i) t.Add(" %d", Word(p + 1 + 2 * i));
    return;
  }
  if (item == 5 && n >= 2) return t.Add("local %d", p[1]);
  if (item == 6 && n >= 9) {
    t.Add("PS ");
    return t.Quoted(p + 1, 8);
  }
  if (item == 7 && n >= 2) return t.Add("PTY %d", p[1]);
  // Has no minimum length: an item number alone gives an empty quoted text.
  if (item == 8) {
    t.Add("radio text ");
    return t.Quoted(p + 1, n - 1);
  }
  if (item >= 9 && item <= 16 && n >= 2) return t.Add("%s %d", kRadioFlags[item - 9], p[1]);
  // Items 17 to 34 are presets 1 to 18.
  if (item >= 17 && item <= 34 && n >= 3)
    return t.Add("preset %d frequency %d", item - 16, Word(p + 1));
  if (item == 35 && n >= 2) return t.Add("PTY search type %d", p[1]);
  if (item == 36 && n >= 2) return t.Add("TP %d", p[1]);
  if (item == 37 && n >= 2) return t.Add("EON present %d", p[1]);
  if (item == 38 && n >= 2) return t.Add("TA flicker %d", p[1]);
  if (item == 39 && n >= 2) return t.Add("AF flicker %d", p[1]);
  if (item == 40 && n >= 5)
    return t.Add("signal level %d IFC %d USN %d WAM %d", p[1], p[2], p[3], p[4]);
  if (item == 41 && n >= 2) return t.Add("radio value %d", p[1]);
  if (item == 42) {
    t.Add("AF list (%u)", static_cast<unsigned>(n - 1));
    // Each byte counts steps of 10 above 8750, so 5 prints 8800.
    for (size_t i = 1; i < n; ++i) t.Add(" %d", 8750 + p[i] * 10);
    return;
  }
  t.Add("radio item %d ", item);
  t.Bytes(p + 1, n - 1);
}

}  // namespace

// Null for codes from 10 up, so callers must test the result before printing it with %s.
const char* KeyName(uint8_t code) {
  return code < sizeof kKeyNames / sizeof kKeyNames[0] ? kKeyNames[code] : nullptr;
}

// Inverse of KeyName: "mode" gives 3. The match is exact and case-sensitive, and name must not be
// null.
int KeyCode(const char* name) {
  for (size_t i = 0; i < sizeof kKeyNames / sizeof kKeyNames[0]; ++i)
    if (strcmp(name, kKeyNames[i]) == 0) return static_cast<int>(i);
  return -1;
}

const char* DescribeHostMessage(const uint8_t* m, size_t len, char* out, size_t n) {
  Text t(out, n);
  if (len == 0) {
    t.Add("empty message");
    return t.Str();
  }
  // Lengths are matched exactly: a known kind with another length is dumped as bytes at the end,
  // except 85, whose lengths HostSetting checks itself.
  if (m[0] == 0x82 && len == 3) {
    HostCommand(t, m[1], m[2]);
  } else if (m[0] == 0x83 && len == 3) {
    t.Add("touch: y %d x %d", m[1], m[2]);
  } else if (m[0] == 0x84 && len == 3 && m[1] == 0x01) {
    t.Add("eeprom: read page %d", m[2]);
  } else if (m[0] == 0x84 && len == 35 && m[1] == 0x00) {
    // 35 is the kind, the direction byte and the page number plus 32 data bytes.
    t.Add("eeprom: write page %d: ", m[2]);
    t.Bytes(m + 3, 32);
  } else if (m[0] == 0x85) {
    HostSetting(t, m, len);
  } else {
    t.Add("host message (not understood) ");
    t.Bytes(m, len);
  }
  return t.Str();
}

const char* DescribeMcuMessage(const uint8_t* m, size_t len, char* out, size_t n) {
  Text t(out, n);
  // The two messages that carry nothing but their id are taken without a
  // group byte too.
  if (len == 1 && (m[0] == 1 || m[0] == 6)) {
    t.Add(m[0] == 1 ? "end of initialisation" : "initialisation step");
    return t.Str();
  }
  if (len < 2) {
    t.Add("short message ");
    t.Bytes(m, len);
    return t.Str();
  }
  // The first two bytes are the id and the group. From here on, p and pn cover only the payload,
  // and the cases test pn before they index p.
  const uint8_t id = m[0], group = m[1];
  const uint8_t* p = m + 2;
  const size_t pn = len - 2;
  switch (id) {
    case 0:
      // The last byte read is p[40], hence 41; further bytes are ignored, and a shorter snapshot
      // is reported by its size.
      if (group == 0xF0 && pn >= 41) {
        t.Add("system snapshot: version ");
        t.Quoted(p, 18);
        // Bytes 21, 22, 33 and 34 are not shown. Soft-mute is bit 3 of p[35], so 08 prints 1, and
        // the clock is high byte first.
        t.Add(
            " volume %d balance %d fader %d bass %d middle %d treble %d eq %d loudness %d"
            " subwoofer %d mix volume %d contrast %d brightness %d colour %d"
            " soft-mute %d camera %d clock %u",
            p[18], static_cast<int8_t>(p[19]), static_cast<int8_t>(p[20]),
            static_cast<int8_t>(p[23]), static_cast<int8_t>(p[24]), static_cast<int8_t>(p[25]),
            p[26], p[27], p[28], p[29], p[30], p[31], p[32], (p[35] >> 3) & 1, p[36],
            static_cast<unsigned>(p[37]) << 24 | p[38] << 16 | p[39] << 8 | p[40]);
      } else if (group == 0x00 && pn >= 56) {
        // Words in this snapshot are low byte first, so WordLe is needed where the item updates
        // use Word. The presets fill p[2] to p[37], and p[55] is the last byte read.
        t.Add("radio snapshot: frequency %d band %d preset %d search status %d PS ", WordLe(p),
              p[40], p[38], p[39]);
        t.Quoted(p + 41, 8);
        t.Add(" PTY %d PTY search type %d stereo %d switches %02X status %02X presets", p[49],
              p[50], p[53], p[54], p[55]);
        for (size_t i = 0; i < 18; ++i) t.Add(" %d", WordLe(p + 2 + 2 * i));
      } else {
        t.Add("snapshot group %02X (%u bytes, not understood)", group, static_cast<unsigned>(pn));
      }
      break;
    case 1:
      t.Add("end of initialisation");
      break;
    case 2:
      t.Add("item update: ");
      if (group == 0xF0)
        SystemItem(t, p, pn);
      else if (group == 0x00)
        RadioItem(t, p, pn);
      else
        t.Add("group %02X (ignored by the host)", group);
      break;
    case 3:
      // KeyName also serves as the range test, so a null name never reaches %s. A missing code
      // prints as -1.
      if (pn >= 1 && KeyName(p[0]))
        t.Add("key event: %s (%d)", KeyName(p[0]), p[0]);
      else
        t.Add("key event: code %d", pn ? p[0] : -1);
      if (group != 0xF0) t.Add(" (group %02X, ignored by the host)", group);
      break;
    case 4:
      if (pn >= 1 && p[0] == 5)
        t.Add("power event: power up");
      else if (pn >= 1 && p[0] == 0)
        t.Add("power event: power down");
      else
        t.Add("power event: code %d", pn ? p[0] : -1);
      if (group != 0xF0) t.Add(" (group %02X, ignored by the host)", group);
      break;
    case 6:
      t.Add("initialisation step");
      break;
    case 7:
      t.Add("audio-setting table:");
      // Shows at most 18 entries, and fewer when the message is shorter.
      for (size_t i = 0; i < pn && i < 18; ++i) t.Add(" %d", p[i]);
      break;
    case 8:
      // The group byte holds the page number in this message.
      t.Add("eeprom page %d: ", group);
      t.Bytes(p, pn < 32 ? pn : 32);
      break;
    case 9:
      if (pn >= 2 && p[0] == 1)
        t.Add("USB state %d", p[1]);
      else
        t.Add("USB message ");
      // Repeats the test above in reverse, so the bytes follow only the unrecognised form.
      if (!(pn >= 2 && p[0] == 1)) t.Bytes(p, pn);
      break;
    default:
      t.Add("message %d group %02X (ignored by the host) ", id, group);
      t.Bytes(p, pn);
      break;
  }
  return t.Str();
}

}  // namespace tavik::wire

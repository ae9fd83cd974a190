/* SPDX-License-Identifier: Apache-2.0 */
// The library's own private-profile (INI) engine: reads section headers and
// key=value lines of a settings file, and writes such lines.
//
// Reading keeps the wide text of the file read last in one module-wide
// buffer, so the engine is not reentrant: one thread at a time.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace tavik {

// One line as split by GetNextLine: at most 259 characters and a terminator.
inline constexpr uint32_t kIniLineCapacity = 260;
// A path after "\My Documents\" has been put in front: 259 characters.
inline constexpr uint32_t kIniPathCapacity = 260;
// The value text GetIniInt reads: 79 characters.
inline constexpr uint32_t kIniIntTextCapacity = 80;
// A header or key=value line built by WriteKeyLine: 255 characters, and at
// most 259 bytes once converted to the default code page.
inline constexpr uint32_t kIniWriteLineChars = 255;
inline constexpr uint32_t kIniWriteLineBytes = 259;

// Loads the whole file into the shared text buffer, replacing the previous
// text. A leading UTF-8 byte-order mark is no part of the text. A name
// without a backslash is looked up in "\My Documents\". Returns
// the number of characters now in the buffer; 0 on any failure and for an
// empty file (the failures are logged).
uint32_t ReadIniFile(const char16_t* file_name);

// Copies the line of the shared text that starts at `position` into `line`
// (cut at 259 characters; the rest of an over-long line is skipped). Returns
// the position after the line and its line end, or 0 once fewer than three
// characters remain from `position`: then the scan is over and the line is
// not used. `length` is the length of the shared text.
uint32_t GetNextLine(char16_t (&line)[kIniLineCapacity], uint32_t position, uint32_t length);

// 1 when `line` is a key=value line whose key is `key` (ignoring case), with
// the value's start and length (trimmed, quotes stripped); else 0.
int ParseKeyLine(const char16_t* line, const char16_t* key, const char16_t** value_start,
                 uint32_t* value_length);

// Looks one key up: copies at most capacity - 1 characters of its value into
// `destination` and terminates it. Returns the characters copied; 0 when the
// file is unreadable, the section or key is missing or the value is empty,
// and then the destination is left untouched. Keeps the shared text.
uint32_t GetString(const char16_t* section, const char16_t* key, char16_t* destination,
                   uint32_t capacity, const char16_t* file_name);

// GetString with a default text (or none: empty text). Returns the length of
// the text left in `destination`; 0 without touching it when an argument is
// missing or the capacity is 0. Releases the shared text.
uint32_t GetIniString(const char16_t* section, const char16_t* key, const char16_t* default_text,
                      char16_t* destination, uint32_t capacity, const char16_t* file_name);

// The key's value as a signed decimal integer (leading digits only; none give
// 0), or `default_value` when GetString finds nothing; 0 when an argument is
// missing. Releases the shared text.
int32_t GetIniInt(const char16_t* section, const char16_t* key, int32_t default_value,
                  const char16_t* file_name);

// Writes "[section]" CR LF when a section is given, then "key=value" CR LF,
// each converted to the default code page; a CR or LF in the value is
// written as '?', so the value stays on its line. Writes nothing unless key and
// value are both given. Returns false when a line does not fit the limits
// (nothing of it is written) or a write fails; true otherwise.
bool WriteKeyLine(platform::FileHandle file, const char16_t* section, const char16_t* key,
                  const char16_t* value);

// Releases the shared text buffer (GetIniString and GetIniInt do so before
// they return).
void ReleaseIniText();

// While an object of this class lives (one load of the settings), a file is
// read only once: the first successful ReadIniFile of a path keeps its text,
// later reads of the same path use that text instead of the file, and the
// lookups go through an index of the text's header and key lines instead of
// scanning every line again. Results and debug output are those of reading
// the file each time. Not nestable (an inner object does nothing).
class IniReadOnce {
 public:
  IniReadOnce();
  ~IniReadOnce();
  IniReadOnce(const IniReadOnce&) = delete;
  IniReadOnce& operator=(const IniReadOnce&) = delete;

 private:
  bool m_owner;
};

// The shared text buffer (nullptr when empty) and its length in characters.
const char16_t* IniText();
uint32_t IniTextLength();

}  // namespace tavik

// SPDX-License-Identifier: Apache-2.0
// The INI engine: loads a settings file into the shared wide text buffer,
// splits and classes its lines, looks keys up and writes key lines.
#include "persistence/ini_engine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tavik {
namespace {

constexpr char16_t kMyDocuments[] = u"\\My Documents\\";

// The wide text of the file read last (zero-terminated) and its length in
// characters without the terminator.
char16_t* g_text = nullptr;
uint32_t g_text_length = 0;

// A header line ("[...") or a line that can be a key line (not a comment,
// an '=' after a non-empty key) of the kept text: the only lines a lookup
// can stop at. Lines are as GetNextLine gives them, in its order.
struct IndexedLine {
  uint32_t position;    // where GetNextLine starts the line
  uint16_t cut_length;  // the line's length as cut to the line buffer
  uint16_t key_end;     // a key line's key length, trimmed; 0 for a header
};

// Beyond this many header and key lines the index would take more memory
// than it saves time: lookups then scan the kept text as usual.
constexpr size_t kMaxIndexedLines = size_t{1} << 22;

// The text kept by IniReadOnce: the path it was read from, the text and its
// index. g_text points at `text` while the kept text is the shared text.
struct KeptText {
  bool active = false;
  char16_t path[kIniPathCapacity] = {};
  char16_t* text = nullptr;
  uint32_t length = 0;
  enum class Index : uint8_t { kNone, kBuilt, kTooLarge } index = Index::kNone;
  std::vector<IndexedLine> lines;
};
KeptText g_kept;

// The white-space class of the original platform's wide iswspace.
bool IsWhiteSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// Case folding for comparisons that ignore case: ASCII and Latin-1 letters.
char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  return c;
}

bool EqualIgnoringCase(const char16_t* a, const char16_t* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

uint32_t Length(const char16_t* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

bool IsCommentOrBlank(const char16_t* line) { return line[0] == 0 || line[0] == u';'; }

bool IsSectionHeader(const char16_t* line) { return line[0] == u'['; }

// A header names `section` when it is exactly "[" + section + one character.
bool HeaderNames(const char16_t* line, const char16_t* section) {
  const uint32_t section_length = Length(section);
  return Length(line) == section_length + 2 && EqualIgnoringCase(line + 1, section, section_length);
}

// Appends `text` to `buffer` at `*used`; false when it would not fit with a
// terminator in `capacity` characters.
bool Append(char16_t* buffer, uint32_t capacity, uint32_t* used, const char16_t* text) {
  const uint32_t n = Length(text);
  if (*used + n >= capacity) return false;
  std::memcpy(buffer + *used, text, n * sizeof(char16_t));
  *used += n;
  buffer[*used] = 0;
  return true;
}

// The device path of a file name: unchanged when it holds a backslash, else
// in "\My Documents\". False when the path would exceed 259 characters.
bool BuildPath(const char16_t* file_name, char16_t (&path)[kIniPathCapacity]) {
  bool has_backslash = false;
  for (const char16_t* p = file_name; *p != 0; ++p) {
    if (*p == u'\\') has_backslash = true;
  }
  uint32_t used = 0;
  path[0] = 0;
  if (!has_backslash && !Append(path, kIniPathCapacity, &used, kMyDocuments)) return false;
  return Append(path, kIniPathCapacity, &used, file_name);
}

// Reads exactly `size` bytes or up to the end of the file.
bool ReadAll(platform::FileHandle file, unsigned char* buffer, uint64_t size) {
  uint64_t total = 0;
  while (total < size) {
    const uint64_t rest = size - total;
    const uint32_t chunk = rest > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(rest);
    uint32_t got = 0;
    if (!platform::FileRead(file, buffer + total, chunk, &got)) return false;
    if (got == 0) break;
    total += got;
  }
  return true;
}

// The number of UTF-16 code units before the first zero unit of
// little-endian bytes; the buffer ends in two zero bytes.
size_t Utf16Units(const unsigned char* bytes) {
  size_t n = 0;
  while ((bytes[2 * n] | bytes[2 * n + 1]) != 0) ++n;
  return n;
}

void LogCreateFileFailed(const char16_t* path, uint32_t error) {
  platform::DebugPrintf(u"ReadIniFile, CreateFile failed on INI file: %s, err %d\n", path,
                        static_cast<int>(error));
}

bool SamePath(const char16_t* a, const char16_t* b) {
  const uint32_t n = Length(a);
  return n == Length(b) && std::memcmp(a, b, n * sizeof(char16_t)) == 0;
}

// Makes the shared text just read the kept text of `path` (a text kept
// before, of another path, is given up).
void Keep(const char16_t* path) {
  if (g_kept.text != nullptr) std::free(g_kept.text);
  g_kept.text = g_text;
  g_kept.length = g_text_length;
  std::memcpy(g_kept.path, path, (Length(path) + 1) * sizeof(char16_t));
  g_kept.index = KeptText::Index::kNone;
  g_kept.lines.clear();
}

}  // namespace

void ReleaseIniText() {
  if (g_text != g_kept.text) std::free(g_text);  // the kept text stays with IniReadOnce
  g_text = nullptr;
  g_text_length = 0;
}

IniReadOnce::IniReadOnce() : m_owner(!g_kept.active) { g_kept.active = true; }

IniReadOnce::~IniReadOnce() {
  if (!m_owner) return;
  if (g_text == g_kept.text) {
    g_text = nullptr;
    g_text_length = 0;
  }
  std::free(g_kept.text);
  g_kept.text = nullptr;
  g_kept.length = 0;
  g_kept.path[0] = 0;
  g_kept.index = KeptText::Index::kNone;
  g_kept.lines = std::vector<IndexedLine>();
  g_kept.active = false;
}

const char16_t* IniText() { return g_text; }

uint32_t IniTextLength() { return g_text_length; }

uint32_t ReadIniFile(const char16_t* file_name) {
  if (file_name == nullptr) return 0;

  char16_t path[kIniPathCapacity];
  if (!BuildPath(file_name, path)) {
    // A path beyond the limit is refused rather than cut, so that no other
    // file is opened in its place.
    LogCreateFileFailed(file_name, platform::kErrorFilenameTooLong);
    return 0;
  }

  if (g_kept.active && g_kept.text != nullptr && SamePath(g_kept.path, path)) {
    ReleaseIniText();
    g_text = g_kept.text;
    g_text_length = g_kept.length;
    return g_text_length;
  }

  platform::FileHandle file = platform::FileOpenForRead(path);
  if (file == platform::kInvalidFileHandle) {
    LogCreateFileFailed(path, platform::GetLastError());
    return 0;
  }

  uint64_t file_size = 0;
  if (!platform::FileGetSize(file, &file_size)) {
    platform::FileClose(file);
    platform::DebugPrintf(u"ReadIniFile, GetFileInformationByHandle failed on INI file: %s\n",
                          path);
    return 0;
  }

  // The low 32 bits of the size, rounded up to an even number of bytes.
  uint64_t size = file_size & 0xFFFFFFFFu;
  size += size & 1;

  bool utf16 = false;
  if (size >= 2) {
    unsigned char mark[2] = {0, 0};
    uint32_t got = 0;
    if (platform::FileRead(file, mark, 2, &got) && got == 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
      size -= 2;
      utf16 = true;
    } else if (!platform::FileSeekToStart(file)) {
      const uint32_t error = platform::GetLastError();
      platform::FileClose(file);
      platform::DebugPrintf(u"ReadIniFile, ReadFile fail, err = [%d]\n", static_cast<int>(error));
      return 0;
    }
  }

  if (size == 0) {
    platform::FileClose(file);
    return 0;
  }

  // A 32-bit process cannot hold a file of nearly 4 GiB: size + 2 would wrap
  // round to a tiny buffer, so that is a failed allocation.
  auto* bytes = size <= SIZE_MAX - 2
                    ? static_cast<unsigned char*>(std::calloc(static_cast<size_t>(size) + 2, 1))
                    : nullptr;
  if (bytes == nullptr) {
    platform::FileClose(file);
    platform::DebugPrintf(u"ReadIniFile, no enough memory\n");
    return 0;
  }

  const bool read_ok = ReadAll(file, bytes, size);
  const uint32_t read_error = read_ok ? 0 : platform::GetLastError();
  platform::FileClose(file);
  if (!read_ok) {
    std::free(bytes);
    platform::DebugPrintf(u"ReadIniFile, ReadFile fail, err = [%d]\n",
                          static_cast<int>(read_error));
    return 0;
  }

  ReleaseIniText();

  // A UTF-8 byte-order mark (EF BB BF, as editors put in front) is no text
  // of the file: left in, it would be the start of the first line and hide
  // that line's section header. The buffer ends in zero bytes, so the three
  // bytes can be looked at in any file of at least two bytes.
  const char* multibyte = reinterpret_cast<const char*>(bytes);
  if (!utf16 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) multibyte += 3;

  // n: characters of the text with its terminator, up to the first zero.
  size_t n = 0;
  if (utf16) {
    n = Utf16Units(bytes) + 1;
  } else {
    const int needed = platform::MultiByteToWide(multibyte, -1, nullptr, 0);
    n = needed > 0 ? static_cast<size_t>(needed) : 1;
  }

  auto* text = static_cast<char16_t*>(std::malloc(n * sizeof(char16_t)));
  if (text == nullptr) {
    std::free(bytes);
    platform::DebugPrintf(u"ReadIniFile, no enough momery\n");
    return 0;
  }

  if (utf16) {
    for (size_t i = 0; i + 1 < n; ++i) {
      text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
  } else if (n > 1) {
    platform::MultiByteToWide(multibyte, -1, text, static_cast<int>(n));
  }
  text[n - 1] = 0;
  std::free(bytes);

  g_text = text;
  g_text_length = static_cast<uint32_t>(n - 1);
  if (g_kept.active && g_text_length != 0) Keep(path);
  return g_text_length;
}

uint32_t GetNextLine(char16_t (&line)[kIniLineCapacity], uint32_t position, uint32_t length) {
  const char16_t* text = g_text;
  uint32_t end = position;
  uint32_t copied = 0;
  if (text != nullptr) {
    while (end < length && text[end] != 0 && text[end] != u'\r' && text[end] != u'\n') {
      // Characters beyond the limit belong to the line but are skipped.
      if (copied < kIniLineCapacity - 1) line[copied++] = text[end];
      ++end;
    }
  }
  line[copied] = 0;

  uint32_t line_end = 0;
  if (text != nullptr && end < length && text[end] == u'\r') ++line_end;
  if (text != nullptr && end + line_end < length && text[end + line_end] == u'\n') ++line_end;

  if (static_cast<uint64_t>(position) + 2 >= length) return 0;
  return end + line_end;
}

int ParseKeyLine(const char16_t* line, const char16_t* key, const char16_t** value_start,
                 uint32_t* value_length) {
  if (line == nullptr || key == nullptr || IsCommentOrBlank(line)) return 0;

  uint32_t equals = 0;
  while (line[equals] != 0 && line[equals] != u'=') ++equals;
  if (line[equals] == 0) return 0;

  uint32_t key_end = equals;
  while (key_end > 0 && IsWhiteSpace(line[key_end - 1])) --key_end;
  if (key_end == 0) return 0;

  if (Length(key) != key_end || !EqualIgnoringCase(line, key, key_end)) {
    if (value_start != nullptr) *value_start = nullptr;
    return 0;
  }

  const char16_t* start = line + equals + 1;
  while (*start != 0 && IsWhiteSpace(*start)) ++start;
  uint32_t n = Length(start);
  while (n > 0 && IsWhiteSpace(start[n - 1])) --n;
  // A closing quote is dropped only after an opening one.
  if (n > 0 && start[0] == u'"') {
    ++start;
    --n;
    if (n > 0 && start[n - 1] == u'"') --n;
  }

  if (value_start != nullptr) *value_start = start;
  if (value_length != nullptr) *value_length = n;
  return 1;
}

namespace {

// Walks the kept text line by line as the lookups do and records the lines
// they can stop at. Leaves the index unused when it grows too large.
void IndexKeptText() {
  g_kept.lines.clear();
  char16_t line[kIniLineCapacity];
  uint32_t position = 0;
  bool usable = true;
  for (;;) {
    const uint32_t next = GetNextLine(line, position, g_kept.length);
    if (next == 0) break;
    uint16_t key_end = 0;
    bool record = IsSectionHeader(line);
    if (!record && !IsCommentOrBlank(line)) {
      uint32_t equals = 0;
      while (line[equals] != 0 && line[equals] != u'=') ++equals;
      uint32_t end = equals;
      while (end > 0 && IsWhiteSpace(line[end - 1])) --end;
      record = line[equals] == u'=' && end > 0;
      key_end = static_cast<uint16_t>(end);
    }
    if (record) {
      if (g_kept.lines.size() >= kMaxIndexedLines) {
        usable = false;
        break;
      }
      // The index is only a shortcut: without the memory for it the lookups
      // scan the text, as they do without IniReadOnce.
      try {
        g_kept.lines.push_back(IndexedLine{position, static_cast<uint16_t>(Length(line)), key_end});
      } catch (const std::bad_alloc&) {
        usable = false;
        break;
      }
    }
    position = next;
  }
  if (!usable) g_kept.lines = std::vector<IndexedLine>();
  g_kept.index = usable ? KeptText::Index::kBuilt : KeptText::Index::kTooLarge;
}

// Copies an indexed line into the line buffer, as GetNextLine would.
void CopyLine(const IndexedLine& l, char16_t (&line)[kIniLineCapacity]) {
  std::memcpy(line, g_kept.text + l.position, l.cut_length * sizeof(char16_t));
  line[l.cut_length] = 0;
}

// A found value into the caller's buffer, cut to its capacity; an empty
// value counts as missing. The number of characters copied.
uint32_t CopyValue(const char16_t* value, uint32_t value_length, char16_t* destination,
                   uint32_t capacity) {
  if (value_length == 0 || destination == nullptr || capacity == 0) return 0;
  const uint32_t count = value_length < capacity - 1 ? value_length : capacity - 1;
  std::memcpy(destination, value, count * sizeof(char16_t));
  destination[count] = 0;
  return count;
}

// GetString's scan over the indexed lines only: the first header naming
// the section, then the first header or matching key line after it.
uint32_t IndexedLookup(const char16_t* section, const char16_t* key, char16_t* destination,
                       uint32_t capacity) {
  const uint32_t section_length = Length(section);
  const uint32_t key_length = key != nullptr ? Length(key) : 0;
  const std::vector<IndexedLine>& lines = g_kept.lines;
  char16_t line[kIniLineCapacity];
  size_t i = 0;
  for (;; ++i) {
    if (i == lines.size()) return 0;
    if (lines[i].key_end != 0 || lines[i].cut_length != section_length + 2) continue;
    CopyLine(lines[i], line);
    if (HeaderNames(line, section)) break;
  }
  for (++i; i < lines.size(); ++i) {
    if (lines[i].key_end == 0) return 0;  // the next header ends the section
    if (key == nullptr || lines[i].key_end != key_length) continue;
    CopyLine(lines[i], line);
    const char16_t* value = nullptr;
    uint32_t value_length = 0;
    if (ParseKeyLine(line, key, &value, &value_length) == 1)
      return CopyValue(value, value_length, destination, capacity);
  }
  return 0;
}

}  // namespace

uint32_t GetString(const char16_t* section, const char16_t* key, char16_t* destination,
                   uint32_t capacity, const char16_t* file_name) {
  if (section == nullptr || file_name == nullptr) return 0;

  const uint32_t length = ReadIniFile(file_name);
  if (length == 0) {
    platform::DebugPrintf(u"GetString, Could not ReadIniFile INI file: %s\n", file_name);
    return 0;
  }
  if (g_text != nullptr && g_text == g_kept.text) {
    if (g_kept.index == KeptText::Index::kNone) IndexKeptText();
    if (g_kept.index == KeptText::Index::kBuilt)
      return IndexedLookup(section, key, destination, capacity);
  }

  char16_t line[kIniLineCapacity];
  uint32_t position = 0;
  bool in_section = false;
  while (!in_section) {
    position = GetNextLine(line, position, length);
    if (position == 0) return 0;
    in_section = IsSectionHeader(line) && HeaderNames(line, section);
  }

  for (;;) {
    position = GetNextLine(line, position, length);
    if (position == 0 || IsSectionHeader(line)) return 0;
    const char16_t* value = nullptr;
    uint32_t value_length = 0;
    // The first matching line decides; an empty value counts as missing.
    if (ParseKeyLine(line, key, &value, &value_length) == 1)
      return CopyValue(value, value_length, destination, capacity);
  }
}

uint32_t GetIniString(const char16_t* section, const char16_t* key, const char16_t* default_text,
                      char16_t* destination, uint32_t capacity, const char16_t* file_name) {
  if (section == nullptr || key == nullptr || destination == nullptr || file_name == nullptr ||
      capacity == 0) {
    return 0;
  }

  uint32_t result = GetString(section, key, destination, capacity, file_name);
  if (result == 0) {
    if (default_text != nullptr) {
      // At most `capacity` characters of the default, the last place always
      // the terminator: the default is cut to capacity - 1 characters.
      uint32_t i = 0;
      for (; i < capacity && default_text[i] != 0; ++i) destination[i] = default_text[i];
      for (; i < capacity; ++i) destination[i] = 0;
      destination[capacity - 1] = 0;
    } else {
      destination[0] = 0;
    }
    result = Length(destination);
  }

  ReleaseIniText();
  return result;
}

int32_t GetIniInt(const char16_t* section, const char16_t* key, int32_t default_value,
                  const char16_t* file_name) {
  if (section == nullptr || key == nullptr || file_name == nullptr) return 0;

  char16_t text[kIniIntTextCapacity];
  const uint32_t found = GetString(section, key, text, kIniIntTextCapacity, file_name);
  ReleaseIniText();
  if (found == 0) return default_value;

  // Signed decimal: white space, an optional sign, the leading digits.
  // Values beyond the 32-bit range saturate.
  const char16_t* p = text;
  while (IsWhiteSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  int64_t magnitude = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    magnitude = magnitude * 10 + (*p - u'0');
    if (magnitude > INT64_C(2147483648)) magnitude = INT64_C(2147483648);
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

namespace {

// Converts one built line to the default code page and writes it with CR LF
// in one write; false when it does not fit or the write fails.
bool WriteConvertedLine(platform::FileHandle file, const char16_t* line) {
  char bytes[kIniWriteLineBytes + 3];  // line, CR LF, terminator
  const int converted = platform::WideToMultiByte(line, -1, bytes, kIniWriteLineBytes + 1);
  if (converted <= 0) return false;
  uint32_t count = static_cast<uint32_t>(converted) - 1;
  bytes[count++] = '\r';
  bytes[count++] = '\n';
  uint32_t written = 0;
  return platform::FileWrite(file, bytes, count, &written) && written == count;
}

}  // namespace

bool WriteKeyLine(platform::FileHandle file, const char16_t* section, const char16_t* key,
                  const char16_t* value) {
  if (key == nullptr || value == nullptr) return true;

  // Both lines are built and checked before anything is written.
  char16_t header[kIniWriteLineChars + 1];
  uint32_t header_used = 0;
  if (section != nullptr && !(Append(header, kIniWriteLineChars + 1, &header_used, u"[") &&
                              Append(header, kIniWriteLineChars + 1, &header_used, section) &&
                              Append(header, kIniWriteLineChars + 1, &header_used, u"]"))) {
    return false;
  }
  char16_t key_line[kIniWriteLineChars + 1];
  uint32_t key_used = 0;
  if (!(Append(key_line, kIniWriteLineChars + 1, &key_used, key) &&
        Append(key_line, kIniWriteLineChars + 1, &key_used, u"="))) {
    return false;
  }
  const uint32_t value_start = key_used;
  if (!Append(key_line, kIniWriteLineChars + 1, &key_used, value)) return false;
  // A value is one line: a line break in it (the MCU's version text is the
  // line's bytes) would end the key there and make the rest a line of its
  // own, a section header or a key of the file. It is written as '?'.
  for (uint32_t i = value_start; i < key_used; ++i) {
    if (key_line[i] == u'\r' || key_line[i] == u'\n') key_line[i] = u'?';
  }

  if (section != nullptr && !WriteConvertedLine(file, header)) return false;
  return WriteConvertedLine(file, key_line);
}

}  // namespace tavik

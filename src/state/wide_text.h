/* SPDX-License-Identifier: Apache-2.0 */
// Fixed-capacity UTF-16 text held by value: text slots and text buffers use
// it so that storing or copying a text never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik {

class WideText {
 public:
  // Room for the longest text the line can carry (a radio text of 115
  // characters) and for every other text slot.
  static constexpr size_t kCapacity = 128;

  WideText() = default;
  // Takes the characters up to the first zero character, cut at kCapacity.
  explicit WideText(const char16_t* text);
  // Takes exactly `count` characters (zero characters included), cut at
  // kCapacity.
  static WideText FromChars(const char16_t* chars, size_t count);

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const char16_t* data() const { return m_chars; }  // always zero-terminated
  char16_t operator[](size_t i) const { return m_chars[i]; }

  // Appends one character; false when the text is full.
  bool push_back(char16_t c);
  void clear();

  // Copies the text into `dst` (capacity in characters, at least 1), cut to
  // capacity - 1 characters, and terminates it. Returns the characters copied.
  size_t CopyTo(char16_t* dst, size_t capacity) const;

  bool operator==(const WideText& other) const;

 private:
  uint16_t m_size = 0;
  char16_t m_chars[kCapacity + 1] = {};
};

}  // namespace tavik

// SPDX-License-Identifier: Apache-2.0
// Fixed-capacity UTF-16 text.
#include "state/wide_text.h"

namespace tavik {

// Builds, extends, copies out and compares text in an inline array, keeping m_size at most
// kCapacity and a zero at m_chars[m_size]; the array's one spare element holds that zero when the
// text is full.
WideText::WideText(const char16_t* text) {
  if (text == nullptr) return;
  while (m_size < kCapacity && text[m_size] != 0) {
    m_chars[m_size] = text[m_size];
    ++m_size;
  }
  m_chars[m_size] = 0;
}

WideText WideText::FromChars(const char16_t* chars, size_t count) {
  WideText t;
  for (size_t i = 0; i < count && i < kCapacity; ++i) t.push_back(chars[i]);
  return t;
}

bool WideText::push_back(char16_t c) {
  if (m_size >= kCapacity) return false;
  m_chars[m_size++] = c;
  m_chars[m_size] = 0;
  return true;
}

void WideText::clear() {
  m_size = 0;
  m_chars[0] = 0;
}

size_t WideText::CopyTo(char16_t* dst, size_t capacity) const {
  if (dst == nullptr || capacity == 0) return 0;
  // One element is kept for the terminator: a text of 10 with capacity 4 copies 3 characters and
  // puts the zero at dst[3].
  size_t n = m_size < capacity - 1 ? m_size : capacity - 1;
  for (size_t i = 0; i < n; ++i) dst[i] = m_chars[i];
  dst[n] = 0;
  return n;
}

bool WideText::operator==(const WideText& other) const {
  if (m_size != other.m_size) return false;
  for (size_t i = 0; i < m_size; ++i)
    if (m_chars[i] != other.m_chars[i]) return false;
  return true;
}

}  // namespace tavik

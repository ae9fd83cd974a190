// SPDX-License-Identifier: Apache-2.0
// Property change tracking and setter results of the family objects.
#include "family_object.h"

#include <utility>

namespace tavikd {

// Announces property changes by comparing each watched getter's string with the one last
// announced. Watch comes before the first EmitChanges; otherwise that call primes an empty list
// and the next one signals every non-empty value. Comparable builds the strings, and CheckedResult
// runs the callback that follows a setter.
void FamilyObject::Watch(sdbus::IObject* object, const char* interface_name,
                         std::vector<Watched> watched) {
  m_object = object;
  m_interface = interface_name;
  m_watched = std::move(watched);
  m_last.assign(m_watched.size(), std::string());
}

void FamilyObject::EmitChanges() {
  std::vector<std::string> changed;
  std::vector<std::pair<size_t, std::string>> values;
  for (size_t i = 0; i < m_watched.size(); ++i) {
    std::string now = m_watched[i].value();
    if (now != m_last[i]) {
      if (m_primed) changed.push_back(m_watched[i].name);
      // Collected on the unprimed first pass too, so the starting values become the baseline
      // without a signal.
      values.emplace_back(i, std::move(now));
    }
  }
  // A signal the bus refuses throws here, before the values are taken as
  // announced: the next call names those properties again.
  if (!changed.empty()) m_object->emitPropertiesChangedSignal(m_interface, changed);
  for (auto& [i, now] : values) m_last[i] = std::move(now);
  m_primed = true;
}

int32_t CheckedResult(int32_t result, bool outside_range, const char* what,
                      const AfterCall& after) {
  // The throw skips after(); a 0 for an in-range argument still runs it.
  if (result == 0 && outside_range)
    throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", what);
  after();
  return result;
}

std::string Comparable(uint32_t v) { return std::to_string(v); }
std::string Comparable(int32_t v) { return std::to_string(v); }
std::string Comparable(uint64_t v) { return std::to_string(v); }
std::string Comparable(const std::string& v) { return v; }
std::string Comparable(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string Comparable(const std::vector<uint32_t>& v) {
  std::string s;
  // The comma keeps lists apart: {1, 23} gives "1,23," and {12, 3} gives "12,3,".
  for (uint32_t x : v) s += std::to_string(x) + ",";
  return s;
}

std::string Comparable(const std::vector<std::vector<uint8_t>>& v) {
  std::string s;
  // The bar ends each page, so even empty pages count: two give "||".
  for (const auto& page : v) s += Comparable(page) + "|";
  return s;
}

}  // namespace tavikd

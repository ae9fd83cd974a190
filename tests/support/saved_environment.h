/* SPDX-License-Identifier: Apache-2.0 */
// Test support (POSIX): environment variables a test changes, put back as
// they were (set to their value, or unset) when the guard goes, however the
// test ends; a failed assertion in between leaves nothing for later cases.
#pragma once

#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::test {

class SavedEnvironment {
 public:
  SavedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : m_saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace tavik::test

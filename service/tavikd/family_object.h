/* SPDX-License-Identifier: Apache-2.0 */
// What the five objects of tavikd have in common: the signal of their
// notifications, PropertiesChanged for the properties that changed, and the
// checked result of a setter.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavikd {

class FamilyObject {
 public:
  virtual ~FamilyObject() = default;
  // Emits the Notification signal of this family.
  virtual void Notify(const std::string& short_name, uint32_t wparam, uint32_t lparam) = 0;
  // Emits PropertiesChanged for the watched properties whose value differs
  // from the last one announced (the first call only takes the values);
  // throws sdbus::Error when the bus refuses the signal, and the next call
  // names those properties again.
  void EmitChanges();

 protected:
  struct Watched {
    const char* name;
    std::function<std::string()> value;  // the value in a comparable form
  };
  void Watch(sdbus::IObject* object, const char* interface_name, std::vector<Watched> watched);

 private:
  sdbus::IObject* m_object = nullptr;
  const char* m_interface = nullptr;
  std::vector<Watched> m_watched;
  std::vector<std::string> m_last;
  bool m_primed = false;
};

// Called after every setter, so that what a setter records at once is
// announced as soon as it is recorded.
using AfterCall = std::function<void()>;

// The setter's result; InvalidArgs when the driver rejected an argument
// that lies outside the documented range (then nothing was sent). A 0 for
// an argument in range (a full send queue) is returned as it is.
int32_t CheckedResult(int32_t result, bool outside_range, const char* what, const AfterCall& after);

// Comparable forms of property values.
std::string Comparable(uint32_t v);
std::string Comparable(int32_t v);
std::string Comparable(uint64_t v);
std::string Comparable(const std::string& v);
std::string Comparable(const std::vector<uint8_t>& v);
std::string Comparable(const std::vector<uint32_t>& v);
std::string Comparable(const std::vector<std::vector<uint8_t>>& v);

}  // namespace tavikd

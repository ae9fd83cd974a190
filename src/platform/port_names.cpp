// SPDX-License-Identifier: Apache-2.0
// "COMn:" parsing and the client's explicit device mapping.
#include "platform/port_names.h"

#include <map>
#include <mutex>

#include "platform/serial.h"

namespace tavik::platform {

namespace {

constexpr unsigned kMaxPortNumber = 255;

struct DeviceMap {
  std::mutex lock;
  std::map<unsigned, std::string> paths;
};

DeviceMap& Devices() {
  static DeviceMap* map = new DeviceMap;  // never destroyed: used until the process ends
  return *map;
}

template <class Char>
unsigned ParsePortNumber(const Char* name) {
  if (name == nullptr) return 0;
  const Char* p = name;
  for (const char* want = "COM"; *want != 0; ++want, ++p) {
    if ((*p & ~0x20) != *want) return 0;
  }
  unsigned n = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 4) {
    n = n * 10 + static_cast<unsigned>(*p - '0');
    ++p;
    ++digits;
  }
  if (digits == 0 || (digits > 1 && name[3] == '0')) return 0;
  // The colon is part of a device name: "COM1" names a file, not the port.
  if (*p != ':' || p[1] != 0 || n == 0 || n > kMaxPortNumber) return 0;
  return n;
}

}  // namespace

namespace ports {

unsigned PortNumber(const char* name) { return ParsePortNumber(name); }
unsigned PortNumber(const char16_t* name) { return ParsePortNumber(name); }

std::string MappedPath(unsigned port) {
  DeviceMap& map = Devices();
  std::lock_guard<std::mutex> guard(map.lock);
  const auto found = map.paths.find(port);
  return found != map.paths.end() ? found->second : std::string();
}

}  // namespace ports

bool MapDevice(const char* device_name, const char* path) {
  const unsigned port = ports::PortNumber(device_name);
  if (port == 0) return false;
  DeviceMap& map = Devices();
  std::lock_guard<std::mutex> guard(map.lock);
  if (path == nullptr || path[0] == 0) {
    map.paths.erase(port);
  } else {
    map.paths[port] = path;
  }
  return true;
}

}  // namespace tavik::platform

// SPDX-License-Identifier: Apache-2.0
// The C API's entry points that forward to the C++ interface; its texts are
// UTF-8 whatever the platform's multibyte code page.
#include <cstddef>

#include "platform/files.h"
#include "platform/serial.h"
#include "platform/utf.h"
#include "platform/window_messages.h"
#include "tavik_platform.h"

extern "C" {

uint32_t tavik_register_message(const char* name) {
  if (name == nullptr || name[0] == 0) return 0;
  // A longer name is refused anyway: convert no more than what decides it.
  char16_t wide[258];
  size_t length = 0;
  while (name[length] != 0 && length < 1024) ++length;
  if (length > 255 * 4) return 0;
  const int n = tavik::platform::utf::Utf8ToWide(name, static_cast<int>(length), wide, 257);
  if (n == 0) return 0;  // over 257 characters
  wide[n] = 0;
  return tavik::platform::RegisterWindowMessage(wide);
}
int tavik_map_device(const char* device, const char* path) {
  return tavik::platform::MapDevice(device, path) ? 1 : 0;
}
int tavik_set_root(const char* dir) { return tavik::platform::SetRoot(dir) ? 1 : 0; }
size_t tavik_get_root(char* out, size_t capacity) {
  if (out == nullptr) capacity = 0;
  return tavik::platform::GetRoot(out, capacity);
}
}  // extern "C"

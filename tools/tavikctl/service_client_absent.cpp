// SPDX-License-Identifier: Apache-2.0
// tavikctl without the D-Bus glue (sdbus-c++ was not found at build time):
// --service says so.
#include "service_client.h"

namespace tavikctl {

bool UseService(bool, std::string* error) {
  *error = "this tavikctl was built without D-Bus support (sdbus-c++)";
  return false;
}

bool UsingService() { return false; }

void BeginServiceCommand() {}

bool ServiceCallFailed() { return false; }

bool ServiceLost() { return false; }

}  // namespace tavikctl

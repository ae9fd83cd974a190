// SPDX-License-Identifier: Apache-2.0
// The system's words for a platform error code: the code is mapped back to
// the errno value it stands for, and strerror's text of that is given.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/files.h"
#include "platform/link_diagnostics.h"

namespace tavik::platform {

namespace {

int ErrnoOf(uint32_t code) {
  switch (code) {
    case kErrorFileNotFound:
      return ENOENT;
    case kErrorPathNotFound:
      return ENOTDIR;
    case kErrorTooManyOpenFiles:
      return EMFILE;
    case kErrorAccessDenied:
      return EACCES;
    case kErrorInvalidHandle:
      return ENOTTY;  // the device is not a terminal
    case kErrorNotEnoughMemory:
      return ENOMEM;
    case kErrorWriteFault:
    case kErrorReadFault:
    case kErrorGenFailure:
      return EIO;
    case kErrorSharingViolation:
    case kErrorBusy:
      return EBUSY;
    case kErrorFileExists:
    case kErrorAlreadyExists:
      return EEXIST;
    case kErrorInvalidParameter:
      return EINVAL;
    case kErrorDiskFull:
      return ENOSPC;
    case kErrorInvalidName:
      return EILSEQ;
    case kErrorFilenameTooLong:
      return ENAMETOOLONG;
  }
  return 0;
}

}  // namespace

const char* ErrorText(uint32_t code) {
  thread_local char text[128];
  const int error = ErrnoOf(code);
  if (code == kErrorSuccess) return "no error";
  if (error == 0) {
    snprintf(text, sizeof text, "error %u", static_cast<unsigned>(code));
    return text;
  }
  // The GNU strerror_r returns its text, the XSI one fills the buffer.
  auto take = [](auto result, char* buffer) -> const char* {
    if constexpr (std::is_same_v<decltype(result), char*>)
      return result;
    else
      return result == 0 ? buffer : "unknown error";
  };
  return take(strerror_r(error, text, sizeof text), text);
}

}  // namespace tavik::platform

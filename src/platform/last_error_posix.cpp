// SPDX-License-Identifier: Apache-2.0
// The per-thread last error code and the mapping from errno to its codes.
#include <cerrno>

#include "platform/last_error.h"
#include "platform/posix_internal.h"

namespace tavik::platform {

namespace {
// Keeps one error code per thread, so a failure on one thread never disturbs what another reads.
// Code holding an errno value passes it to SetLastErrorFromErrno, which translates it through
// ErrorFromErrno and stores it for GetLastError.
thread_local uint32_t t_last_error = kErrorSuccess;
}  // namespace

uint32_t GetLastError() { return t_last_error; }

void SetLastError(uint32_t code) { t_last_error = code; }

namespace posix {

uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EWOULDBLOCK:
      return kErrorSharingViolation;
    case EBUSY:
      return kErrorBusy;
    case EEXIST:
      return kErrorFileExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case ELOOP:
    case EILSEQ:
      return kErrorInvalidName;
    case EIO:
    default:
      return kErrorGenFailure;
  }
}

void SetLastErrorFromErrno(int error) { SetLastError(ErrorFromErrno(error)); }

}  // namespace posix
}  // namespace tavik::platform

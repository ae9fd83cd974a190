/* SPDX-License-Identifier: Apache-2.0 */
// The platform layer's error codes and the calling thread's last error,
// which every failing operation of the layer (files and serial) sets. The
// codes are those of the original platform; the Win32 backend's are the
// system's own.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace tavik::platform {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorWriteFault = 29;
inline constexpr uint32_t kErrorReadFault = 30;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorOperationAborted = 995;

// The calling thread's last error code, set by every failing operation of
// this layer (files and serial).
TAVIK_PLATFORM_EXPORT uint32_t GetLastError();
TAVIK_PLATFORM_EXPORT void SetLastError(uint32_t code);

}  // namespace tavik::platform

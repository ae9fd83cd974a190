/* SPDX-License-Identifier: Apache-2.0 */
// Files on the device's file system. Paths are the device's ("\My
// Documents\ZEL.ini"); the backend maps the root "\" to a directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"
#include "platform/last_error.h"  // every failing operation sets it

namespace tavik::platform {

struct FileObject;  // backend-defined
using FileHandle = FileObject*;
inline constexpr FileHandle kInvalidFileHandle = nullptr;

// Opens an existing file for reading; others may read it at the same time.
TAVIK_PLATFORM_EXPORT FileHandle FileOpenForRead(const char16_t* path);
// Creates a file for writing, replacing one of the same name; not shared.
TAVIK_PLATFORM_EXPORT FileHandle FileCreateForWrite(const char16_t* path);
// Reads up to `count` bytes; `*bytes_read` is 0 at the end of the file.
TAVIK_PLATFORM_EXPORT bool FileRead(FileHandle file, void* buffer, uint32_t count,
                                    uint32_t* bytes_read);
// Writes all `count` bytes or fails; `*bytes_written` tells how many went out.
TAVIK_PLATFORM_EXPORT bool FileWrite(FileHandle file, const void* bytes, uint32_t count,
                                     uint32_t* bytes_written);
TAVIK_PLATFORM_EXPORT bool FileGetSize(FileHandle file, uint64_t* size);
TAVIK_PLATFORM_EXPORT bool FileSeekToStart(FileHandle file);
// Ends the file at the current position.
TAVIK_PLATFORM_EXPORT bool FileSetEnd(FileHandle file);
// Flushes written data to stable storage.
TAVIK_PLATFORM_EXPORT bool FileFlush(FileHandle file);
TAVIK_PLATFORM_EXPORT void FileClose(FileHandle file);

// Copies `from` over `to`, replacing it.
TAVIK_PLATFORM_EXPORT bool FileCopyReplace(const char16_t* from, const char16_t* to);
// Replaces `to` with `from` in one atomic step (a rename), durably: after a
// crash `to` is either the old file or the new one, never a mix.
TAVIK_PLATFORM_EXPORT bool FileReplace(const char16_t* from, const char16_t* to);
// Ends a file made by FileCreateForWrite at `from` by putting it in the place
// of `to` as FileReplace does, and closes it. Two saves through the same
// temporary name at once (two processes) can never put the other's file in
// place half-written: on POSIX the file stays locked until it was moved, and
// is moved only while `from` still names it. On failure the file is removed,
// unless another file has the name by then. The permissions of `to` pass to
// the new file (on POSIX; FileReplace keeps them too).
TAVIK_PLATFORM_EXPORT bool FileCloseReplacing(FileHandle file, const char16_t* from,
                                              const char16_t* to);
// Closes a file made by FileCreateForWrite at `path` and removes it, unless
// another file has the name by then.
TAVIK_PLATFORM_EXPORT void FileCloseDiscarding(FileHandle file, const char16_t* path);
TAVIK_PLATFORM_EXPORT bool FileDelete(const char16_t* path);

// Sets the directory that stands for the device's root "\" (UTF-8).
TAVIK_PLATFORM_EXPORT bool SetRoot(const char* directory);
// The directory that stands for "\" now (as set, else from the environment),
// as UTF-8 into `out` when it fits with its terminator (else `out` is ""); the
// length of the whole text. Creates nothing.
TAVIK_PLATFORM_EXPORT size_t GetRoot(char* out, size_t capacity);

}  // namespace tavik::platform

// SPDX-License-Identifier: Apache-2.0
// Files under the directory that stands for the device root "\", through the
// Win32 file functions; the last error is the thread's Win32 error, whose
// codes are the platform's own.
#include <cwchar>
#include <string>

#include "platform/files.h"
#include "platform/utf.h"
#include "platform/win32_internal.h"

namespace tavik::platform {

struct FileObject {
  HANDLE handle;
};

namespace {

constexpr const wchar_t* kStandardFolder = L"My Documents";

struct RootState {
  SRWLOCK lock = SRWLOCK_INIT;
  std::wstring explicit_root;  // from SetRoot; empty when not set
  std::wstring prepared_root;  // the root whose standard folder was last created
};

RootState& Root() {
  static RootState* state = new RootState;  // never destroyed
  return *state;
}

// The whole value, however long (a root may be longer than MAX_PATH: the
// paths below it take the \\?\ form); empty when not set.
std::wstring Variable(const wchar_t* name) {
  std::wstring value;
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  while (size != 0) {
    value.resize(size);
    const DWORD n = ::GetEnvironmentVariableW(name, value.data(), size);
    if (n < size) {
      value.resize(n);
      return value;
    }
    size = n;  // changed in between: the size it needs now
  }
  return std::wstring();
}

// TAVIK_ROOT, else %LOCALAPPDATA%\tavik, else .\tavik.
std::wstring EnvironmentRoot() {
  std::wstring root = Variable(L"TAVIK_ROOT");
  if (!root.empty()) return root;
  const std::wstring data = Variable(L"LOCALAPPDATA");
  return (data.empty() ? std::wstring(L".") : data) + L"\\tavik";
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// An absolute form, with the \\?\ prefix so that no length limit applies
// below the root.
std::wstring Absolute(const std::wstring& path) {
  wchar_t full[4096];
  const DWORD n = ::GetFullPathNameW(path.c_str(), 4096, full, nullptr);
  std::wstring result = (n > 0 && n < 4096) ? std::wstring(full, n) : path;
  while (result.size() > 3 && IsSeparator(result.back())) result.pop_back();
  if (result.rfind(L"\\\\?\\", 0) == 0) return result;
  // The device namespace (\\.\C:\dir), already made whole above, is the
  // same path with the other prefix; it names no server.
  if (result.rfind(L"\\\\.\\", 0) == 0) return L"\\\\?\\" + result.substr(4);
  if (result.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + result.substr(2);
  if (result.size() >= 2 && result[1] == L':') return L"\\\\?\\" + result;
  return result;
}

void MakeDirectories(const std::wstring& path) {
  // Past the prefix and the drive ("\\?\C:\"), each component in turn.
  size_t start = path.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
  if (path.size() >= start + 2 && path[start + 1] == L':') start += 3;
  for (size_t i = start; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\') {
      if (i > start) (void)::CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    }
  }
}

// The root as set or found in the environment, in its absolute form; the
// caller holds the lock.
std::wstring ResolvedRootLocked(const RootState& state) {
  return Absolute(state.explicit_root.empty() ? EnvironmentRoot() : state.explicit_root);
}

// The current root, with its standard folder created on first use, and
// again when it went away since (someone cleared the root under a running
// program), so that the next save does not fail for want of it.
std::wstring CurrentRoot() {
  RootState& state = Root();
  ::AcquireSRWLockExclusive(&state.lock);
  const std::wstring root = ResolvedRootLocked(state);
  const std::wstring folder = root + L"\\" + kStandardFolder;
  const DWORD saved = ::GetLastError();
  if (state.prepared_root != root ||
      (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES &&
       (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND))) {
    MakeDirectories(folder);
    state.prepared_root = root;
  }
  ::SetLastError(saved);
  ::ReleaseSRWLockExclusive(&state.lock);
  return root;
}

// Maps a device path ("\My Documents\ZEL.ini") to a path of this system.
bool MapPath(const char16_t* device_path, std::wstring* out) {
  if (device_path == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::wstring path(reinterpret_cast<const wchar_t*>(device_path));
  if (path.empty() || !IsSeparator(path[0])) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::wstring result = CurrentRoot();
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring part = path.substr(start, end - start);
    if (part == L"..") {
      ::SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    if (!part.empty() && part != L".") result += L"\\" + part;
    start = end + 1;
  }
  *out = result;
  return true;
}

bool CheckHandle(FileHandle file) {
  if (file == kInvalidFileHandle) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

FileHandle Wrap(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return kInvalidFileHandle;
  return new FileObject{handle};
}

}  // namespace

uint32_t GetLastError() { return ::GetLastError(); }

void SetLastError(uint32_t code) { ::SetLastError(code); }

FileHandle FileOpenForRead(const char16_t* path) {
  std::wstring full;
  if (!MapPath(path, &full)) return kInvalidFileHandle;
  const HANDLE handle = ::CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Only a file on a disk is a file to read settings from; anything else
  // (a device, a pipe) counts as no file.
  if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return kInvalidFileHandle;
  }
  return Wrap(handle);
}

FileHandle FileCreateForWrite(const char16_t* path) {
  std::wstring full;
  if (!MapPath(path, &full)) return kInvalidFileHandle;
  // Whatever has the name (a stale file, a link planted there) is removed
  // first, and a new file made in its place exclusively: CREATE_NEW, with
  // a link itself counting as taken, so nothing is ever written through one.
  // A file open elsewhere cannot be removed, and stays intact.
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 3 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    if (!::DeleteFileW(full.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) break;
    handle = ::CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (handle != INVALID_HANDLE_VALUE) ::SetLastError(ERROR_SUCCESS);
  return Wrap(handle);
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* bytes_read) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (!CheckHandle(file)) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!::ReadFile(file->handle, out + done, count - done, &n, nullptr)) {
      if (bytes_read != nullptr) *bytes_read = done;
      return false;
    }
    if (n == 0) break;  // end of file
    done += n;
  }
  if (bytes_read != nullptr) *bytes_read = done;
  return true;
}

bool FileWrite(FileHandle file, const void* bytes, uint32_t count, uint32_t* bytes_written) {
  if (bytes_written != nullptr) *bytes_written = 0;
  if (!CheckHandle(file)) return false;
  const auto* in = static_cast<const unsigned char*>(bytes);
  uint32_t done = 0;
  bool ok = true;
  while (done < count) {
    DWORD n = 0;
    if (!::WriteFile(file->handle, in + done, count - done, &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      ok = false;
      break;
    }
    done += n;
  }
  if (bytes_written != nullptr) *bytes_written = done;
  return ok;
}

bool FileGetSize(FileHandle file, uint64_t* size) {
  if (!CheckHandle(file)) return false;
  LARGE_INTEGER value;
  if (!::GetFileSizeEx(file->handle, &value)) return false;
  if (size != nullptr) *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool FileSeekToStart(FileHandle file) {
  if (!CheckHandle(file)) return false;
  LARGE_INTEGER zero{};
  return ::SetFilePointerEx(file->handle, zero, nullptr, FILE_BEGIN) != FALSE;
}

bool FileSetEnd(FileHandle file) {
  if (!CheckHandle(file)) return false;
  return ::SetEndOfFile(file->handle) != FALSE;
}

bool FileFlush(FileHandle file) {
  if (!CheckHandle(file)) return false;
  return ::FlushFileBuffers(file->handle) != FALSE;
}

void FileClose(FileHandle file) {
  if (file == kInvalidFileHandle) return;
  const DWORD saved = ::GetLastError();
  ::CloseHandle(file->handle);
  ::SetLastError(saved);
  delete file;
}

bool FileCopyReplace(const char16_t* from, const char16_t* to) {
  std::wstring source, target;
  if (!MapPath(from, &source) || !MapPath(to, &target)) return false;
  return ::CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
}

bool FileReplace(const char16_t* from, const char16_t* to) {
  std::wstring source, target;
  if (!MapPath(from, &source) || !MapPath(to, &target)) return false;
  // The new content must be on the disk before the name points at it.
  const HANDLE handle =
      ::CreateFileW(source.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool flushed = ::FlushFileBuffers(handle) != FALSE;
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!flushed) {
    ::SetLastError(error);
    return false;
  }
  // The file in place keeps what its owner set on it (hidden, system), as
  // an edit in place would; read-only is left out: a read-only target
  // refuses the move, and a read-only new file could then not be removed.
  constexpr DWORD kKept =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD old_attributes = ::GetFileAttributesW(target.c_str());
  const DWORD new_attributes = ::GetFileAttributesW(source.c_str());
  if (old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & kKept) != 0 &&
      new_attributes != INVALID_FILE_ATTRIBUTES) {
    const DWORD wanted =
        (new_attributes & ~(kKept | FILE_ATTRIBUTE_NORMAL)) | (old_attributes & kKept);
    (void)::SetFileAttributesW(source.c_str(), wanted);
  }
  return ::MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool FileDelete(const char16_t* path) {
  std::wstring full;
  if (!MapPath(path, &full)) return false;
  return ::DeleteFileW(full.c_str()) != FALSE;
}

// The file is not shared while open, so no other save can take its name
// until it is closed; the move (FileReplace flushes the file first) follows
// the close at once.
bool FileCloseReplacing(FileHandle file, const char16_t* from, const char16_t* to) {
  if (!CheckHandle(file)) return false;
  FileClose(file);
  const bool ok = FileReplace(from, to);
  if (!ok) {
    const DWORD error = ::GetLastError();
    FileDelete(from);
    ::SetLastError(error);
  }
  return ok;
}

void FileCloseDiscarding(FileHandle file, const char16_t* path) {
  if (file == kInvalidFileHandle) return;
  FileClose(file);
  const DWORD error = ::GetLastError();
  FileDelete(path);
  ::SetLastError(error);
}

size_t GetRoot(char* out, size_t capacity) {
  RootState& state = Root();
  ::AcquireSRWLockExclusive(&state.lock);
  std::wstring root = ResolvedRootLocked(state);
  ::ReleaseSRWLockExclusive(&state.lock);
  // Shown without the long-path prefix, as a user writes the path, where
  // there is such a form (a drive or a share); a volume name
  // (\\?\Volume{...}\) has none and keeps it.
  if (root.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    root = L"\\\\" + root.substr(8);
  } else if (root.rfind(L"\\\\?\\", 0) == 0 && root.size() >= 6 && root[5] == L':') {
    root = root.substr(4);
  }
  const auto* wide = reinterpret_cast<const char16_t*>(root.c_str());
  const int needed = utf::WideToUtf8(wide, static_cast<int>(root.size()), nullptr, 0);
  if (capacity > 0) {
    out[0] = 0;
    if (needed > 0 && static_cast<size_t>(needed) < capacity) {
      utf::WideToUtf8(wide, static_cast<int>(root.size()), out, needed);
      out[needed] = 0;
    }
  }
  return needed > 0 ? static_cast<size_t>(needed) : 0;
}

bool SetRoot(const char* directory) {
  if (directory == nullptr || directory[0] == 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  wchar_t wide[4096];
  if (!win32::Utf8ToWideZ(directory, wide, 4096)) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  RootState& state = Root();
  ::AcquireSRWLockExclusive(&state.lock);
  state.explicit_root = wide;
  ::ReleaseSRWLockExclusive(&state.lock);
  return true;
}

}  // namespace tavik::platform

// SPDX-License-Identifier: Apache-2.0
// Files under the directory that stands for the device root "\": path
// mapping, sharing through advisory locks, durable replacement.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/posix_internal.h"
#include "platform/text.h"

namespace tavik::platform {

struct FileObject {
  int fd;
};

namespace {

constexpr const char* kStandardFolder = "My Documents";

struct RootState {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  std::string explicit_root;  // from SetRoot; empty when not set
  std::string prepared_root;  // the root whose standard folders were last created
};

RootState& Root() {
  static RootState* state = new RootState;  // never destroyed
  return *state;
}

std::string EnvironmentRoot() {
  const char* root = std::getenv("TAVIK_ROOT");
  if (root != nullptr && root[0] != 0) return root;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] != 0) return std::string(data) + "/tavik";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] != 0 ? home : ".") + "/.local/share/tavik";
}

void MakeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') (void)mkdir(path.substr(0, i).c_str(), 0777);
  }
}

// The root as set or found in the environment, without a trailing slash;
// the caller holds the lock.
std::string ResolvedRootLocked(const RootState& state) {
  std::string root = state.explicit_root.empty() ? EnvironmentRoot() : state.explicit_root;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The current root, with its standard folder created on first use, and
// again when it went away since (someone cleared the root under a running
// program), so that the next save does not fail for want of it.
std::string CurrentRoot() {
  RootState& state = Root();
  pthread_mutex_lock(&state.lock);
  const std::string root = ResolvedRootLocked(state);
  const std::string folder = root + "/" + kStandardFolder;
  const int saved = errno;
  struct stat st;
  if (state.prepared_root != root || (stat(folder.c_str(), &st) != 0 && errno == ENOENT)) {
    MakeDirectories(folder);
    state.prepared_root = root;
  }
  errno = saved;
  pthread_mutex_unlock(&state.lock);
  return root;
}

// Maps a device path ("\My Documents\ZEL.ini") to a path of this system.
bool MapPath(const char16_t* device_path, std::string* out) {
  if (device_path == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const int size = WideToMultiByte(device_path, -1, nullptr, 0);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideToMultiByte(device_path, -1, utf8.data(), size);
  utf8.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
  if (utf8.empty() || (utf8[0] != '\\' && utf8[0] != '/')) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  std::string result = CurrentRoot();
  size_t start = 0;
  while (start < utf8.size()) {
    size_t end = utf8.find_first_of("\\/", start);
    if (end == std::string::npos) end = utf8.size();
    const std::string part = utf8.substr(start, end - start);
    if (part == "..") {
      SetLastError(kErrorPathNotFound);
      return false;
    }
    if (!part.empty() && part != ".") result += "/" + part;
    start = end + 1;
  }
  *out = result;
  return true;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The error for an operation on `path` that failed with `error`: a missing
// name is "file not found" in an existing directory, else "path not found".
void SetPathError(const std::string& path, int error) {
  if (error == ENOENT) {
    struct stat st;
    const bool parent_ok = stat(ParentOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    SetLastError(parent_ok ? kErrorFileNotFound : kErrorPathNotFound);
  } else {
    posix::SetLastErrorFromErrno(error);
  }
}

bool Lock(int fd, int operation) {
  for (;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// What stands at a path that is not a regular file: nothing a settings file
// can be read from. A directory is refused as on the original platform
// (access denied); a FIFO, a device or a socket counts as no file at all,
// and is never opened in a way that could wait (a FIFO's open waits for a
// writer, a device's may have effects).
enum class NotRegular { kDirectory, kOther };

NotRegular ClassOf(mode_t mode) {
  return S_ISDIR(mode) ? NotRegular::kDirectory : NotRegular::kOther;
}

// Opens an existing regular file read-only and takes `lock` (LOCK_SH or
// LOCK_EX) without waiting. The path is looked at first, and the open is
// non-blocking and checked on the descriptor, so a FIFO or device put there
// meanwhile is not waited on either. Returns the descriptor; -2 when there
// is no regular file and `missing_is_error` is false (a directory is still an
// error); otherwise -1 with the error set.
int OpenLocked(const std::string& path, int lock, bool missing_is_error) {
  const auto refuse = [&](NotRegular kind) {
    if (kind == NotRegular::kDirectory) {
      SetLastError(kErrorAccessDenied);
      return -1;
    }
    if (!missing_is_error) return -2;
    SetLastError(kErrorFileNotFound);
    return -1;
  };
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(ClassOf(st.st_mode));
  const int fd = OpenRetry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT && !missing_is_error) return -2;
    SetPathError(path, errno);
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const NotRegular kind = ClassOf(st.st_mode);
    close(fd);
    return refuse(kind);
  }
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!Lock(fd, lock)) {
    const int error = errno;
    close(fd);
    posix::SetLastErrorFromErrno(error);
    return -1;
  }
  return fd;
}

// Opens an existing regular file for reading with a shared lock.
int OpenSharedReader(const std::string& path) { return OpenLocked(path, LOCK_SH, true); }

// Takes the exclusive lock of an existing file that is about to be replaced
// or removed, so that an open reader or writer refuses it. Returns the locked
// descriptor, -2 when there is no such file, -1 (error set) when refused.
int LockExisting(const std::string& path) { return OpenLocked(path, LOCK_EX, false); }

bool WriteAll(int fd, const unsigned char* bytes, size_t count, size_t* written) {
  *written = 0;
  while (*written < count) {
    const ssize_t n = write(fd, bytes + *written, count - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(errno == EIO ? kErrorWriteFault : posix::ErrorFromErrno(errno));
      return false;
    }
    if (n == 0) {
      SetLastError(kErrorDiskFull);
      return false;
    }
    *written += static_cast<size_t>(n);
  }
  return true;
}

bool SyncDirectory(const std::string& dir) {
  const int fd = OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool SyncDescriptor(int fd) {
  const bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync
  if (!ok) posix::SetLastErrorFromErrno(errno);
  return ok;
}

// Whether `path` still names the file open as `fd` (no other file was put
// at the name since it was made).
bool StillNamed(int fd, const std::string& path) {
  struct stat mine, named;
  return fstat(fd, &mine) == 0 && lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino;
}

// Puts the file at `source`, open as `source_fd`, in the place of `target`
// in one rename, the new content already on the disk: the target is locked
// for it, so that an open reader or writer refuses the replacement, and its
// permissions pass to the new file, as an edit in place would keep them.
bool MoveIntoPlace(const std::string& source, int source_fd, const std::string& target) {
  const int held = LockExisting(target);
  if (held == -1) return false;
  struct stat old;
  if (held >= 0 && fstat(held, &old) == 0) (void)fchmod(source_fd, old.st_mode & 0777);
  const bool ok = rename(source.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    SetPathError(error == ENOENT ? source : target, error);
  }
  if (held >= 0) close(held);
  if (ok) {
    SyncDirectory(ParentOf(target));
    if (ParentOf(source) != ParentOf(target)) SyncDirectory(ParentOf(source));
  }
  return ok;
}

// Removes the file open as `fd` from `path` if the name is still its own,
// keeping the error already set.
void RemoveIfStillNamed(int fd, const std::string& path) {
  const uint32_t error = GetLastError();
  if (StillNamed(fd, path)) (void)unlink(path.c_str());
  SetLastError(error);
}

bool CheckHandle(FileHandle file) {
  if (file == kInvalidFileHandle) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

}  // namespace

FileHandle FileOpenForRead(const char16_t* path) {
  std::string full;
  if (!MapPath(path, &full)) return kInvalidFileHandle;
  const int fd = OpenSharedReader(full);
  if (fd < 0) return kInvalidFileHandle;
  return new FileObject{fd};
}

FileHandle FileCreateForWrite(const char16_t* path) {
  std::string full;
  if (!MapPath(path, &full)) return kInvalidFileHandle;
  // The old file is locked first, so a file open elsewhere is refused and
  // left intact; then whatever has the name (a stale file, a FIFO, a link
  // planted there) is removed and a new file made in its place, exclusively
  // and never through a link, with the mode the umask gives.
  const int held = LockExisting(full);
  if (held == -1) {
    // A directory in the way stays: the exclusive create below says so.
    if (GetLastError() != kErrorAccessDenied) return kInvalidFileHandle;
  }
  int fd = -1;
  int error = 0;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    if (unlink(full.c_str()) != 0 && errno != ENOENT) {
      error = errno;
      break;
    }
    fd = OpenRetry(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0666);
    error = fd < 0 ? errno : 0;
    if (fd < 0 && error != EEXIST) break;  // EEXIST: planted again meanwhile
  }
  if (held >= 0) close(held);
  if (fd < 0) {
    SetPathError(full, error);
    return kInvalidFileHandle;
  }
  if (!Lock(fd, LOCK_EX)) {
    error = errno;
    close(fd);
    posix::SetLastErrorFromErrno(error);
    return kInvalidFileHandle;
  }
  return new FileObject{fd};
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* bytes_read) {
  if (bytes_read != nullptr) *bytes_read = 0;
  if (!CheckHandle(file)) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = read(file->fd, out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(errno == EIO ? kErrorReadFault : posix::ErrorFromErrno(errno));
      if (bytes_read != nullptr) *bytes_read = done;
      return false;
    }
    if (n == 0) break;  // end of file
    done += static_cast<uint32_t>(n);
  }
  if (bytes_read != nullptr) *bytes_read = done;
  return true;
}

bool FileWrite(FileHandle file, const void* bytes, uint32_t count, uint32_t* bytes_written) {
  if (bytes_written != nullptr) *bytes_written = 0;
  if (!CheckHandle(file)) return false;
  size_t written = 0;
  const bool ok = WriteAll(file->fd, static_cast<const unsigned char*>(bytes), count, &written);
  if (bytes_written != nullptr) *bytes_written = static_cast<uint32_t>(written);
  return ok;
}

bool FileGetSize(FileHandle file, uint64_t* size) {
  if (!CheckHandle(file)) return false;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool FileSeekToStart(FileHandle file) {
  if (!CheckHandle(file)) return false;
  if (lseek(file->fd, 0, SEEK_SET) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool FileSetEnd(FileHandle file) {
  if (!CheckHandle(file)) return false;
  const off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd, position) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool FileFlush(FileHandle file) {
  if (!CheckHandle(file)) return false;
  if (fsync(file->fd) != 0 && errno != EINVAL) {
    SetLastError(errno == EIO ? kErrorWriteFault : posix::ErrorFromErrno(errno));
    return false;
  }
  return true;
}

void FileClose(FileHandle file) {
  if (file == kInvalidFileHandle) return;
  close(file->fd);  // releases the lock
  delete file;
}

bool FileCopyReplace(const char16_t* from, const char16_t* to) {
  std::string source, target;
  if (!MapPath(from, &source) || !MapPath(to, &target)) return false;
  const int in = OpenSharedReader(source);
  if (in < 0) return false;
  const int held = LockExisting(target);
  if (held == -1) {
    close(in);
    return false;
  }
  // Copy into a temporary file beside the target and rename it over the
  // target, so the target is never seen half-written.
  std::string temp = ParentOf(target) + "/.tavik-copy-XXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  bool ok = out >= 0;
  if (!ok) SetPathError(temp, errno);
  if (ok) {
    struct stat st;
    if (fstat(in, &st) == 0) (void)fchmod(out, st.st_mode & 0777);
    unsigned char buffer[65536];
    for (;;) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        SetLastError(errno == EIO ? kErrorReadFault : posix::ErrorFromErrno(errno));
        ok = false;
        break;
      }
      if (n == 0) break;
      size_t written = 0;
      if (!WriteAll(out, buffer, static_cast<size_t>(n), &written)) {
        ok = false;
        break;
      }
    }
    if (ok && fsync(out) != 0 && errno != EINVAL) {
      posix::SetLastErrorFromErrno(errno);
      ok = false;
    }
    close(out);
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
      SetPathError(target, errno);
      ok = false;
    }
    if (ok) {
      SyncDirectory(ParentOf(target));
    } else {
      unlink(temp.c_str());
    }
  }
  if (held >= 0) close(held);
  close(in);
  return ok;
}

bool FileReplace(const char16_t* from, const char16_t* to) {
  std::string source, target;
  if (!MapPath(from, &source) || !MapPath(to, &target)) return false;
  const int fd = OpenRetry(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    SetPathError(source, errno);
    return false;
  }
  // The new content must be on the disk before the name points at it.
  const bool ok = SyncDescriptor(fd) && MoveIntoPlace(source, fd, target);
  close(fd);
  return ok;
}

// The file stays open, and so locked, until its name was moved: another
// save's FileCreateForWrite at `from` is refused until then, and one that
// took the name before the lock was taken is found by its other identity.
bool FileCloseReplacing(FileHandle file, const char16_t* from, const char16_t* to) {
  if (!CheckHandle(file)) return false;
  std::string source, target;
  bool ok = MapPath(from, &source) && MapPath(to, &target);
  if (ok && !StillNamed(file->fd, source)) {
    SetLastError(kErrorSharingViolation);
    ok = false;
  }
  ok = ok && SyncDescriptor(file->fd) && MoveIntoPlace(source, file->fd, target);
  if (!ok && !source.empty()) RemoveIfStillNamed(file->fd, source);
  FileClose(file);
  return ok;
}

void FileCloseDiscarding(FileHandle file, const char16_t* path) {
  if (file == kInvalidFileHandle) return;
  std::string full;
  if (MapPath(path, &full)) RemoveIfStillNamed(file->fd, full);
  FileClose(file);
}

bool FileDelete(const char16_t* path) {
  std::string full;
  if (!MapPath(path, &full)) return false;
  const int held = LockExisting(full);
  if (held == -1) return false;
  if (held == -2) {
    SetPathError(full, ENOENT);
    return false;
  }
  const bool ok = unlink(full.c_str()) == 0;
  if (!ok) SetPathError(full, errno);
  close(held);
  return ok;
}

size_t GetRoot(char* out, size_t capacity) {
  RootState& state = Root();
  pthread_mutex_lock(&state.lock);
  const std::string root = ResolvedRootLocked(state);
  pthread_mutex_unlock(&state.lock);
  if (capacity > 0) {
    out[0] = 0;
    if (root.size() < capacity) std::memcpy(out, root.c_str(), root.size() + 1);
  }
  return root.size();
}

bool SetRoot(const char* directory) {
  if (directory == nullptr || directory[0] == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  RootState& state = Root();
  pthread_mutex_lock(&state.lock);
  state.explicit_root = directory;
  pthread_mutex_unlock(&state.lock);
  return true;
}

}  // namespace tavik::platform

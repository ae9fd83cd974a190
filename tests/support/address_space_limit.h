/* SPDX-License-Identifier: Apache-2.0 */
// Test support (POSIX): a limit on the process's address space (RLIMIT_AS)
// for the cases that make an allocation fail, and whether the build can
// run them at all.
#pragma once

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace tavik::test {

// Sanitizers reserve shadow memory and abort on a failed allocation, so the
// allocation failures are tested in the plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

// The address space the process uses now, in bytes.
inline rlim_t CurrentAddressSpace() {
  unsigned long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
  std::fclose(statm);
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Limits the address space to what is used now plus `headroom` while it lives.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(rlim_t headroom) {
    m_ok = getrlimit(RLIMIT_AS, &m_saved) == 0 && CurrentAddressSpace() > 0;
    if (!m_ok) return;
    rlimit limited = m_saved;
    limited.rlim_cur = CurrentAddressSpace() + headroom;
    m_ok = setrlimit(RLIMIT_AS, &limited) == 0 && Enforced(headroom);
  }
  ~AddressSpaceLimit() {
    if (m_ok) setrlimit(RLIMIT_AS, &m_saved);
  }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
  bool ok() const { return m_ok; }

 private:
  // Whether a mapping beyond the headroom is refused. qemu-user accepts a
  // program's RLIMIT_AS and ignores it (the emulator's own memory lives in
  // the same process), so under emulation the allocation-failure cases
  // cannot be made to happen and are skipped.
  bool Enforced(rlim_t headroom) {
    const size_t probe = static_cast<size_t>(headroom) + (64u << 20);
    void* p = mmap(nullptr, probe, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return true;
    munmap(p, probe);
    setrlimit(RLIMIT_AS, &m_saved);
    return false;
  }

  rlimit m_saved{};
  bool m_ok = false;
};

}  // namespace tavik::test

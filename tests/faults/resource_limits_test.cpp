// SPDX-License-Identifier: Apache-2.0
// The link's start in a process short of a resource, each case in a fresh
// process with a real limit (setrlimit): the start fails as documented,
// without ending the process, and succeeds once the resource is back.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fault_support.h"
#include "mcu_peer.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik::faults {
namespace {

// Sanitizers reserve shadow memory and abort on a failed allocation: the
// address-space case is run in the plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The address space the process uses now, in bytes.
rlim_t CurrentAddressSpace() {
  unsigned long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
  std::fclose(statm);
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Limits the address space to what is used now plus `headroom`; false when
// it cannot be limited or the limit is not held to (qemu-user ignores a
// program's RLIMIT_AS).
bool LimitAddressSpace(rlim_t headroom, rlimit* saved) {
  if (getrlimit(RLIMIT_AS, saved) != 0 || CurrentAddressSpace() == 0) return false;
  rlimit limited = *saved;
  limited.rlim_cur = CurrentAddressSpace() + headroom;
  if (setrlimit(RLIMIT_AS, &limited) != 0) return false;
  const size_t probe = static_cast<size_t>(headroom) + (64u << 20);
  void* p = mmap(nullptr, probe, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return true;
  munmap(p, probe);
  setrlimit(RLIMIT_AS, saved);
  return false;
}

// Whether a child process can be held to an address-space limit here.
bool AddressSpaceCanBeLimited() {
  const pid_t child = fork();
  if (child == 0) {
    rlimit saved{};
    _exit(LimitAddressSpace(1 << 20, &saved) ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

class ResourceLimits : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { tavik_map_device("COM1:", nullptr); }
  test::TempRoot root;
};

// The first start of a process (the wire trace's ring not made yet) with
// next to no memory left: no thread can have its stack, so TAVIK_init
// returns 0; the process goes on, and the next start, with the memory
// back, opens the link.
TEST_F(ResourceLimits, AFirstStartShortOfMemoryFailsAndTheNextOneWorks) {
  if (kSanitized) GTEST_SKIP() << "allocation failures abort under sanitizers";
  if (!AddressSpaceCanBeLimited()) GTEST_SKIP() << "the address space cannot be limited here";
  EXPECT_EXIT(
      {
        Pty pty;
        tavik_map_device("COM1:", pty.Path().c_str());
        tavik_set_root(root.Path().c_str());
        rlimit saved{};
        if (!LimitAddressSpace(64 << 10, &saved)) std::exit(2);
        const int started = TAVIK_init();
        setrlimit(RLIMIT_AS, &saved);
        if (started != 0) std::exit(3);
        if (TAVIK_init() != 1 || tavik_link_state() != TAVIK_LINK_OPEN) std::exit(4);
        if (TAVIK_uninit() != 1) std::exit(5);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavik::faults

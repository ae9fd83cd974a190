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

#include "address_space_limit.h"
#include "fault_support.h"
#include "mcu_peer.h"
#include "tavik.h"
#include "tavik_platform.h"

namespace tavik::faults {
namespace {

// Whether a child process can be held to an address-space limit here.
bool AddressSpaceCanBeLimited() {
  const pid_t child = fork();
  if (child == 0) {
    test::AddressSpaceLimit limit(1 << 20);
    _exit(limit.ok() ? 0 : 1);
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
  if (test::kSanitizedBuild) GTEST_SKIP() << "allocation failures abort under sanitizers";
  if (!AddressSpaceCanBeLimited()) GTEST_SKIP() << "the address space cannot be limited here";
  EXPECT_EXIT(
      {
        Pty pty;
        tavik_map_device("COM1:", pty.Path().c_str());
        tavik_set_root(root.Path().c_str());
        int started = -1;
        {
          test::AddressSpaceLimit limit(64 << 10);
          if (!limit.ok()) std::exit(2);
          started = TAVIK_init();
        }
        if (started != 0) std::exit(3);
        if (TAVIK_init() != 1 || tavik_link_state() != TAVIK_LINK_OPEN) std::exit(4);
        if (TAVIK_uninit() != 1) std::exit(5);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavik::faults

/* SPDX-License-Identifier: Apache-2.0 */
// Test support (POSIX): a process with no descriptor number to spare, for
// the cases where an open must fail with EMFILE.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace tavik::test {

// Takes every free descriptor number below a lowered limit, so that the next
// open fails with EMFILE; gives them and the limit back when it goes.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit low = m_saved;
    if (low.rlim_cur > 256) low.rlim_cur = 256;
    m_lowered = setrlimit(RLIMIT_NOFILE, &low) == 0;
    int fd;
    while (m_lowered && (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0) m_fds.push_back(fd);
    m_exhausted = m_lowered && errno == EMFILE;
  }
  ~DescriptorsExhausted() {
    for (const int fd : m_fds) close(fd);
    if (m_lowered) setrlimit(RLIMIT_NOFILE, &m_saved);
  }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
  bool Exhausted() const { return m_exhausted; }

 private:
  rlimit m_saved{};
  bool m_lowered = false;
  bool m_exhausted = false;
  std::vector<int> m_fds;
};

}  // namespace tavik::test

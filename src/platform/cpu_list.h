/* SPDX-License-Identifier: Apache-2.0 */
// A set of CPU numbers written as taskset -c and the kernel's cpuset files
// write it ("3", "0,2", "4-7", "1,4-5"): the CPUs that TAVIK_BUS_CPUS gives
// the bus threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace tavik::platform {

struct CpuList {
  static constexpr int kMaxCpus = 1024;  // as many as a Linux cpu_set_t holds
  uint64_t words[kMaxCpus / 64] = {};

  bool Has(int cpu) const {
    return cpu >= 0 && cpu < kMaxCpus && (words[cpu / 64] >> (cpu % 64) & 1) != 0;
  }
  void Add(int cpu) {
    if (cpu >= 0 && cpu < kMaxCpus) words[cpu / 64] |= uint64_t{1} << (cpu % 64);
  }
  bool Empty() const {
    for (uint64_t w : words)
      if (w != 0) return false;
    return true;
  }
};

// Reads such a list: items parted by commas, each a CPU number or a range
// "first-last" with first <= last, every number below kMaxCpus, no spaces.
// False, with `*out` empty, for anything else (an empty text included).
TAVIK_PLATFORM_EXPORT bool ParseCpuList(const char* text, CpuList* out);
// Writes `list` back in the same form, ranges joined ("0-2,7"); "" when it
// is empty. `out` is always terminated; a list too long for it ends in "...".
TAVIK_PLATFORM_EXPORT void FormatCpuList(const CpuList& list, char* out, size_t size);

}  // namespace tavik::platform

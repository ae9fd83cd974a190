// SPDX-License-Identifier: Apache-2.0
// Reading and writing lists of CPU numbers.
#include "platform/cpu_list.h"

#include <cstdio>

namespace tavik::platform {

namespace {

// A number below kMaxCpus at *p, advancing past it; -1 if there is none.
int ReadCpu(const char** p) {
  const char* s = *p;
  if (*s < '0' || *s > '9') return -1;
  int value = 0;
  while (*s >= '0' && *s <= '9') {
    value = value * 10 + (*s - '0');
    if (value >= CpuList::kMaxCpus) return -1;
    ++s;
  }
  *p = s;
  return value;
}

}  // namespace

bool ParseCpuList(const char* text, CpuList* out) {
  *out = CpuList{};
  if (text == nullptr) return false;
  CpuList list;
  const char* p = text;
  for (;;) {
    const int first = ReadCpu(&p);
    if (first < 0) return false;
    int last = first;
    if (*p == '-') {
      ++p;
      last = ReadCpu(&p);
      if (last < first) return false;  // also no number (-1)
    }
    for (int cpu = first; cpu <= last; ++cpu) list.Add(cpu);
    if (*p == 0) break;
    if (*p != ',') return false;
    ++p;
  }
  *out = list;
  return true;
}

void FormatCpuList(const CpuList& list, char* out, size_t size) {
  if (size == 0) return;
  out[0] = 0;
  size_t used = 0;
  for (int cpu = 0; cpu < CpuList::kMaxCpus; ++cpu) {
    if (!list.Has(cpu)) continue;
    int last = cpu;
    while (list.Has(last + 1)) ++last;
    char item[16];
    const int n = last == cpu ? snprintf(item, sizeof item, "%s%d", used ? "," : "", cpu)
                              : snprintf(item, sizeof item, "%s%d-%d", used ? "," : "", cpu, last);
    if (used + static_cast<size_t>(n) + 4 > size) {  // room for "..." and the terminator
      snprintf(out + used, size - used, "...");
      return;
    }
    snprintf(out + used, size - used, "%s", item);
    used += static_cast<size_t>(n);
    cpu = last;
  }
}

}  // namespace tavik::platform

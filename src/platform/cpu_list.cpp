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

namespace {

// Writes the items of `list` into `out` for as long as each leaves `reserve`
// bytes after it, `*used` counting what was written; false where one did not.
bool WriteItems(const CpuList& list, char* out, size_t size, size_t reserve, size_t* used) {
  for (int cpu = 0; cpu < CpuList::kMaxCpus; ++cpu) {
    if (!list.Has(cpu)) continue;
    int last = cpu;
    while (list.Has(last + 1)) ++last;
    char item[16];
    const int n = last == cpu ? snprintf(item, sizeof item, "%s%d", *used ? "," : "", cpu)
                              : snprintf(item, sizeof item, "%s%d-%d", *used ? "," : "", cpu, last);
    if (*used + static_cast<size_t>(n) + reserve > size) return false;
    snprintf(out + *used, size - *used, "%s", item);
    *used += static_cast<size_t>(n);
    cpu = last;
  }
  return true;
}

}  // namespace

void FormatCpuList(const CpuList& list, char* out, size_t size) {
  if (size == 0) return;
  out[0] = 0;
  size_t used = 0;
  if (WriteItems(list, out, size, 1, &used)) return;  // the whole list, with its terminator
  // Cut: as many items as leave room for "..." and the terminator.
  out[0] = 0;
  used = 0;
  (void)WriteItems(list, out, size, 4, &used);
  snprintf(out + used, size - used, "...");
}

}  // namespace tavik::platform

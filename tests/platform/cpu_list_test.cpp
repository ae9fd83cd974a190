// SPDX-License-Identifier: Apache-2.0
// CPU lists as TAVIK_BUS_CPUS gives them: what is read, what is refused,
// and how a list is written back.
#include "platform/cpu_list.h"

#include <gtest/gtest.h>

#include <string>

namespace tp = tavik::platform;

namespace {

// Renders a list through FormatCpuList and returns the text. `size` is the limit told to the
// formatter, terminator included, and must not exceed the 64 bytes of `out`.
std::string Format(const tp::CpuList& list, size_t size = 64) {
  char out[64];
  tp::FormatCpuList(list, out, size);
  return out;
}

TEST(CpuList, ReadsNumbersAndRangesAndWritesThemBackJoined) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"3", "3"},         {"0", "0"},       {"0,2", "0,2"}, {"4-7", "4-7"},
      {"1,4-5", "1,4-5"}, {"2,3", "2-3"},   {"5-5", "5"},   {"7,1,3-4", "1,3-4,7"},
      {"0-2,1", "0-2"},   {"1023", "1023"}, {"010", "10"},  {"62-65", "62-65"},
  };
  // The written form is sorted and joined whatever the input order: "7,1,3-4" comes back as
  // "1,3-4,7", and "010" is read as decimal 10, not as octal.
  for (const auto& c : cases) {
    tp::CpuList list;
    EXPECT_TRUE(tp::ParseCpuList(c.text, &list)) << c.text;
    EXPECT_EQ(c.written, Format(list)) << c.text;
  }
}

TEST(CpuList, RefusesAnythingElseAndLeavesTheListEmpty) {
  const char* cases[] = {"",    " 3",   "3 ",          "a",      "3,",  ",3",  "1,,2", "3-", "-3",
                         "5-3", "1024", "99999999999", "0-1024", "3\n", "2;3", "0x3",  "+1"};
  for (const char* text : cases) {
    tp::CpuList list;
    // The list starts with an entry, so Empty() below holds only if the refused parse cleared it.
    list.Add(9);
    EXPECT_FALSE(tp::ParseCpuList(text, &list)) << '"' << text << '"';
    EXPECT_TRUE(list.Empty()) << '"' << text << '"';
  }
  tp::CpuList list;
  EXPECT_FALSE(tp::ParseCpuList(nullptr, &list));
}

TEST(CpuList, WritingIsBoundedByItsBuffer) {
  tp::CpuList even;
  // Even numbers have no neighbours to join into ranges, so the text far exceeds 16 bytes.
  for (int cpu = 0; cpu < 200; cpu += 2) even.Add(cpu);
  const std::string cut = Format(even, 16);
  EXPECT_LT(cut.size(), 16u);
  EXPECT_EQ("...", cut.substr(cut.size() - 3)) << cut;
  EXPECT_EQ("0,2,4,", cut.substr(0, 6)) << cut;
  EXPECT_EQ("", Format(tp::CpuList{}));
  // A list that fits exactly is written whole; one byte less cuts it.
  tp::CpuList five;
  for (int cpu = 0; cpu <= 8; cpu += 2) five.Add(cpu);
  // Nine characters and the terminator need 10 bytes. With 9, only eight characters fit: "0,2,4"
  // and the three dots.
  EXPECT_EQ("0,2,4,6,8", Format(five, 10));
  EXPECT_EQ("0,2,4...", Format(five, 9));
  // One byte has room for the terminator alone; the 'x' shows that it was really written.
  char one[1] = {'x'};
  tp::FormatCpuList(even, one, sizeof one);
  EXPECT_EQ(0, one[0]);
}

}  // namespace

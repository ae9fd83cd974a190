// SPDX-License-Identifier: Apache-2.0
// The wire trace's tap: how the bytes of each direction are cut into units
// (with the driver's describer, as the driver registers it), one text line
// and one pcap record per unit, whatever the portions the port read or wrote.
#include "platform/wire_trace.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "tavik_platform.h"
#ifndef _WIN32
#include "thread_limit.h"
#endif
#include "wire/trace_words.h"

namespace {

using tavik::platform::TapBytes;
using tavik::platform::WireDir;

// A portion of bytes tapped; or the driver giving up the unit under way in
// `dir`; or a pause far longer than a tick, with nothing tapped.
enum class Act { kTap, kCut, kPause };
struct Portion {
  WireDir dir;
  std::vector<uint8_t> bytes;
  Act act = Act::kTap;
};

void Play(const Portion& p) {
  switch (p.act) {
    case Act::kTap:
      TapBytes(p.dir, p.bytes.data(), p.bytes.size());
      break;
    case Act::kCut:
      tavik::platform::CutWireUnit(p.dir);
      break;
    case Act::kPause:
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      break;
  }
}

// The lines of a trace without their times: "<dir> <hex> : <words>".
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t dir = line.find_first_not_of(" 0123456789.");
    out.push_back(line.substr(dir));
  }
  return out;
}

class WireTraceTap : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own, whatever else runs at once: a name taken is tried
    // again with another.
    std::mt19937_64 names(
        std::random_device{}() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      const std::filesystem::path dir =
          std::filesystem::temp_directory_path() / ("tavik-wire-trace-" + std::to_string(names()));
      if (std::filesystem::create_directory(dir)) dir_ = dir.string();
    }
    ASSERT_FALSE(dir_.empty());
    tavik::platform::SetWireDescriber(&tavik::wire::TraceDescriber());
  }
  void TearDown() override {
    tavik_set_trace_file(nullptr, TAVIK_TRACE_TEXT);
    tavik_set_trace_file(nullptr, TAVIK_TRACE_PCAP);
    tavik::platform::SetWireDescriber(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
};

TEST_F(WireTraceTap, PortionsAreCutIntoUnits) {
  const std::string R = "\xE2\x86\x92", L = "\xE2\x86\x90";  // → ←
  struct Row {
    const char* name;
    std::vector<Portion> portions;
    std::vector<std::string> lines;
  } rows[] = {
      {"a frame in two portions",
       {{WireDir::kHostToMcu, {0x22, 0x05, 0x85}},
        {WireDir::kHostToMcu, {0x80, 0x01, 0x00, 0x14, 0xE1}}},
       {R + " 22 05 85 80 01 00 14 E1 : setting: volume 20"}},
      {"two frames and an ack in one portion",
       {{WireDir::kMcuToHost,
         {0x5C, 0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0xF2, 0x22, 0x02, 0x01, 0xF0, 0x0D}}},
       {L + " 5C : ack", L + " 22 05 02 F0 03 00 14 F2 : item update: volume 20",
        L + " 22 02 01 F0 0D : end of initialisation"}},
      {"the directions are cut apart",
       {{WireDir::kMcuToHost, {0x22, 0x05, 0x02}},
        {WireDir::kHostToMcu, {0x5C, 0x51}},
        {WireDir::kMcuToHost, {0xF0, 0x03, 0x00, 0x14, 0xF2}}},
       {R + " 5C : ack", R + " 51 : ack of a key event",
        L + " 22 05 02 F0 03 00 14 F2 : item update: volume 20"}},
      {"a bad checksum and a loose byte",
       {{WireDir::kMcuToHost, {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x63, 0x00, 0x7E}}},
       {L + " 22 05 02 F0 03 00 63 00 : bad checksum: item update: volume 99",
        L + " 7E : outside frame"}},
      {"a frame never finished, at the end of the trace",
       {{WireDir::kMcuToHost, {0x22, 0x05, 0x02, 0xF0}}},
       {L + " 22 05 02 F0 : cut off (the rest never came)"}},
      // The receiver may take the rest of a frame after a long pause (a
      // busy machine, a slow MCU): a pause alone never cuts the unit.
      {"a frame whose rest came after a pause",
       {{WireDir::kMcuToHost, {0x22, 0x05, 0x02, 0xF0}},
        {WireDir::kMcuToHost, {}, Act::kPause},
        {WireDir::kMcuToHost, {0x03, 0x00, 0x14, 0xF2}}},
       {L + " 22 05 02 F0 03 00 14 F2 : item update: volume 20"}},
      {"a frame the driver gave up, then a whole one",
       {{WireDir::kMcuToHost, {0x22, 0x05, 0x02, 0xF0}},
        {WireDir::kMcuToHost, {}, Act::kCut},
        {WireDir::kMcuToHost, {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0xF2}}},
       {L + " 22 05 02 F0 : cut off (the rest never came)",
        L + " 22 05 02 F0 03 00 14 F2 : item update: volume 20"}},
      {"a write the line took in part cuts that direction only",
       {{WireDir::kMcuToHost, {0x22, 0x05, 0x02}},
        {WireDir::kHostToMcu, {0x22, 0x05, 0x85}},
        {WireDir::kHostToMcu, {}, Act::kCut},
        {WireDir::kHostToMcu, {0x5C}},
        {WireDir::kMcuToHost, {0xF0, 0x03, 0x00, 0x14, 0xF2}}},
       {R + " 22 05 85 : cut off (the rest never came)", R + " 5C : ack",
        L + " 22 05 02 F0 03 00 14 F2 : item update: volume 20"}},
      {"nothing under way: a cut writes nothing",
       {{WireDir::kMcuToHost, {}, Act::kCut}, {WireDir::kMcuToHost, {0x5C}}},
       {L + " 5C : ack"}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_ + "/trace" + std::to_string(n++) + ".txt";
    ASSERT_EQ(tavik_set_trace_file(path.c_str(), TAVIK_TRACE_TEXT), 1);
    EXPECT_TRUE(tavik::platform::WireTraceOn());
    for (const Portion& p : row.portions) Play(p);
    ASSERT_EQ(tavik_set_trace_file(nullptr, TAVIK_TRACE_TEXT), 1);  // ends it, cut units written
    EXPECT_FALSE(tavik::platform::WireTraceOn());
    EXPECT_EQ(Lines(path), row.lines);
  }
}

TEST_F(WireTraceTap, PcapHasOneRecordPerUnitWithItsDirection) {
  const std::string path = dir_ + "/trace.pcap";
  ASSERT_EQ(tavik_set_trace_file(path.c_str(), TAVIK_TRACE_PCAP), 1);
  const uint8_t in[] = {0x22, 0x02, 0x01, 0xF0, 0x0D, 0x5C};
  TapBytes(WireDir::kMcuToHost, in, sizeof in);
  const uint8_t out[] = {0x5C};
  TapBytes(WireDir::kHostToMcu, out, sizeof out);
  ASSERT_EQ(tavik_set_trace_file(nullptr, TAVIK_TRACE_PCAP), 1);
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)),
                                  std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 24u + 3 * 16 + 6 + 2 + 2);
  EXPECT_EQ(file[20], 147);  // DLT_USER0
  const std::vector<uint8_t> first(file.begin() + 40, file.begin() + 46);
  EXPECT_EQ(first, (std::vector<uint8_t>{1, 0x22, 0x02, 0x01, 0xF0, 0x0D}));
  EXPECT_EQ(file[46 + 16], 1);  // the MCU's ack
  EXPECT_EQ(file[46 + 16 + 1], 0x5C);
  EXPECT_EQ(file[64 + 16], 0);  // the host's
}

#ifndef _WIN32
// The trace's writer thread runs at the bus threads' scheduling: they wait
// for its lock, so busy processes must not keep it from letting go.
TEST_F(WireTraceTap, TheWriterThreadRunsAtTheBusThreadsScheduling) {
  // What a bus thread takes here, read back from a thread given it.
  int bus_policy = -1;
  std::thread([&] {
    tavik::platform::ApplyThreadPriority(tavik::platform::kPriorityHighest);
    bus_policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  }).join();
  if (bus_policy == SCHED_OTHER) GTEST_SKIP() << "no real-time class here: nothing to tell apart";
  const std::string path = dir_ + "/t.txt";
  ASSERT_EQ(tavik_set_trace_file(path.c_str(), TAVIK_TRACE_TEXT), 1);
  // Once the writer has written a unit out, it has taken its class.
  const uint8_t ack = 0x5C;
  TapBytes(WireDir::kHostToMcu, &ack, 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Lines(path).empty() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_FALSE(Lines(path).empty()) << "the writer thread never wrote the unit out";
  // No other thread of this program has that class.
  int threads_in_class = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' &&
          (sched_getscheduler(std::atoi(e->d_name)) & ~SCHED_RESET_ON_FORK) == bus_policy)
        ++threads_in_class;
    closedir(d);
  }
  EXPECT_EQ(threads_in_class, 1);
}

// A trace whose file stops taking bytes (here a FIFO nobody reads yet) holds
// up its writer thread, never the tap: what the ring cannot take is dropped,
// and every dropped unit is counted in a note, so that the trace's units and
// its notes add up to what was tapped.
TEST_F(WireTraceTap, UnitsTheFullRingCannotTakeAreCountedInANote) {
  // Alone, and with a pcap trace beside it (each unit is then two entries of
  // the ring, and the note still counts units).
  for (const bool with_pcap : {false, true}) {
    SCOPED_TRACE(with_pcap ? "with a pcap trace" : "alone");
    const std::string fifo = dir_ + (with_pcap ? "/t2.fifo" : "/t.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    if (with_pcap) {
      ASSERT_EQ(tavik_set_trace_file((dir_ + "/t.pcap").c_str(), TAVIK_TRACE_PCAP), 1);
    }
    ASSERT_EQ(tavik_set_trace_file(fifo.c_str(), TAVIK_TRACE_TEXT), 1);
    // Far more than the pipe, the file's buffer and the ring hold together.
    constexpr uint64_t kUnits = 40000;
    const uint8_t ack = 0x5C;
    for (uint64_t i = 0; i < kUnits; ++i) TapBytes(WireDir::kHostToMcu, &ack, 1);

    // Ending the trace writes out the ring and closes the file: read to its end.
    std::thread end([] { tavik_set_trace_file(nullptr, TAVIK_TRACE_TEXT); });
    ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<size_t>(n));
    end.join();
    close(reader);
    ASSERT_EQ(tavik_set_trace_file(nullptr, TAVIK_TRACE_PCAP), 1);

    uint64_t traced = 0, noted = 0, notes = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      unsigned long long n = 0;
      if (line.find(" 5C : ") != std::string::npos) {
        ++traced;
      } else if (const size_t at = line.find(" ! "); at != std::string::npos) {
        ASSERT_EQ(
            std::sscanf(line.c_str() + at, " ! %llu units not traced (the trace fell behind)", &n),
            1)
            << line;
        noted += n;
        ++notes;
      }
    }
    EXPECT_GT(notes, 0u);
    EXPECT_GT(traced, 0u);
    EXPECT_EQ(traced + noted, kUnits) << traced << " traced, " << noted << " noted";
  }
}
#endif

// The records of a pcap file: each one's direction and unit bytes.
std::vector<std::vector<uint8_t>> PcapRecords(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)),
                                  std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> records;
  for (size_t at = 24; at + 16 <= file.size();) {
    uint32_t length;
    std::memcpy(&length, &file[at + 8], sizeof length);
    if (at + 16 + length > file.size()) break;
    records.emplace_back(file.begin() + at + 16, file.begin() + at + 16 + length);
    at += 16 + length;
  }
  return records;
}

// Starting or ending one format's trace cuts no unit in the other's: the
// trace that goes on gets the driver's frames whole, the one that ends gets
// what was under way as cut off.
TEST_F(WireTraceTap, StartingOrEndingOneTraceCutsNothingInTheOther) {
  const std::string text = dir_ + "/both.txt", pcap = dir_ + "/both.pcap";
  const uint8_t volume20[] = {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0xF2};
  ASSERT_EQ(tavik_set_trace_file(text.c_str(), TAVIK_TRACE_TEXT), 1);
  TapBytes(WireDir::kMcuToHost, volume20, 4);
  ASSERT_EQ(tavik_set_trace_file(pcap.c_str(), TAVIK_TRACE_PCAP), 1);  // a frame half-way
  TapBytes(WireDir::kMcuToHost, volume20 + 4, 4);
  TapBytes(WireDir::kMcuToHost, volume20, 3);
  ASSERT_EQ(tavik_set_trace_file(nullptr, TAVIK_TRACE_PCAP), 1);  // the next half-way
  TapBytes(WireDir::kMcuToHost, volume20 + 3, 5);
  ASSERT_EQ(tavik_set_trace_file(nullptr, TAVIK_TRACE_TEXT), 1);

  const std::string whole = "\xE2\x86\x90 22 05 02 F0 03 00 14 F2 : item update: volume 20";
  EXPECT_EQ(Lines(text), (std::vector<std::string>{whole, whole}));
  const std::vector<uint8_t> first = {1, 0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0xF2};
  const std::vector<uint8_t> cut = {1, 0x22, 0x05, 0x02};
  EXPECT_EQ(PcapRecords(pcap), (std::vector<std::vector<uint8_t>>{first, cut}));
}

// A trace started again on the file it writes starts that file afresh: what
// the trace had under way (here half a frame) does not land past the new
// file's end, after a run of zero bytes.
TEST_F(WireTraceTap, ATraceStartedAgainOnItsOwnFileStartsItAfresh) {
  const uint8_t volume20[] = {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0xF2};
  struct Row {
    int format;
    const char* name;
  };
  for (const Row& row : {Row{TAVIK_TRACE_TEXT, "again.txt"}, Row{TAVIK_TRACE_PCAP, "again.pcap"}}) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_ + "/" + row.name;
    ASSERT_EQ(tavik_set_trace_file(path.c_str(), row.format), 1);
    for (int i = 0; i < 20; ++i) TapBytes(WireDir::kMcuToHost, volume20, sizeof volume20);
    TapBytes(WireDir::kMcuToHost, volume20, 3);
    ASSERT_EQ(tavik_set_trace_file(path.c_str(), row.format), 1);
    TapBytes(WireDir::kMcuToHost, volume20, sizeof volume20);
    ASSERT_EQ(tavik_set_trace_file(nullptr, row.format), 1);

    std::ifstream f(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (row.format == TAVIK_TRACE_TEXT) {
      EXPECT_EQ(file.find('\0'), std::string::npos);
      EXPECT_EQ(file.rfind("# tavik wire trace", 0), 0u);
      EXPECT_EQ(Lines(path), (std::vector<std::string>{
                                 "\xE2\x86\x90 22 05 02 F0 03 00 14 F2 : item update: volume 20"}));
    } else {
      EXPECT_EQ(file.size(), 24u + 16 + 9);
      EXPECT_EQ(
          PcapRecords(path),
          (std::vector<std::vector<uint8_t>>{{1, 0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0xF2}}));
    }
  }
}

#ifndef _WIN32
// The programs a traced process starts do not hold its trace files open.
TEST_F(WireTraceTap, TraceFilesAreNotInheritedOnExec) {
  const std::string text = dir_ + "/inherit.txt", pcap = dir_ + "/inherit.pcap";
  ASSERT_EQ(tavik_set_trace_file(text.c_str(), TAVIK_TRACE_TEXT), 1);
  ASSERT_EQ(tavik_set_trace_file(pcap.c_str(), TAVIK_TRACE_PCAP), 1);
  std::vector<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target != text && target != pcap) continue;
    open.push_back(target);
    const int flags = fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) != 0) << target << " is inherited on exec";
  }
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open, (std::vector<std::string>{pcap, text}));
}

using tavik::test::LimitThreads;
using tavik::test::ThreadsCanBeRefused;

// A threadsafe death test starts the program again, which a user-mode
// emulator's process cannot do by itself.
#ifdef TAVIK_TEST_EMULATED
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// A trace whose writer thread cannot be started would never reach its file:
// it is refused, and the next call, with threads to be had again, starts it.
// In a fresh process (no writer yet), made unable to start threads.
TEST_F(WireTraceTap, ATraceWithoutAWriterThreadIsRefusedAndStartsOnceThreadsAreBack) {
  if (kEmulated) GTEST_SKIP() << "the program cannot start itself again under the emulator";
  if (!ThreadsCanBeRefused()) GTEST_SKIP() << "thread creation cannot be refused here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string text = dir_ + "/t.txt";
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // for nobody
  EXPECT_EXIT(
      {
        rlimit saved{};
        getrlimit(RLIMIT_NPROC, &saved);
        if (!LimitThreads()) std::exit(2);
        if (tavik_set_trace_file(text.c_str(), TAVIK_TRACE_TEXT) != 0) {
          std::fprintf(stderr, "a trace without its writer was taken\n");
          std::exit(1);
        }
        if (tavik::platform::WireTraceOn()) std::exit(3);
        setrlimit(RLIMIT_NPROC, &saved);
        if (tavik_set_trace_file(text.c_str(), TAVIK_TRACE_TEXT) != 1) std::exit(4);
        const uint8_t ack = 0x5C;
        TapBytes(WireDir::kHostToMcu, &ack, 1);
        tavik_set_trace_file(nullptr, TAVIK_TRACE_TEXT);  // writes out what the ring holds
        const std::vector<std::string> lines = Lines(text);
        if (lines != std::vector<std::string>{"\xE2\x86\x92 5C : ack"}) std::exit(5);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// What a process that exits while the line is busy leaves: every pcap record
// and every text line whole, up to the last. The exit flushes the streams
// without their locks, so the trace's writer thread, which the bus threads
// go on waking, must not be writing to them then. Each exit runs in a fresh
// process (a child with no trace yet, so that its own writer thread is the
// one at work), with the exit at a different moment each time.
TEST_F(WireTraceTap, AnExitWhileTheLineIsBusyLeavesWholeFiles) {
  if (kEmulated) GTEST_SKIP() << "the program cannot start itself again under the emulator";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> frame = {0x22, 0x05, 0x02, 0xF0, 0x03, 0x00, 0x14, 0xF2};
  const std::string text = dir_ + "/exit.txt", pcap = dir_ + "/exit.pcap";
  const auto run = [&](int delay_us) {
    tavik_set_trace_file(text.c_str(), TAVIK_TRACE_TEXT);
    tavik_set_trace_file(pcap.c_str(), TAVIK_TRACE_PCAP);
    for (const WireDir dir : {WireDir::kHostToMcu, WireDir::kMcuToHost}) {
      std::thread([dir, frame] {
        std::vector<uint8_t> unit = frame;
        unit.push_back(0x5C);
        for (;;) TapBytes(dir, unit.data(), unit.size());
      }).detach();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    std::exit(0);
  };
  // "" when the files are whole, else what is wrong with them.
  const auto check = [&]() -> std::string {
    std::ifstream f(pcap, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
    if (file.size() < 24) return "no pcap header";
    size_t at = 24;
    for (; at + 16 <= file.size(); at += 16 + file[at + 8]) {
      uint32_t caplen, len;
      std::memcpy(&caplen, &file[at + 8], 4);
      std::memcpy(&len, &file[at + 12], 4);
      if (caplen != len || (caplen != 2 && caplen != 1 + frame.size()) ||
          at + 16 + caplen > file.size())
        return "pcap record at " + std::to_string(at) + " of " + std::to_string(file.size()) +
               ": length " + std::to_string(caplen) + "/" + std::to_string(len);
      const std::vector<uint8_t> unit(file.begin() + at + 17, file.begin() + at + 16 + caplen);
      if (file[at + 16] > 1 || (unit != frame && unit != std::vector<uint8_t>{0x5C}))
        return "pcap record at " + std::to_string(at) + " is no unit tapped";
    }
    if (at != file.size()) return "pcap ends within a record";
    std::ifstream in(text, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!all.empty() && all.back() != '\n') return "text trace ends within a line";
    std::istringstream lines(all);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] == '#' || line.find(" ! ") != std::string::npos) continue;
      const std::string unit =
          line.substr(std::min(line.size(), line.find_first_not_of(" 0123456789.")));
      const std::string R = "\xE2\x86\x92 ", L = "\xE2\x86\x90 ";  // → ←
      const std::string f = "22 05 02 F0 03 00 14 F2 : ";
      if (unit != R + f + "host message (not understood) 02 F0 03 00 14" &&
          unit != L + f + "item update: volume 20" && unit != R + "5C : ack" &&
          unit != L + "5C : ack")
        return "text line: " + line;
    }
    return "";
  };
  EXPECT_EXIT(
      {
        for (int i = 0; i < 60; ++i) {
          const pid_t child = fork();
          if (child == 0) run(1000 + 1000 * (i % 20));
          int status = 0;
          if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) std::exit(2);
          const std::string wrong = check();
          if (!wrong.empty()) {
            std::fprintf(stderr, "exit after %d ms: %s\n", 1 + i % 20, wrong.c_str());
            std::exit(1);
          }
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(WireTraceTap, FilesThatCannotBeWrittenAndUnknownFormatsAreRefused) {
  EXPECT_EQ(tavik_set_trace_file((dir_ + "/no/such/dir/t.txt").c_str(), TAVIK_TRACE_TEXT), 0);
  EXPECT_EQ(tavik_set_trace_file((dir_ + "/no/such/dir/t.pcap").c_str(), TAVIK_TRACE_PCAP), 0);
  EXPECT_EQ(tavik_set_trace_file((dir_ + "/t.txt").c_str(), 7), 0);
  EXPECT_FALSE(tavik::platform::WireTraceOn());
}

}  // namespace

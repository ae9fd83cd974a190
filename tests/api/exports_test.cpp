// The three lists of exports agree: the module-definition file, the public
// header's prototypes and the dynamic symbols that libtavik.so defines.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr size_t kExportCount = 119;

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Name -> ordinal of every "    Name @N" line.
std::map<std::string, int> DefExports() {
  std::map<std::string, int> names;
  std::istringstream in(ReadFile(TAVIK_DEF_FILE));
  const std::regex line(R"(^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)[ \t\r]*$)");
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    if (std::regex_match(text, m, line)) {
      EXPECT_TRUE(names.emplace(m[1], std::stoi(m[2])).second) << "listed twice: " << m[1];
    }
  }
  return names;
}

// Every name declared with TAVIK_API in the header.
std::multiset<std::string> HeaderPrototypes() {
  const std::string header = ReadFile(TAVIK_HEADER_FILE);
  const std::regex proto(R"(\nTAVIK_API\s+[^;(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::multiset<std::string> names;
  for (std::sregex_iterator it(header.begin(), header.end(), proto), end; it != end; ++it)
    names.insert((*it)[1]);
  return names;
}

// Every dynamic symbol the built library defines.
std::set<std::string> LibrarySymbols() {
  std::set<std::string> names;
  const std::string command =
      std::string(TAVIK_NM) + " -D --defined-only \"" + TAVIK_LIBRARY_FILE + "\"";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return names;
  }
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    std::istringstream line(buf);
    std::string address, type, name;
    if (line >> address >> type >> name) {
      names.insert(name.substr(0, name.find('@')));  // drop a version suffix
    } else if (!address.empty()) {
      ADD_FAILURE() << "unexpected nm line: " << buf;
    }
  }
  EXPECT_EQ(0, pclose(pipe)) << command;
  return names;
}

TEST(Exports, DefinitionFileHasEveryOrdinalOnce) {
  const std::map<std::string, int> def = DefExports();
  EXPECT_EQ(kExportCount, def.size());
  std::set<int> unassigned = {33, 34, 35, 36, 37, 38, 39, 40, 41, 53, 54, 74, 86, 87, 88, 89};
  std::map<int, std::string> by_ordinal;
  for (const auto& [name, ordinal] : def) {
    EXPECT_TRUE(by_ordinal.emplace(ordinal, name).second)
        << "ordinal " << ordinal << " given to " << by_ordinal[ordinal] << " and " << name;
  }
  for (int n = 1; n <= 135; ++n) {
    EXPECT_EQ(unassigned.count(n) == 0, by_ordinal.count(n) == 1) << "ordinal " << n;
  }
  EXPECT_EQ(136, by_ordinal.rbegin()->first + 1) << "ordinals end at 135";
  EXPECT_EQ(1, def.at("TAVIK_init"));
  EXPECT_EQ(2, def.at("TAVIK_uninit"));
}

TEST(Exports, HeaderDefinitionFileAndLibraryAgree) {
  std::set<std::string> def;
  for (const auto& entry : DefExports()) def.insert(entry.first);
  const std::multiset<std::string> header_all = HeaderPrototypes();
  const std::set<std::string> header(header_all.begin(), header_all.end());
  const std::set<std::string> library = LibrarySymbols();

  EXPECT_EQ(header_all.size(), header.size()) << "a prototype appears twice";
  EXPECT_EQ(kExportCount, header.size());
  EXPECT_EQ(kExportCount, library.size());

  auto missing = [](const std::set<std::string>& from, const std::set<std::string>& in) {
    std::string out;
    for (const std::string& n : from)
      if (!in.count(n)) out += " " + n;
    return out;
  };
  EXPECT_EQ("", missing(def, header)) << "in TAVIK.def, not in tavik.h";
  EXPECT_EQ("", missing(header, def)) << "in tavik.h, not in TAVIK.def";
  EXPECT_EQ("", missing(def, library)) << "in TAVIK.def, not exported";
  EXPECT_EQ("", missing(library, def)) << "exported, not in TAVIK.def";
}

TEST(Exports, OddSpellingsAreKept) {
  const std::map<std::string, int> def = DefExports();
  for (const char* name : {"API_GetRaidoSoftmuteHighcutState", "API_SetRaidoSoftmuteHighcutState",
                           "API_SetAuidoChannel", "Vid_getContrast", "radio_RecallPreset",
                           "Audi_SetSetting", "Audi_GetSetting", "Rds_GetTAmsg"}) {
    EXPECT_EQ(1u, def.count(name)) << name;
  }
}

}  // namespace

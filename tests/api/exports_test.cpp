// SPDX-License-Identifier: Apache-2.0
// The three lists of exports agree: the module-definition file, the public
// header's prototypes and the dynamic symbols that libtavik.so defines, each
// with its symbol version; the platform library exports its versioned C API
// and, privately, its C++ interface only.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

// Every dynamic symbol a built library defines, with its version ("" when
// it has none). The version definitions themselves (absolute symbols named
// after the version) are left out.
std::map<std::string, std::string> LibrarySymbols(const char* library) {
  std::map<std::string, std::string> names;
  const std::string command = std::string(TAVIK_NM) + " -D --defined-only \"" + library + "\"";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return names;
  }
  char buf[1024];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    std::istringstream line(buf);
    std::string address, type, name;
    if (line >> address >> type >> name) {
      if (type == "A") continue;
      const size_t at = name.find('@');
      names[name.substr(0, at)] = at == std::string::npos ? "" : name.substr(at);
    } else if (!address.empty()) {
      ADD_FAILURE() << "unexpected nm line: " << buf;
    }
  }
  EXPECT_EQ(0, pclose(pipe)) << command;
  return names;
}

// Every name declared with `macro` at the start of a line in the header.
std::multiset<std::string> Prototypes(const std::string& header, const std::string& macro) {
  const std::regex proto("\n" + macro + R"(\s+[^;(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::multiset<std::string> names;
  for (std::sregex_iterator it(header.begin(), header.end(), proto), end; it != end; ++it)
    names.insert((*it)[1]);
  return names;
}

// Every name declared with TAVIK_API in the header.
std::multiset<std::string> HeaderPrototypes() {
  return Prototypes(ReadFile(TAVIK_HEADER_FILE), "TAVIK_API");
}

std::string Missing(const std::set<std::string>& from, const std::set<std::string>& in) {
  std::string out;
  for (const std::string& n : from)
    if (!in.count(n)) out += " " + n;
  return out;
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
  std::set<std::string> library;
  for (const auto& entry : LibrarySymbols(TAVIK_LIBRARY_FILE)) library.insert(entry.first);

  EXPECT_EQ(header_all.size(), header.size()) << "a prototype appears twice";
  EXPECT_EQ(kExportCount, header.size());
  EXPECT_EQ(kExportCount, library.size());

  EXPECT_EQ("", Missing(def, header)) << "in TAVIK.def, not in tavik.h";
  EXPECT_EQ("", Missing(header, def)) << "in tavik.h, not in TAVIK.def";
  EXPECT_EQ("", Missing(def, library)) << "in TAVIK.def, not exported";
  EXPECT_EQ("", Missing(library, def)) << "exported, not in TAVIK.def";
}

// libtavik.so.0 gives each of its exports the version TAVIK_0, as the
// default version ("@@"), so that programs linked now bind to it.
TEST(Exports, EveryExportCarriesTheLibraryVersion) {
  const std::map<std::string, std::string> library = LibrarySymbols(TAVIK_LIBRARY_FILE);
  EXPECT_EQ(kExportCount, library.size());
  for (const auto& [name, version] : library) EXPECT_EQ("@@TAVIK_0", version) << name;
}

// libtavik_platform.so.0: its C API (every TAVIK_PLATFORM_C_API prototype of
// the public headers) under TAVIK_PLATFORM_0, and beyond it only the C++
// interface of the platform layer (namespace tavik::platform) under the
// private version, nothing of the standard library or any other name.
TEST(Exports, PlatformLibraryVersionsItsCApiAndKeepsTheRestPrivate) {
  std::set<std::string> declared;
  for (const auto& entry : std::filesystem::directory_iterator(TAVIK_INCLUDE_DIR)) {
    if (entry.path().extension() != ".h") continue;
    const std::multiset<std::string> names =
        Prototypes(ReadFile(entry.path().c_str()), "TAVIK_PLATFORM_C_API");
    declared.insert(names.begin(), names.end());
  }
  EXPECT_LE(10u, declared.size()) << "too few TAVIK_PLATFORM_C_API prototypes found";

  std::set<std::string> c_api;
  size_t private_count = 0;
  for (const auto& [name, version] : LibrarySymbols(TAVIK_PLATFORM_LIBRARY_FILE)) {
    if (version == "@@TAVIK_PLATFORM_0") {
      c_api.insert(name);
      continue;
    }
    EXPECT_EQ("@@TAVIK_PLATFORM_PRIVATE", version) << name;
    // _ZN: a function or object (_ZNK: a const member function),
    // _ZTV/_ZTI/_ZTS: a vtable or typeinfo, each of a name in
    // tavik::platform (N5tavik8platform).
    EXPECT_TRUE(std::regex_match(name, std::regex("_Z(N|NK|TVN|TIN|TSN)5tavik8platform.*")))
        << name;
    ++private_count;
  }
  EXPECT_LT(0u, private_count) << "the driver links against the platform's C++ interface";
  EXPECT_EQ("", Missing(declared, c_api)) << "declared, not exported as TAVIK_PLATFORM_0";
  EXPECT_EQ("", Missing(c_api, declared)) << "exported as TAVIK_PLATFORM_0, not declared";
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

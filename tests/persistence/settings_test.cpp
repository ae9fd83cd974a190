// SPDX-License-Identifier: Apache-2.0
// Settings load and save on real files: every key kind round trips, the
// exact bytes of a saved file, hand-written files, a missing file, and the
// failure paths of the save, which never damage the settings file.
#include "persistence/settings.h"

#include <gtest/gtest.h>
#ifndef _WIN32
// The helper process and the file-size limit of the cases below.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "settings_keys.h"
#include "temp_root.h"

namespace tavik {
namespace {

using test::DebugCapture;
using test::KeyKind;
using test::KeyRow;
using test::ReadBytes;
using test::ReadSlot;
using test::SettingKeys;
using test::SettingsFileText;
using test::StoreSlot;
using test::TempRoot;
using test::WriteBytes;

// The tests compare the whole message, so the double space and the space before the line end
// count. The digit is the only difference between a save that worked and one that failed.
const char kSavedOk[] = "WritePrivateProfileString  cccccc! 1 \n";
const char kSavedFailed[] = "WritePrivateProfileString  cccccc! 0 \n";

// Distinct values for every key: numbers over the whole signed range, bytes
// with the high bit set, both flag states.
uint32_t DistinctValue(size_t i, const KeyRow& row) {
  // The result depends on the row's index, so a value that lands in a neighbouring key of the same
  // kind is noticed.
  switch (row.kind) {
    case KeyKind::kByte:
      // From index 36 on, 7 * i is greater than 250 and the unsigned subtraction wraps, but the
      // low 8 bits stay right: index 0 gives 250, and index 36 gives 254.
      return static_cast<uint32_t>(250 - 7 * i) & 0xFF;
    case KeyKind::kFlag:
      return static_cast<uint32_t>(i % 2);
    case KeyKind::kNumber:
      // Index 6 gives 0x80000006, which the file must show as -2147483642.
      if (i % 3 == 0) return 0x80000000u + static_cast<uint32_t>(i);  // negative
      return static_cast<uint32_t>(i * 100003);
    case KeyKind::kText:
      break;
  }
  // Reached for the text key only, whose value the tests set through SetVersion.
  return 0;
}

// The file shows a number as signed and a byte as unsigned: 0xFFFFFFFD is "-3" for a number key,
// but its low byte is "253" for a byte key.
std::string AsSaved(const KeyRow& row, uint32_t value) {
  if (row.kind == KeyKind::kNumber) return std::to_string(static_cast<int32_t>(value));
  return std::to_string(value & 0xFF);
}

TEST(Settings, EveryKeyKindRoundTrips) {
  // The version text is the MCU's bytes: a line break in it stays on the
  // key's line (as '?'), or the rest would load as a section of its own and
  // end [setup] there.
  const struct {
    const char* name;
    std::u16string version;
    std::string saved;      // UTF-8
    std::u16string loaded;  // what the next load gives back
  } cases[] = {
      {"text beyond ASCII", u"V\u00E4 1.02-\u20AC", "V\xC3\xA4 1.02-\xE2\x82\xAC",
       u"V\u00E4 1.02-\u20AC"},
      {"line breaks", u"V1\r\n[x]\nk=9\r", "V1??[x]?k=9?", u"V1??[x]?k=9?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const auto& keys = SettingKeys();
    std::vector<std::string> texts;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].kind == KeyKind::kText) {
        texts.push_back(c.saved);
        continue;
      }
      StoreSlot(keys[i], DistinctValue(i, keys[i]));
      texts.push_back(AsSaved(keys[i], DistinctValue(i, keys[i])));
    }
    test::SetVersion(c.version);

    DebugCapture debug;
    SaveSettings();
    EXPECT_EQ(debug.Messages(), std::vector<std::string>{kSavedOk});
    EXPECT_EQ(ReadBytes(root.Settings()), SettingsFileText(texts));
    EXPECT_FALSE(std::filesystem::exists(root.Temporary()));

    for (const KeyRow& row : keys) {
      if (row.kind != KeyKind::kText) StoreSlot(row, 77);
    }
    test::SetVersion(u"other");
    LoadSettings();
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(keys[i].key);
      if (keys[i].kind != KeyKind::kText) {
        EXPECT_EQ(ReadSlot(keys[i]), DistinctValue(i, keys[i]));
      }
    }
    EXPECT_EQ(test::Version(), c.loaded);
  }
}

TEST(Settings, SavedFileHasExactlyTheseBytes) {
  TempRoot root;
  // One value per row of SettingKeys, in its order; the version's 0 only holds its place. The
  // negative entries show the difference between the kinds: -3 for the balance byte is saved as
  // 253, while 0xFFFFFFFF for the subwoofer number is saved as -1.
  const uint32_t values[] = {3,
                             10170,
                             1,
                             5,
                             1,  // radio
                             9000,
                             9010,
                             9020,
                             9030,
                             9040,
                             9050,
                             9060,
                             9070,
                             9080,
                             9090,
                             9100,
                             9110,  // presets
                             9120,
                             9130,
                             9140,
                             9150,
                             9160,
                             9170,  //
                             1,
                             12,
                             31,
                             0,
                             1,
                             1,
                             0,
                             1,
                             0,
                             1,
                             0,
                             1,
                             1,  // switches
                             2,
                             255,  // flickers
                             0,    // version (text)
                             1,
                             4,
                             20,
                             7,
                             static_cast<uint32_t>(-3),
                             7,
                             static_cast<uint32_t>(-14),
                             0,
                             14,
                             0xFFFFFFFFu,
                             1234567890,
                             1,
                             3,
                             2,
                             1,
                             0,
                             3,
                             2,
                             45,
                             0,
                             60,
                             1};
  const auto& keys = SettingKeys();
  // Stops the test when a key is added without a value, before the loop could read past the end of
  // the array.
  ASSERT_EQ(std::size(values), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].kind != KeyKind::kText) StoreSlot(keys[i], values[i]);
  }
  test::SetVersion(u"MCU_V1.02_20090312");

  SaveSettings();
  // Written out by hand instead of taken from SettingsFileText, so a wrong name or order in the
  // key table, or a fault in that helper, cannot hide in both sides of the comparison.
  const char* const lines[] = {
      "[radio]",
      "m_first_run_flag=3",
      "m_current_freq=10170",
      "m_current_band=1",
      "m_current_channel=5",
      "m_current_ST=1",
      "m_channel_freq0=9000",
      "m_channel_freq1=9010",
      "m_channel_freq2=9020",
      "m_channel_freq3=9030",
      "m_channel_freq4=9040",
      "m_channel_freq5=9050",
      "m_channel_freq6=9060",
      "m_channel_freq7=9070",
      "m_channel_freq8=9080",
      "m_channel_freq9=9090",
      "m_channel_freq10=9100",
      "m_channel_freq11=9110",
      "m_channel_freq12=9120",
      "m_channel_freq13=9130",
      "m_channel_freq14=9140",
      "m_channel_freq15=9150",
      "m_channel_freq16=9160",
      "m_channel_freq17=9170",
      "m_SW_LOC=1",
      "m_cur_PTY=12",
      "m_set_PTY=31",
      "m_manual_flag=0",
      "m_NO_PTY_flag=1",
      "m_SW_ST=1",
      "m_SW_TA=0",
      "m_SW_AF=1",
      "m_SW_EON=0",
      "m_SW_REG=1",
      "m_cur_TA=0",
      "m_cur_TP=1",
      "m_cur_EON=1",
      "m_flick_TA=2",
      "m_flick_AF=255",
      "[setup]",
      "m_MCU_version=MCU_V1.02_20090312",
      "m_disp_loud=1",
      "m_disp_eq=4",
      "m_disp_volume=20",
      "m_disp_mixvol=7",
      "m_disp_balance=253",
      "m_disp_fader=7",
      "m_disp_bass=242",
      "m_disp_middle=0",
      "m_disp_treble=14",
      "m_disp_subwoof=-1",
      "m_mcu_time=1234567890",
      "m_disp_mixact=1",
      "m_disp_loudc=3",
      "m_disp_bassc=2",
      "m_disp_middlec=1",
      "m_disp_treblec=0",
      "m_disp_bassq=3",
      "m_disp_middleq=2",
      "m_contrast=45",
      "m_brightness=0",
      "m_color=60",
      "cam_onoff=1",
  };
  // 61 keys and two section headers.
  ASSERT_EQ(std::size(lines), 63u);
  std::string expected;
  for (const char* line : lines) expected += std::string(line) + "\r\n";
  EXPECT_EQ(ReadBytes(root.Settings()), expected);
}

TEST(Settings, MissingFileLoadsZerosAndEmptyVersion) {
  TempRoot root;
  const auto& keys = SettingKeys();
  for (const KeyRow& row : keys) {
    // Starts from non-zero values, so the zeros expected below must come from the load and not
    // from stores that were never set.
    if (row.kind != KeyKind::kText) StoreSlot(row, 9);
  }
  test::SetVersion(u"old");

  DebugCapture debug;
  LoadSettings();
  for (const KeyRow& row : keys) {
    SCOPED_TRACE(row.key);
    if (row.kind != KeyKind::kText) {
      EXPECT_EQ(ReadSlot(row), 0u);
    }
  }
  EXPECT_EQ(test::Version(), u"");
  // Loading must not create the file it did not find.
  EXPECT_FALSE(std::filesystem::exists(root.Settings()));

  // One lookup per key (38 radio, 22 setup numbers, the version text), two
  // messages each.
  const auto messages = debug.Messages();
  ASSERT_EQ(messages.size(), 2u * 61u);
  // Messages come in pairs, one from the failed read and one from the lookup that needed it, hence
  // the step of 2.
  for (size_t i = 0; i < messages.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i],
              "ReadIniFile, CreateFile failed on INI file: \\My Documents\\ZEL.ini, err 2\n");
    EXPECT_EQ(messages[i + 1],
              "GetString, Could not ReadIniFile INI file: \\My Documents\\ZEL.ini\n");
  }
}

TEST(Settings, HandWrittenFileInAnotherOrderLoadsAndIsRewrittenInOrder) {
  TempRoot root;
  // The lines cover what an editor may leave behind: sections and keys out of order, a section
  // name in capitals, spaces around "=", a quoted value, bare LF line ends, and the same key in a
  // section that must not count. Values are also out of shape: 12abc must load as 12, and 300 is
  // too large for a byte.
  WriteBytes(root.Settings(),
             "; written by hand\r\n"
             "[other]\r\n"
             "m_disp_volume=99\r\n"
             "[SETUP]\r\n"
             "cam_onoff = 5\r\n"
             "m_MCU_version=\"ABCDEFGHIJKLMNOPQRSTUVWXY\"\r\n"
             "m_disp_balance=-3\r\n"
             "m_disp_volume=21\r\n"
             "m_color=12abc\r\n"
             "m_current_freq=7000\r\n"  // a radio key in the wrong section
             "extra_key=1\r\n"
             "\r\n"
             "[radio]\n"
             "; presets\n"
             "m_channel_freq17=10800\n"
             "m_channel_freq1=9000\n"
             "m_current_band=300\n"
             "m_SW_TA=5\n"
             "unknown=4\n");
  LoadSettings();

  RadioState& radio = RadioState::Instance();
  SystemState& system = SystemState::Instance();
  EXPECT_EQ(radio.GetValue(Preset18), 10800u);
  // Keys count presets from 0 and the slots from 1, so m_channel_freq1 is preset 2 and
  // m_channel_freq17 is Preset18.
  EXPECT_EQ(radio.GetValue(PresetSlot(2)), 9000u);
  EXPECT_EQ(radio.GetValue(Preset1), 0u);
  EXPECT_EQ(radio.GetValue(Frequency), 0u);  // wrong section
  EXPECT_EQ(radio.GetByte(Band), 44);        // low 8 bits of 300
  EXPECT_EQ(radio.GetFlag(TaSwitch), 1);     // any non-zero flag is 1
  EXPECT_EQ(system.GetFlag(CameraState), 1);
  EXPECT_EQ(system.GetByte(Balance), 253);  // -3 as a byte
  EXPECT_EQ(system.GetValue(Volume), 21u);  // not the [other] section's
  EXPECT_EQ(system.GetValue(MixVolume), 0u);
  EXPECT_EQ(VideoSettings::Instance().GetValue(Colour), 12u);
  EXPECT_EQ(test::Version(), u"ABCDEFGHIJKLMNOPQRS");  // the first 19 of 25

  // The save writes the whole file from the stores, so the comments, the [other] section and the
  // unknown keys are gone afterwards.
  SaveSettings();
  // Keys missing from the file were loaded as zero, so "0" is right for all but those set below.
  std::vector<std::string> values(SettingKeys().size(), "0");
  // Finds the row by key name, so the list below can follow any order and does not depend on
  // indexes.
  auto set = [&](const char* key, const char* value) {
    for (size_t i = 0; i < SettingKeys().size(); ++i) {
      if (std::string(SettingKeys()[i].key) == key) values[i] = value;
    }
  };
  set("m_channel_freq17", "10800");
  set("m_channel_freq1", "9000");
  set("m_current_band", "44");
  set("m_SW_TA", "1");
  set("cam_onoff", "1");
  set("m_MCU_version", "ABCDEFGHIJKLMNOPQRS");
  set("m_disp_balance", "253");
  set("m_disp_volume", "21");
  set("m_color", "12");
  EXPECT_EQ(ReadBytes(root.Settings()), SettingsFileText(values));
}

TEST(Settings, UnicodeFileLoadsLikeTheSameText) {
  TempRoot root;
  // Flags 1, every other key a value of its own.
  const auto& keys = SettingKeys();
  // The highest value is 61, so every one fits a byte, and none is zero, which is what a key not
  // found would load as.
  auto expected = [&](size_t i) -> uint32_t {
    return keys[i].kind == KeyKind::kFlag ? 1u : static_cast<uint32_t>(i + 1);
  };
  std::vector<std::string> values;
  for (size_t i = 0; i < keys.size(); ++i) values.push_back(std::to_string(expected(i)));
  // Index 38 is the text key; this replaces the number the loop gave it.
  values[38] = "\xC3\xA4-version";  // m_MCU_version
  std::u16string wide;
  // Goes through unsigned char because plain char may be signed: byte C3 would then widen to FFC3
  // and the search below would miss it.
  for (char c : SettingsFileText(values)) wide.push_back(static_cast<unsigned char>(c));
  // Comparing i + 1 with the size keeps wide[i + 1] inside the text, also after erase has made it
  // shorter. The two units C3 and A4 become the single unit E4.
  for (size_t i = 0; i + 1 < wide.size(); ++i) {  // the two bytes of U+00E4
    if (wide[i] == 0xC3 && wide[i + 1] == 0xA4) {
      wide[i] = u'\u00E4';
      wide.erase(i + 1, 1);
    }
  }
  WriteBytes(root.Settings(), test::Utf16LeWithMark(wide));

  LoadSettings();
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].key);
    if (keys[i].kind != KeyKind::kText) {
      EXPECT_EQ(ReadSlot(keys[i]), expected(i));
    }
  }
  EXPECT_EQ(test::Version(), u"\u00E4-version");

  // The next save writes the default code page again.
  SaveSettings();
  // The same `values` serve again, since they hold the version as UTF-8; the saved file has
  // neither the mark nor two-byte characters for plain text.
  EXPECT_EQ(ReadBytes(root.Settings()), SettingsFileText(values));
}

TEST(Settings, FileWithUtf8MarkLoadsEveryKey) {
  // An editor's UTF-8 byte-order mark in front of "[radio]" hides no section.
  TempRoot root;
  const auto& keys = SettingKeys();
  std::vector<std::string> values;
  for (size_t i = 0; i < keys.size(); ++i) {
    values.push_back(keys[i].kind == KeyKind::kFlag ? "1" : std::to_string(i + 1));
  }
  values[38] = "V-1.0";  // m_MCU_version
  WriteBytes(root.Settings(), "\xEF\xBB\xBF" + SettingsFileText(values));

  LoadSettings();
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].key);
    if (keys[i].kind != KeyKind::kText) {
      EXPECT_EQ(std::to_string(ReadSlot(keys[i])), values[i]);
    }
  }
  EXPECT_EQ(test::Version(), u"V-1.0");

  // The next save writes the file without the mark.
  SaveSettings();
  EXPECT_EQ(ReadBytes(root.Settings()), SettingsFileText(values));
}

TEST(Settings, SecondLoadPutsTheFileValuesBack) {
  TempRoot root;
  test::StoreGeneration(5);
  SaveSettings();
  LoadSettings();
  // Puts values into the stores that differ from the file's in every key, so only a load that
  // really sets the stores again gives generation 5 back.
  test::StoreGeneration(6);
  LoadSettings();
  for (const KeyRow& row : SettingKeys()) {
    SCOPED_TRACE(row.key);
    if (row.kind != KeyKind::kText) {
      EXPECT_EQ(ReadSlot(row), test::GenerationValue(row, 5));
    }
  }
  EXPECT_EQ(test::Version(), u"gen5");
}

#ifndef _WIN32
// Runs the save-loop helper with fork and exec, which are POSIX (the helper
// is built for POSIX only).
TEST(Settings, SaveWithoutLoadWritesTheInitialValues) {
  // A fresh process, so that the stores hold their initial values.
  TempRoot root;
  // The child gets a copy of this process, with the stores as earlier tests left them; the exec
  // below replaces it with a new program.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The path is given twice, as the program to run and as its argv[0]. The cast makes the
    // closing null a pointer, which a variable argument list needs.
    execl(TAVIK_SAVE_LOOP_PATH, TAVIK_SAVE_LOOP_PATH, root.Dir().c_str(), "once",
          static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit leaves without running exit handlers or writing out
    // buffers copied from the parent, and 127 is none of the helper's own codes.
    _exit(127);
  }
  int status = 0;
  // The file may only be read once the child has ended, or the save could still be under way.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::vector<std::string> values;
  for (const KeyRow& row : SettingKeys()) {
    // Starts at "0" and is overridden step by step: 8750 for the frequency and the 18 presets, 15
    // for the two volumes, 30 for the three video keys, and nothing for the version.
    std::string v = "0";
    if (row.store == test::KeyStore::kRadio && row.kind == KeyKind::kNumber) v = "8750";
    if (std::string(row.key) == "m_disp_volume" || std::string(row.key) == "m_disp_mixvol") {
      v = "15";
    }
    if (row.store == test::KeyStore::kVideo) v = "30";
    if (row.kind == KeyKind::kText) v = "";
    values.push_back(v);
  }
  EXPECT_EQ(ReadBytes(root.Settings()), SettingsFileText(values));
}
#endif  // !_WIN32

// The settings file before each failing save, and the check after it.
class SaveFailure : public ::testing::Test {
 protected:
  // Leaves generation 1 in the file and generation 2 in the stores, so the file shows whether a
  // save took place: every key differs between the two.
  void SetUp() override {
    test::StoreGeneration(1);
    SaveSettings();
    m_old = ReadBytes(m_root.Settings());
    // A failure here is fatal, and GoogleTest then skips the test body, which would have no valid
    // file to start from.
    ASSERT_EQ(m_old, test::GenerationFileText(1));
    test::StoreGeneration(2);
  }

  // A member, so each test gets a TempRoot of its own, made before SetUp runs and kept until the
  // test is over.
  TempRoot m_root;
  std::string m_old;
};

TEST_F(SaveFailure, TemporaryFileCannotBeCreated) {
  // A directory in the temporary file's place: root may write anywhere, but
  // cannot create a file where a directory is.
  std::filesystem::create_directory(m_root.Temporary());
  DebugCapture debug;
  SaveSettings();
  EXPECT_EQ(ReadBytes(m_root.Settings()), m_old);
  EXPECT_TRUE(std::filesystem::is_directory(m_root.Temporary()));
  // This failure gives no message at all, unlike a failed write or replacement, which reports 0.
  EXPECT_TRUE(debug.Messages().empty());
}

#ifndef _WIN32
// A write failing part-way needs a file-size limit (RLIMIT_FSIZE), which
// Windows does not have.
TEST_F(SaveFailure, WriteFails) {
  // Files may grow to 300 bytes only: the save's writes fail part-way.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  limited.rlim_cur = 300;
  // Going over the limit normally raises SIGXFSZ, which ends the process; ignored as it is above,
  // the write returns an error that the save can handle.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  DebugCapture debug;
  SaveSettings();
  // Put back before the checks because the limit holds for the whole process: the second save
  // below and later tests would be cut short too.
  setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(ReadBytes(m_root.Settings()), m_old);
  EXPECT_FALSE(std::filesystem::exists(m_root.Temporary()));
  EXPECT_EQ(debug.Messages(), std::vector<std::string>{kSavedFailed});

  // With room again the same values are saved.
  SaveSettings();
  // The failed save left generation 2 in the stores, so a retry needs nothing set again.
  EXPECT_EQ(ReadBytes(m_root.Settings()), test::GenerationFileText(2));
}
#endif  // !_WIN32

TEST_F(SaveFailure, ReplacementFails) {
  // The settings file's place taken by a non-empty directory: the rename
  // cannot replace it.
  std::filesystem::remove(m_root.Settings());
  // The old file has to be removed first, as a directory cannot be created where a file is. The
  // file put inside keeps it from being empty.
  std::filesystem::create_directory(m_root.Settings());
  WriteBytes(m_root.Settings() + "/inside", "keep");
  DebugCapture debug;
  SaveSettings();
  EXPECT_EQ(debug.Messages(), std::vector<std::string>{kSavedFailed});
  // The new text was already written when the rename failed, so the save has to remove its
  // temporary file itself.
  EXPECT_FALSE(std::filesystem::exists(m_root.Temporary()));
  EXPECT_TRUE(std::filesystem::is_directory(m_root.Settings()));
  // The content is still there, so the save did not clear the directory to make room.
  EXPECT_EQ(ReadBytes(m_root.Settings() + "/inside"), "keep");
}

TEST_F(SaveFailure, StaleTemporaryFileIsReplaced) {
  // Longer than the settings text, so if the save wrote over the old file without cutting it
  // first, a tail of "x" would remain and the comparison would fail.
  WriteBytes(m_root.Temporary(), std::string(5000, 'x'));
  DebugCapture debug;
  SaveSettings();
  EXPECT_EQ(debug.Messages(), std::vector<std::string>{kSavedOk});
  EXPECT_EQ(ReadBytes(m_root.Settings()), test::GenerationFileText(2));
  EXPECT_FALSE(std::filesystem::exists(m_root.Temporary()));
}

}  // namespace
}  // namespace tavik

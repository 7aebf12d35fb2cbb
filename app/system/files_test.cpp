// The data folder's files on the real file system of either platform: the
// log's rotation, the settings document, the protected session and the
// atomic replacement under them.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/system/log.h"
#include "app/system/system.h"
#include "common/fs.h"
#include "testing/spine/spine.h"
#include "testing/system/helpers.h"

namespace orlix::system {
namespace {

using systemtest::ReadAll;
using systemtest::ScopedEnv;
using systemtest::WriteAll;

// Sorted because directory iteration has no set order. Tests compare the whole listing, so a
// leftover temporary file fails them as an extra name.
std::vector<std::string> folderNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(fs::ToUtf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// A data folder (and, on Linux, a key folder) of the test's own.
class DataFolder : public ::testing::Test {
 protected:
  // Must stay declared first: the two environment overrides build their values from its path, and
  // members are initialised in declaration order.
  spine::TempDir tmp_;
  ScopedEnv appdata_{"APPDATA", fs::ToUtf8(tmp_.path() / "roaming")};
  ScopedEnv data_home_{"XDG_DATA_HOME", fs::ToUtf8(tmp_.path() / "data")};
  std::filesystem::path dir() const { return tmp_.path() / "roaming" / "ORLIX.net"; }
};

TEST_F(DataFolder, CreatedOnEveryCall) {
  EXPECT_EQ(appDataDir(), dir());
  EXPECT_TRUE(dirExists(dir()));
  // Removing the folder between the calls shows that the second one creates it again instead of
  // relying on the first.
  std::filesystem::remove_all(dir());
  EXPECT_EQ(appDataDir(), dir());
  EXPECT_TRUE(dirExists(dir()));
  EXPECT_FALSE(dirExists(dir() / "missing"));
  WriteAll(dir() / "file", "x");
  EXPECT_FALSE(dirExists(dir() / "file"));
}

TEST_F(DataFolder, LogRotatesOnlyAboveOneMebibyte) {
  std::filesystem::create_directories(dir() / "logs");
  auto log = dir() / "logs" / "app.log";
  auto old = dir() / "logs" / "app.log.old";
  const std::string line = "2024-01-02 03:04:05.006 next\n";

  // Exactly 1048576 bytes is still within the limit, so the line is appended and the file may end
  // up larger; the size is judged before the write.
  WriteAll(log, std::string(1048576, 'a'));
  AppendLogLine(log, line);
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(std::filesystem::file_size(log), 1048576 + line.size());

  // One byte more rotates. The earlier old log is there to show that rotation overwrites it, and
  // the new line then starts a fresh log.
  WriteAll(old, "earlier old log");
  WriteAll(log, std::string(1048577, 'b'));
  AppendLogLine(log, line);
  EXPECT_EQ(std::filesystem::file_size(old), 1048577u);
  EXPECT_EQ(ReadAll(log), line);
}

TEST_F(DataFolder, LogFailuresAreSilent) {
  // Appending does not create a missing parent folder; the line is simply lost.
  AppendLogLine(dir() / "no-such-folder" / "app.log", "lost\n");
  EXPECT_FALSE(std::filesystem::exists(dir() / "no-such-folder"));
  std::filesystem::create_directories(dir() / "logs" / "app.log");  // a folder where the file belongs
  AppendLogLine(dir() / "logs" / "app.log", "lost\n");
  EXPECT_TRUE(dirExists(dir() / "logs" / "app.log"));
}

TEST_F(DataFolder, SettingsSavedTrimmedAndBadOnesRefused) {
  EXPECT_EQ(loadSettings(), "{}");
  // The byte order mark and the outer whitespace go, while the document itself is stored byte for
  // byte.
  ASSERT_TRUE(saveSettings("\xEF\xBB\xBF  {\"lang\":\"en\"}\r\n"));
  EXPECT_EQ(ReadAll(dir() / "settings.json"), R"({"lang":"en"})");
  EXPECT_EQ(loadSettings(), R"({"lang":"en"})");

  // Valid JSON is not enough: an array and null are refused because the document must be an
  // object. A lone byte order mark leaves nothing once trimmed. Each refusal must keep the
  // settings saved before it.
  for (std::string bad : {"[1]", "", "{\"lang\":", "null", "\xEF\xBB\xBF"}) {
    auto r = saveSettings(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "bad settings");
    EXPECT_EQ(ReadAll(dir() / "settings.json"), R"({"lang":"en"})") << bad;
  }
  EXPECT_EQ(folderNames(dir()), std::vector<std::string>{"settings.json"});
}

TEST_F(DataFolder, UnusableSettingsFilesReadAsEmpty) {
  // The huge entry is a well-formed object of a little over 9 MiB, so only its size can be the
  // reason it reads as empty.
  const std::pair<const char*, std::string> files[] = {
      {"binary", std::string("\0\x01\xff{", 4)},
      {"truncated", R"({"lang":"ru","servers":[1,2)"},
      {"array", "[]"},
      {"empty", ""},
      {"huge", "{\"a\":\"" + std::string(9 << 20, 'x') + "\"}"},
  };
  for (const auto& [what, bytes] : files) {
    WriteAll(dir() / "settings.json", bytes);
    EXPECT_EQ(loadSettings(), "{}") << what;
  }
  WriteAll(dir() / "settings.json", "\xEF\xBB\xBF{\"lang\":\"ru\"}\n");
  EXPECT_EQ(loadSettings(), R"({"lang":"ru"})");
  // With a folder in the file's place, loading still falls back to the empty object, but saving
  // has to report the failure.
  std::filesystem::remove(dir() / "settings.json");
  std::filesystem::create_directory(dir() / "settings.json");
  EXPECT_EQ(loadSettings(), "{}");
  EXPECT_FALSE(saveSettings("{}"));
}

TEST_F(DataFolder, SessionRoundTripKeepsTheTokenOutOfTheFile) {
  api::Session s{"ivan", "ivan@site", 4242, "tok-SECRET-123", "tg"};
  ASSERT_TRUE(saveSession(s));
  std::string file = ReadAll(dir() / "session.bin");
  EXPECT_EQ(file.find("tok-SECRET-123"), std::string::npos);
  EXPECT_EQ(file.find("ivan"), std::string::npos);
  auto back = loadSession();
  ASSERT_TRUE(back);
  // Compared as JSON text, which covers every field the serialiser writes without listing them
  // here.
  EXPECT_EQ(json::Dump(api::ToJson(*back)), json::Dump(api::ToJson(s)));

  // Saving no session is how signing out is done: it deletes the file, and doing so again with
  // nothing to delete still succeeds.
  ASSERT_TRUE(saveSession(std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(dir() / "session.bin"));
  EXPECT_FALSE(loadSession());
  EXPECT_TRUE(saveSession(std::nullopt)) << "signing out twice";
}

TEST_F(DataFolder, SessionRecordsThatCountAsSignedOut) {
  struct Case {
    const char* json;
    std::optional<std::string> user;
  };
  // A user name or a numeric Telegram id is enough to be signed in, so id 42 alone gives a session
  // with an empty name, while a token alone gives none. A field of the wrong type rejects the
  // whole record: the id "42" as a string loses even the valid name beside it.
  const Case cases[] = {
      {R"({"username":"","siteName":"","telegramId":0,"appToken":"t","via":"site"})", std::nullopt},
      {R"({"telegramId":42})", ""},
      {R"({"username":"ivan"})", "ivan"},
      {R"({"username":"ivan","telegramId":"42"})", std::nullopt},
      {R"({"username":7})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([{"username":"ivan"}])", std::nullopt},
      {R"({"username":"ivan")", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Sealed properly first, so that the record's content decides the outcome and not a failure to
    // unprotect it.
    auto sealed = dpapi(c.json, true);
    ASSERT_TRUE(sealed) << sealed.error().Text();
    WriteAll(dir() / "session.bin", *sealed);
    auto s = loadSession();
    // Keeps signed out (no value) apart from signed in with an empty name (an empty string).
    EXPECT_EQ(s ? std::optional(s->username) : std::nullopt, c.user) << c.json;
  }
}

TEST_F(DataFolder, DamagedSessionFilesAreSignedOut) {
  ASSERT_TRUE(saveSession(api::Session{"ivan", "", 0, "tok", "site"}));
  const std::string good = ReadAll(dir() / "session.bin");
  std::string flipped = good;
  // Flips a single bit in the middle and leaves the length alone, so a size check cannot catch it.
  flipped[flipped.size() / 2] ^= 0x01;
  const std::pair<const char*, std::string> files[] = {
      {"truncated", good.substr(0, good.size() - 1)},
      {"half", good.substr(0, good.size() / 2)},
      {"one byte changed", flipped},
      {"plain json", R"({"username":"ivan","appToken":"tok"})"},
      {"binary", std::string("\0\x01\x02\xff", 4)},
      {"empty", ""},
      {"huge", std::string(3 << 20, 'x')},
  };
  // The plain JSON entry would be a valid record if it were sealed; it must not be accepted
  // unsealed.
  for (const auto& [what, bytes] : files) {
    WriteAll(dir() / "session.bin", bytes);
    EXPECT_FALSE(loadSession()) << what;
  }
  std::filesystem::remove(dir() / "session.bin");
  std::filesystem::create_directory(dir() / "session.bin");
  EXPECT_FALSE(loadSession());
}

TEST_F(DataFolder, SessionErrorsDoNotCarryTheToken) {
  // The data folder's place is taken by a file: nothing can be written there.
  std::filesystem::create_directories(dir().parent_path());
  WriteAll(dir(), "not a folder");
  auto r = saveSession(api::Session{"ivan", "", 0, "tok-SECRET-123", "site"});
  ASSERT_FALSE(r);
  // Walks the whole cause chain, since a wrapped inner error could carry the token even when the
  // outer text does not.
  for (const Error* e = &r.error(); e != nullptr; e = e->Cause()) {
    EXPECT_EQ(e->Text().find("tok-SECRET-123"), std::string::npos) << e->Text();
  }
  EXPECT_FALSE(loadSession());
}

TEST_F(DataFolder, ProtectedBytesOpenOnlyWhole) {
  // The second sample needs its explicit length of 9, because it starts with a zero byte that
  // would otherwise end the string at once.
  for (std::string plain : {std::string(), std::string("\0\xff binary", 9), std::string(100000, 'z')}) {
    auto sealed = dpapi(plain, true);
    ASSERT_TRUE(sealed) << sealed.error().Text();
    auto again = dpapi(plain, true);
    ASSERT_TRUE(again);
    EXPECT_NE(*sealed, *again) << "each protection is salted";
    auto opened = dpapi(*sealed, false);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(*opened, plain);
  }
  // Empty input cannot be opened, although an empty string can be sealed: its sealed form is not
  // empty.
  EXPECT_FALSE(dpapi("", false));
  EXPECT_FALSE(dpapi("garbage that was never protected", false));
}

TEST_F(DataFolder, ReplaceUserFileLeavesTheNewFileOnly) {
  auto target = appDataDir() / "settings.json";
  ASSERT_TRUE(replaceUserFile(target, "first"));
  ASSERT_TRUE(replaceUserFile(target, "second, longer"));
  // Going from longer to empty content shows that the old bytes are replaced as a whole and not
  // overwritten in place.
  ASSERT_TRUE(replaceUserFile(target, ""));
  EXPECT_EQ(ReadAll(target), "");
  ASSERT_TRUE(replaceUserFile(target, "last"));
  EXPECT_EQ(ReadAll(target), "last");
  EXPECT_EQ(folderNames(dir()), std::vector<std::string>{"settings.json"});
}

TEST_F(DataFolder, ReplaceUserFileFailsWithTheTargetUnchanged) {
  // Creates the data folder first, so the failure below can only come from the missing subfolder,
  // which must not be created on the way.
  ASSERT_EQ(appDataDir(), dir());
  EXPECT_FALSE(replaceUserFile(dir() / "missing" / "x.json", "data"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "missing"));

  // A folder with something in it cannot be replaced by a file. The listing afterwards also proves
  // that the failed attempt left no temporary file behind.
  std::filesystem::create_directories(dir() / "taken" / "inside");
  EXPECT_FALSE(replaceUserFile(dir() / "taken", "data"));
  EXPECT_TRUE(dirExists(dir() / "taken" / "inside"));
  EXPECT_EQ(folderNames(dir()), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace orlix::system

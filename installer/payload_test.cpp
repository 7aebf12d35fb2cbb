/*
 * Checks driver detection, the mapping of entry names to paths, the install order and the errors
 * for damaged archives. The first two tests run tables of names through free functions and need no
 * archive. The other two build small archives in memory with MakeArchive and keep the string alive
 * while the payload reads from it.
 */
#include <gtest/gtest.h>

#include "common/fs.h"
#include "installer/installer_testing.h"
#include "installer/payload.h"

namespace orlix::installer {
namespace {

// The false cases hold ".sys" in the wrong place: before another extension, in a folder name, or
// as the start of a longer extension. A bare "sys" has no dot and fails too.
TEST(PayloadTest, DriverFilesAreTheSysFilesAnyCase) {
  struct Case {
    const char* path;
    bool driver;
  } cases[] = {
      {"zapret/bin/WinDivert64.sys", true},
      {R"(zapret\bin\WINDIVERT64.SYS)", true},
      {"a.Sys", true},
      {".sys", true},
      {"zapret/bin/WinDivert.dll", false},
      {"sys", false},
      {"a.sys.new", false},
      {"a.sys/readme.txt", false},
      {R"(x.sys\y)", false},
      {"a.sysx", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDriver(c.path), c.driver) << c.path;
}

TEST(PayloadTest, EntryNamesStayInsideTheFolder) {
  const std::filesystem::path folder = fs::FromUtf8("base") / "ORLIX.net";
  // Each name is paired with the elements expected below the folder, so the expected path is built
  // without parsing the name again.
  struct Good {
    const char* name;
    std::vector<const char*> elements;
  } good[] = {
      {"OrlixService.exe", {"OrlixService.exe"}},
      {"zapret/bin/winws2.exe", {"zapret", "bin", "winws2.exe"}},
      {R"(zapret\lua\zapret-lib.lua)", {"zapret", "lua", "zapret-lib.lua"}},
      {R"(licenses\)", {"licenses"}},
      {"a..b/.hidden/x.y", {"a..b", ".hidden", "x.y"}},
      {"console.txt", {"console.txt"}},
      {"COM10", {"COM10"}},
      {"папка/файл.txt", {"папка", "файл.txt"}},
  };
  // The names that look risky but must pass are "a..b" (dots inside an element), "console.txt"
  // (only starts like a device) and "COM10" (two digits).
  for (const auto& g : good) {
    std::filesystem::path want = folder;
    for (const char* e : g.elements) want /= fs::FromUtf8(e);
    auto got = EntryPath(folder, g.name);
    ASSERT_TRUE(got.has_value()) << g.name;
    EXPECT_EQ(*got, want) << g.name;
  }
  // These cover climbing out, absolute paths, drives, shares, streams, device names, trailing dots
  // or blanks, empty elements and refused characters. A name like "zapret/../../x.dll" fails at
  // its first "..", before any path is compared.
  const char* bad[] = {
      "",
      R"(..\OrlixService.exe)",
      "../OrlixService.exe",
      R"(zapret\..\..\x.dll)",
      "zapret/../../x.dll",
      "a/./b",
      R"(\Windows\System32\x.dll)",
      "/etc/passwd",
      R"(C:\Windows\x.dll)",
      "C:x.dll",
      "D:",
      R"(\\server\share\x.dll)",
      "//server/share/x.dll",
      "OrlixService.exe:evil",
      "OrlixService.exe::$DATA",
      "CON",
      "con.txt",
      "zapret/NUL",
      "zapret/bin/aux.dll",
      "LPT1",
      "com9.log",
      "CONIN$",
      "COM\xc2\xb9",
      ".. ",
      "... ",
      "x.",
      "x ",
      "zapret./x",
      "a//b",
      "a/b//",
      "a\tb",
      "what?.txt",
      "a*b",
      "a<b>c",
      "a|b",
      "a\"b",
  };
  for (const char* b : bad) {
    auto got = EntryPath(folder, b);
    // The message is built only when the assertion fails, which is when got holds a path to print.
    ASSERT_FALSE(got.has_value()) << b << " -> " << fs::ToUtf8(*got);
    EXPECT_EQ(got.error().Text(), "bad payload path") << b;
  }
}

// Drivers sit second and fourth in the archive, with different case, so the test sees both the
// move to the front and the kept order within each group.
TEST(PayloadTest, DriversComeFirstAndEachGroupKeepsArchiveOrder) {
  std::string archive = testing::MakeArchive({{"a.exe", "1"},
                                              {"zapret/bin/WinDivert64.sys", "2"},
                                              {"b.dll", "3"},
                                              {"other.SYS", "4"},
                                              {"c.txt", "5"}});
  auto p = Payload::Open(archive);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  std::vector<std::string> order;
  for (const auto* e : p->InstallOrder()) order.push_back(e->name);
  EXPECT_EQ(order, (std::vector<std::string>{"zapret/bin/WinDivert64.sys", "other.SYS", "a.exe", "b.dll", "c.txt"}));
  // Five files of one byte each.
  EXPECT_EQ(p->TotalBytes(), 5u);
}

TEST(PayloadTest, DamagedArchivesAreNamedAsThePayload) {
  // Five thousand equal bytes give a.exe enough compressed data for the flipped byte further down
  // to fall inside it.
  std::string archive = testing::MakeArchive({{"a.exe", std::string(5000, 'a')}, {"b.dll", "bbbb"}});
  struct Case {
    const char* what;
    std::string archive;
    const char* text;
  } cases[] = {
      {"missing", "", "payload: zip: not an archive (too short)"},
      {"truncated", archive.substr(0, archive.size() - 30), "payload: zip: end of central directory not found"},
  };
  for (const auto& c : cases) {
    auto p = Payload::Open(c.archive);
    ASSERT_FALSE(p.has_value()) << c.what;
    EXPECT_EQ(p.error().Text(), c.text) << c.what;
  }
  std::string flipped = archive;
  // A zip local header takes 30 bytes and the name "a.exe" 5 more, so offset 45 lies past both.
  flipped[45] = static_cast<char>(flipped[45] ^ 0x40);  // in a.exe's compressed data
  auto p = Payload::Open(flipped);
  // Open reads only the directory, which the flip leaves intact; the damage shows once Verify
  // decompresses the entry.
  ASSERT_TRUE(p.has_value());
  auto verified = p->Verify();
  ASSERT_FALSE(verified.has_value());
  EXPECT_TRUE(verified.error().Text().starts_with("payload: zip: \"a.exe\": ")) << verified.error().Text();
}

}  // namespace
}  // namespace orlix::installer

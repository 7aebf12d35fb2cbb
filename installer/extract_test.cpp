// The extraction against the real file system of the platform (natively,
// and Windows under Wine): what is written, what is left alone, what a bad
// payload does, and how a held file is retried.

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "installer/extract.h"
#include "installer/files.h"
#include "installer/hold.h"
#include "installer/installer_testing.h"
#include "testing/spine/spine.h"

namespace orlix::installer {
namespace {

using namespace std::chrono_literals;
using testing::File;

// A failed read becomes a marker text, so a comparison fails with a readable value.
std::string Read(const std::filesystem::path& p) { return fs::ReadFile(p, 1 << 24).value_or("<missing>"); }

void Write(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  // The stream is a temporary that closes at the end of the statement, so the data is in the file
  // before the next step.
  std::ofstream(p, std::ios::binary) << data;
}

// Every file below `dir`, relative, with its content.
std::map<std::string, std::string> Tree(const std::filesystem::path& dir) {
  // Keys use forward slashes on each platform, and folders are listed too, so a comparison also
  // catches a stray empty folder. A missing `dir` gives an empty map.
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string rel = fs::ToUtf8(std::filesystem::relative(e.path(), dir).generic_u8string());
    out[rel] = e.is_directory() ? "<dir>" : Read(e.path());
  }
  return out;
}

// The tests rely on positions here: 0 is the large first file, 3 the driver, 6 the last file. The
// driver stands behind other files so that writing it first is visible, and both kinds of
// separator occur.
const std::vector<File> kProduct = {
    {"ORLIX.net.exe", "app " + std::string(300000, 'a')},
    {"OrlixService.exe", "service"},
    {"licenses/", ""},
    {R"(zapret\bin\WinDivert64.sys)", "driver v2"},
    {"zapret/bin/WinDivert.dll", "library"},
    {"zapret/lists/list-general.txt", "discord.com\n"},
    {"geoip.dat", std::string(70000, 'g')},
};

class ExtractTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir_.path() / "ORLIX.net"; }
  std::filesystem::path driver() const { return folder() / "zapret" / "bin" / "WinDivert64.sys"; }

  // Each call builds a new archive and a new extractor over the same folder, so a second call acts
  // as a later run of the installer.
  Result<void> Extract(const std::vector<File>& files, const Progress& progress = {}) {
    archive_ = testing::MakeArchive(files);
    extractor_.emplace(Payload::Open(archive_), clock_);
    return extractor_->Extract(folder(), progress);
  }

  spine::TempDir dir_;
  testing::InstantClock clock_;
  std::string archive_;
  // Declared last and so destroyed first, because the extractor keeps a reference to clock_.
  std::optional<Extractor> extractor_;
};

TEST_F(ExtractTest, WritesEveryEntryWithItsFoldersAndReportsProgressPerFile) {
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  auto r = Extract(kProduct, [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); });
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // The three zapret folders have no entries of their own; they come from creating the parents of
  // the files.
  std::map<std::string, std::string> want = {
      {"ORLIX.net.exe", kProduct[0].data},  {"OrlixService.exe", "service"},
      {"licenses", "<dir>"},                 {"zapret", "<dir>"},
      {"zapret/bin", "<dir>"},               {"zapret/bin/WinDivert64.sys", "driver v2"},
      {"zapret/bin/WinDivert.dll", "library"}, {"zapret/lists", "<dir>"},
      {"zapret/lists/list-general.txt", "discord.com\n"}, {"geoip.dat", kProduct[6].data},
  };
  EXPECT_EQ(Tree(folder()), want);
  uint64_t total = 0;
  for (const auto& f : kProduct) total += f.data.size();
  ASSERT_EQ(seen.size(), 6u);  // the folder entry is no file
  // "driver v2" is 9 bytes long.
  EXPECT_EQ(seen.front(), std::make_pair(uint64_t{9}, total));  // the driver went first
  EXPECT_EQ(seen.back(), std::make_pair(total, total));
  // Strictly rising, since no file in kProduct is empty.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1].first, seen[i].first);
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(ExtractTest, AnIdenticalDriverStaysAndEverythingElseIsRewritten) {
  ASSERT_TRUE(Extract(kProduct).has_value());
  // Setting the files back a day makes a rewrite visible: a replaced file is a new one with a
  // current time, while a file left alone keeps the old time.
  const auto old = std::filesystem::file_time_type::clock::now() - 24h;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder())) {
    if (e.is_regular_file()) std::filesystem::last_write_time(e.path(), old);
  }
  // A pending copy of the same driver goes; one of another driver stays.
  Write(fs::FromUtf8(fs::ToUtf8(driver()) + ".new"), "driver v2");
  Write(folder() / "zapret" / "bin" / "WinDivert.dll.new", "not ours to judge");

  const auto driver_time = std::filesystem::last_write_time(driver());  // as the file system keeps it
  // The payload is unchanged, so the driver is skipped for its matching digest, while the other
  // files are written without being compared.
  ASSERT_TRUE(Extract(kProduct).has_value());
  EXPECT_EQ(std::filesystem::last_write_time(driver()), driver_time);
  EXPECT_FALSE(std::filesystem::exists(fs::FromUtf8(fs::ToUtf8(driver()) + ".new")));
  EXPECT_TRUE(std::filesystem::exists(folder() / "zapret" / "bin" / "WinDivert.dll.new"));
  for (const char* rewritten : {"ORLIX.net.exe", "OrlixService.exe", "geoip.dat", "zapret/bin/WinDivert.dll"}) {
    // The hour of margin keeps coarse file system timestamps from deciding the result.
    EXPECT_GT(std::filesystem::last_write_time(folder() / fs::FromUtf8(rewritten)), old + 1h) << rewritten;
  }

  // A driver that differs is replaced.
  auto v3 = kProduct;
  // As long as "driver v2", so the size check passes and only the digest can tell the two apart.
  v3[3].data = "driver v3";
  ASSERT_TRUE(Extract(v3).has_value());
  EXPECT_EQ(Read(driver()), "driver v3");
}

TEST_F(ExtractTest, ABadPayloadStopsBeforeWritingAnything) {
  // The payload holds a file of this name too, so a write made too early would change the content.
  Write(folder() / "OrlixService.exe", "installed before");
  Write(dir_.path() / "outside.txt", "keep");
  std::string good = testing::MakeArchive(kProduct);
  std::string flipped = good;
  flipped[200] = static_cast<char>(flipped[200] ^ 0x20);  // inside ORLIX.net.exe's data
  auto escaping = kProduct;
  // Placed behind two good entries, and the device name below behind all of them, so a check made
  // entry by entry while writing would leave files behind and fail the test.
  escaping.insert(escaping.begin() + 2, File{R"(..\outside.txt)", "overwritten"});
  auto device = kProduct;
  device.push_back({"zapret/CON", "x"});
  struct Case {
    const char* what;
    std::string archive;
    std::string error_start;
  } cases[] = {
      {"empty", "", "payload: zip: not an archive"},
      {"truncated", good.substr(0, good.size() / 2), "payload: zip: end of central directory not found"},
      {"corrupted", flipped, "payload: zip: \"ORLIX.net.exe\": "},
      {"escaping", testing::MakeArchive(escaping), "bad payload path"},
      {"device", testing::MakeArchive(device), "bad payload path"},
  };
  for (const auto& c : cases) {
    // Open may fail here already; the extractor then holds that error and Extract returns it.
    Extractor x(Payload::Open(c.archive), clock_);
    auto r = x.Extract(folder());
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_TRUE(r.error().Text().starts_with(c.error_start)) << c.what << ": " << r.error().Text();
    // Comparing the whole tree also shows that no folder was created.
    EXPECT_EQ(Tree(folder()), (std::map<std::string, std::string>{{"OrlixService.exe", "installed before"}}))
        << c.what;
    EXPECT_EQ(Read(dir_.path() / "outside.txt"), "keep") << c.what;
  }
}

TEST_F(ExtractTest, TemporaryFilesOfAKilledRunAreRemovedAndNothingElse) {
  Write(folder() / "OrlixService.exe.0badf00d.new", "half");
  // A leftover in a subfolder shows that the search covers the folders of all targets, not just
  // the top one.
  Write(folder() / "zapret" / "bin" / "WinDivert.dll.1234abcd.new", "half");
  // Each name misses the pattern in one way: a random part of five characters, a "g" that is no
  // hex digit, seven digits instead of eight, a target the payload lacks, and no suffix at all.
  const std::vector<std::string> kept = {"OrlixService.exe.notes.new", "OrlixService.exe.0badf00g.new",
                                         "OrlixService.exe.0badf00.new", "other.exe.0badf00d.new", "user.txt"};
  for (const auto& k : kept) Write(folder() / k, "mine");
  ASSERT_TRUE(Extract(kProduct).has_value());
  auto tree = Tree(folder());
  EXPECT_FALSE(tree.contains("OrlixService.exe.0badf00d.new"));
  EXPECT_FALSE(tree.contains("zapret/bin/WinDivert.dll.1234abcd.new"));
  for (const auto& k : kept) EXPECT_EQ(tree[k], "mine") << k;
  // 7 entries, 3 folders and 5 kept files make 15, so an additional leftover would show.
  EXPECT_EQ(tree.size(), kProduct.size() + 3 + kept.size());  // three folders besides licenses
}

TEST_F(ExtractTest, AHeldFileIsRetriedEveryHalfSecondAndWrittenOnceFree) {
  std::unique_ptr<testing::Hold> hold = testing::HoldFile(folder() / "OrlixService.exe");
  clock_.on_sleep = [&](int n) {
    // Released during the fourth pause, so the fifth attempt succeeds and four sleeps are
    // recorded.
    if (n == 4) hold.reset();
  };
  ASSERT_TRUE(Extract(kProduct).has_value());
  EXPECT_EQ(clock_.Sleeps(), std::vector<std::chrono::nanoseconds>(4, 500ms));
  EXPECT_EQ(Read(folder() / "OrlixService.exe"), "service");
}

TEST_F(ExtractTest, AFileHeldForElevenAttemptsNamesItselfAndADriverAsksToCloseWinDivert) {
  struct Case {
    const char* entry;
    // Built from parts because a backslash separates folders only on Windows, while the entry name
    // keeps its archive spelling.
    std::filesystem::path held;
  } cases[] = {
      {"OrlixService.exe", "OrlixService.exe"},
      {R"(zapret\bin\WinDivert64.sys)", std::filesystem::path("zapret") / "bin" / "WinDivert64.sys"},
  };
  for (const auto& c : cases) {
    // A clock for each case, so the sleeps counted below belong to one run.
    testing::InstantClock clock;
    // Removes what the previous case wrote; otherwise the check for OrlixService.exe at the end
    // could see an old file.
    std::filesystem::remove_all(folder());
    // The content differs from the payload, so a held driver is really replaced and not skipped as
    // identical.
    Write(folder() / c.held, "an older build");
    auto hold = testing::HoldFile(folder() / c.held);
    archive_ = testing::MakeArchive(kProduct);
    Extractor x(Payload::Open(archive_), clock);
    auto r = x.Extract(folder());
    ASSERT_FALSE(r.has_value()) << c.entry;
    // Ten pauses lie between eleven attempts.
    EXPECT_EQ(clock.Sleeps(), std::vector<std::chrono::nanoseconds>(10, 500ms)) << c.entry;
    const std::string& text = r.error().Text();
    // The advice about WinDivert needs both a driver and an error code that means in use. Where
    // holding a file yields another code, the driver gets the general message with its entry name.
    if (testing::kHeldIsInUse && IsDriver(c.entry)) {
      EXPECT_TRUE(text.starts_with("Не удалось обновить WinDivert64.sys. Закройте программы, использующие WinDivert, "
                                   "или перезагрузите компьютер и повторите установку. rename "))
          << text;
    } else {
      // The error comes from the rename: the temporary file beside the target could be written,
      // and only replacing the held file failed.
      EXPECT_TRUE(text.starts_with(std::string(c.entry) + ": rename ")) << text;
    }
    EXPECT_TRUE(files::IsInUse(FindSysCode(r.error()).value_or(0)) == testing::kHeldIsInUse) << text;
    // The first failure stops the install: a held driver stops it before any other file.
    if (IsDriver(c.entry)) {
      EXPECT_FALSE(std::filesystem::exists(folder() / "OrlixService.exe"));
    }
  }
}

TEST_F(ExtractTest, MatchingNeedsARegularFileOfTheSameSizeAndDigest) {
  archive_ = testing::MakeArchive({{"a.bin", "abcdef"}});
  Extractor x(Payload::Open(archive_), clock_);
  // Refers into the payload owned by x, so x has to outlive it.
  const zip::Entry& e = x.payload().Entries()[0];
  const auto p = dir_.path() / "a.bin";
  EXPECT_FALSE(x.MatchesPayload(e, p));  // missing
  std::filesystem::create_directories(p);
  EXPECT_FALSE(x.MatchesPayload(e, p));  // a folder
  std::filesystem::remove(p);
  Write(p, "abcdeX");
  EXPECT_FALSE(x.MatchesPayload(e, p));  // same size, other bytes
  // Seven bytes against six, so the size alone rejects it.
  Write(p, "abcdefg");
  EXPECT_FALSE(x.MatchesPayload(e, p));
  Write(p, "abcdef");
  EXPECT_TRUE(x.MatchesPayload(e, p));
#ifndef _WIN32
  // The link leads to a file that matches, yet it is refused, because the link itself is not a
  // regular file.
  std::filesystem::create_symlink(p, dir_.path() / "link.bin");
  EXPECT_FALSE(x.MatchesPayload(e, dir_.path() / "link.bin"));
#endif
}

TEST_F(ExtractTest, AReplacementThatFailsLeavesTheOldFileAndNoTemporaryFile) {
  const auto p = dir_.path() / "settings.bin";
  Write(p, "old");
  auto failed = replaceFile(p, [](const zip::Sink& sink) -> Result<void> {
    // Some bytes reach the temporary file before the source fails, so there is a partial file to
    // clean up.
    if (auto r = sink("new but cut"); !r) return r;
    return Fail("source broke");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "source broke");
  // Listing the whole folder is what proves that no temporary file with a random name is left.
  EXPECT_EQ(Tree(dir_.path()), (std::map<std::string, std::string>{{"settings.bin", "old"}}));
  ASSERT_TRUE(replaceFile(p, [](const zip::Sink& sink) { return sink("new"); }).has_value());
  EXPECT_EQ(Tree(dir_.path()), (std::map<std::string, std::string>{{"settings.bin", "new"}}));
  // A folder that does not exist: the create fails and says where.
  auto missing = replaceFile(dir_.path() / "no" / "x.bin", [](const zip::Sink& sink) { return sink("x"); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Text().starts_with("create ")) << missing.error().Text();
}

}  // namespace
}  // namespace orlix::installer

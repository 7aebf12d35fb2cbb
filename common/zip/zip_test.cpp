/*
 * Checks writer and reader against each other, mostly in memory: Archive builds an archive through
 * Writer and StringOutput, and Read or List with Extract takes it apart again. Other tests damage
 * archives, make the output or the sink fail, or misuse the writer, and expect an error. The last
 * ones go through FileOutput and a real file in a temporary folder.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/fs.h"
#include "common/zip/output.h"
#include "common/zip/reader.h"
#include "common/zip/writer.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::zip {
namespace {

struct Content {
  std::string name;
  std::string data;
};

// A linear congruential generator from a fixed seed, so equal lengths give equal bytes and a test
// can rebuild the expected content instead of keeping it. The top byte is used because the low
// bits of such a generator repeat after short periods.
std::string Incompressible(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Uses EXPECT rather than ASSERT, which needs a function returning void. An empty entry gets a
// Create and no Write; 100000 bytes take 15 writes, the last of 2000.
std::string Archive(const std::vector<Content>& entries, SysTime when) {
  StringOutput out;
  Writer w(out);
  for (const auto& e : entries) {
    EXPECT_TRUE(w.Create(e.name, when).has_value());
    // Several writes per entry, as a file copy makes them.
    for (size_t at = 0; at < e.data.size(); at += 7000) EXPECT_TRUE(w.Write(e.data.substr(at, 7000)).has_value());
  }
  EXPECT_TRUE(w.Close().has_value());
  return out.Data();
}

// The entries cover plain text, no content, a non-ASCII name and content, data that does not
// compress and data that compresses well.
TEST(ZipWriter, EntriesReadBackInOrderWithTheirNamesTimesAndContent) {
  const std::vector<Content> entries = {
      {"service.log", "2026/12/20 10:00:00.000000 started\n"},
      {"empty.txt", ""},
      {"журнал.log", "кириллица"},
      {"big.bin", Incompressible(100000)},
      {"repeat.txt", std::string(300000, 'a')},
  };
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 20;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_sec = 31;
  // Lets mktime decide whether daylight saving applies. The writer converts back to local time, so
  // the expected fields do not depend on the machine's time zone.
  tm.tm_isdst = -1;
  SysTime when = std::chrono::system_clock::from_time_t(std::mktime(&tm));

  std::string archive = Archive(entries, when);
  auto read = Read(archive, 1 << 24);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  ASSERT_EQ(read->size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ReadEntry& e = (*read)[i];
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(e.name, entries[i].name);
    EXPECT_EQ(e.data, entries[i].data);
    EXPECT_EQ(e.method, 8);
    // Only the entry at index 2 has a name with bytes of 0x80 or more.
    EXPECT_EQ((e.flags & 0x0800) != 0, i == 2) << "UTF-8 flag only on the non-ASCII name";
    EXPECT_EQ(e.dos_date, (2026 - 1980) << 9 | 12 << 5 | 20);
    // The odd second is lost to the two-second unit: 31 / 2 gives 15.
    EXPECT_EQ(e.dos_time, 13 << 11 | 45 << 5 | 31 / 2);
  }
  // The limit is 106000 bytes: the random part at full size plus 6000 for the 300000 repeated
  // letters and all the headers.
  EXPECT_LT(archive.size(), 100000u + 300000u / 50) << "repetitive content is compressed";
}

// With no entries the archive is just an end record, unlike the zero-byte input that
// DamagedArchivesAreErrors expects to fail.
TEST(ZipWriter, EmptyArchiveIsValid) {
  auto read = Read(Archive({}, std::chrono::system_clock::now()), 1024);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_TRUE(read->empty());
}

// Fails every write once `budget` bytes have gone through.
class FailingOutput final : public Output {
 public:
  explicit FailingOutput(size_t budget) : budget_(budget) {}
  Result<void> Write(std::string_view data) override {
    // A write that does not fit is refused whole and leaves the budget as it was, so a smaller one
    // could still succeed later. The writer itself has to remember the failure.
    if (data.size() > budget_) return Fail("disk full");
    budget_ -= data.size();
    return {};
  }

 private:
  size_t budget_;
};

// A budget of 0 refuses the first local header. 40 admits its 35 bytes, 30 fixed and 5 of name,
// but not the compressed data; 200 leaves 165, still too few. The results before Close are ignored
// because the budget decides which call fails first.
TEST(ZipWriter, FirstOutputErrorIsStickyAndReachesClose) {
  for (size_t budget : {0u, 40u, 200u}) {
    SCOPED_TRACE(budget);
    FailingOutput out(budget);
    Writer w(out);
    (void)w.Create("a.log", std::chrono::system_clock::now());
    (void)w.Write(Incompressible(5000));
    (void)w.Create("b.log", std::chrono::system_clock::now());
    auto closed = w.Close();
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().Text(), "disk full");
  }
}

// Each misuse gets its own writer: errors are sticky, so on a shared one the later checks would
// pass because of the first.
TEST(ZipWriter, MisuseIsAnError) {
  StringOutput out;
  Writer w(out);
  EXPECT_FALSE(w.Write("no entry yet").has_value());
  StringOutput out2;
  Writer w2(out2);
  ASSERT_TRUE(w2.Close().has_value());
  EXPECT_FALSE(w2.Create("late.txt", std::chrono::system_clock::now()).has_value());
  StringOutput out3;
  Writer w3(out3);
  EXPECT_FALSE(w3.Create(std::string(70000, 'n'), std::chrono::system_clock::now()).has_value());
}

TEST(ZipReader, DamagedArchivesAreErrors) {
  std::string good = Archive({{"a.txt", "hello hello hello"}, {"b.txt", Incompressible(3000)}},
                             std::chrono::system_clock::now());
  // Establishes that the undamaged archive reads, so the failures below come from the damage.
  ASSERT_TRUE(Read(good, 1 << 20).has_value());
  struct Case {
    const char* what;
    std::string archive;
  };
  // These fail at different steps: too short for an end record, no signature, an end record that
  // no longer fits, and an intact end record whose directory offset now points past it.
  std::vector<Case> cases = {
      {"empty", ""},
      {"garbage", std::string(100, 'x')},
      {"truncated end", good.substr(0, good.size() - 1)},
      {"cut in the middle", good.substr(0, good.size() / 2) + good.substr(good.size() - 22)},
  };
  std::string flipped = good;
  flipped[40] = static_cast<char>(flipped[40] ^ 0x55);  // inside a.txt's compressed data
  cases.push_back({"flipped data byte", flipped});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Read(c.archive, 1 << 20);
    EXPECT_FALSE(r.has_value());
  }
  // The first entry's 17 bytes fit and leave 83, so the second entry's 3000 exceed the limit
  // before anything is extracted.
  auto capped = Read(good, 100);
  ASSERT_FALSE(capped.has_value());
  EXPECT_NE(capped.error().Text().find("larger than"), std::string::npos);
}

TEST(ZipReader, ListThenExtractStreamsEachEntryInPiecesAndPassesSinkErrorsOn) {
  // One million bytes, so several pieces are needed, with both random and repetitive content.
  const std::string big = Incompressible(600000) + std::string(400000, 'z');
  std::string archive = Archive({{"small.txt", "abc"}, {"big.bin", big}, {"empty", ""}}, std::chrono::system_clock::now());
  auto listed = List(archive);
  ASSERT_TRUE(listed.has_value()) << listed.error().Text();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[1].name, "big.bin");
  EXPECT_EQ((*listed)[1].size, big.size());

  std::string got;
  int pieces = 0;
  auto r = Extract(archive, (*listed)[1], [&](std::string_view piece) -> Result<void> {
    EXPECT_LE(piece.size(), 256u * 1024);
    ++pieces;
    got.append(piece);
    return {};
  });
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(got, big);
  // Three pieces of 256 KiB hold only 786432 bytes, so at least four are needed.
  EXPECT_GE(pieces, 4);

  // Both the text and the code must come through Extract unchanged.
  auto refused = Extract(archive, (*listed)[1], [](std::string_view) -> Result<void> {
    return Fail(Error("disk full", 112));
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "disk full");
  EXPECT_EQ(refused.error().SysCode(), 112);

  // A directory that claims more or less than the data holds is caught by Extract.
  for (int64_t delta : {-1, 1}) {
    // One byte too few is noticed when the output exceeds the stated size, one too many when the
    // stream ends short of it. Both come before the checksum comparison, hence the same message.
    Entry lying = (*listed)[1];
    lying.size = static_cast<uint64_t>(static_cast<int64_t>(lying.size) + delta);
    auto e = Extract(archive, lying, [](std::string_view) -> Result<void> { return {}; });
    ASSERT_FALSE(e.has_value()) << delta;
    EXPECT_EQ(e.error().Text(), "zip: \"big.bin\": corrupt Deflate data") << delta;
  }
}

// Gives each test its own folder; dir_ is a reference into tmp_ and depends on being declared
// after it.
class FileOutputTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_{"orlix-zip"};
  const std::filesystem::path& dir_ = tmp_.path();
};

TEST_F(FileOutputTest, TruncatesAnExistingFileAndWritesTheWholeArchive) {
  auto path = dir_ / "report.zip";
  // Longer than the archive that replaces it. Were the old bytes kept, they would follow the end
  // record and Read would not find it.
  ASSERT_TRUE(fs::WriteFileAtomic(path, std::string(200000, 'z')).has_value());
  {
    // The scope destroys the writer first, then the output it refers to, which closes the file
    // before it is read back.
    auto out = FileOutput::Create(path);
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    Writer w(**out);
    ASSERT_TRUE(w.Create("x.txt", std::chrono::system_clock::now()).has_value());
    ASSERT_TRUE(w.Write(Incompressible(10000)).has_value());  // larger than the buffer
    ASSERT_TRUE(w.Write("tail").has_value());
    ASSERT_TRUE(w.Close().has_value());
  }
  auto bytes = fs::ReadFile(path, 1 << 20);
  ASSERT_TRUE(bytes.has_value());
  auto read = Read(*bytes, 1 << 20);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].data, Incompressible(10000) + "tail");
}

// The parent folder is not created on demand. Only the \"open \" prefix is compared, because the
// rest holds the path and the system's own wording.
TEST_F(FileOutputTest, MissingFolderIsAnOpenError) {
  auto out = FileOutput::Create(dir_ / "no-such-folder" / "report.zip");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Text().rfind("open ", 0), 0u) << out.error().Text();
}

}  // namespace
}  // namespace orlix::zip

/*
 * Writes small archives with the project's own Writer, damages some of them byte by byte, and
 * reads them back through Archive. The tests cover intact content, the isolation of one bad entry
 * from its neighbours, files that must be refused, and random damage.
 */
#include "common/zip/archive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "common/fs.h"
#include "common/zip/output.h"
#include "common/zip/writer.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::zip {
namespace {

// Each Write makes a new numbered file in the temporary directory, so archives opened earlier in a
// test keep their own file. ReadAll turns failures into text starting with "error: ", which lets a
// test compare content and errors in the same way.
class ArchiveTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& bytes) {
    auto p = dir_ / ("a" + std::to_string(++files_) + ".zip");
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  static std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    StringOutput out;
    Writer w(out);
    for (const auto& [name, data] : entries) {
      EXPECT_TRUE(w.Create(name, std::chrono::system_clock::now()).has_value());
      EXPECT_TRUE(w.Write(data).has_value());
    }
    EXPECT_TRUE(w.Close().has_value());
    return out.Data();
  }

  // The whole entry, or the reader's error text.
  static std::string ReadAll(Archive& a, size_t i, size_t piece = 1000) {
    auto r = a.OpenEntry(i);
    if (!r) return "error: " + r.error().Text();
    std::string out;
    std::string buf(piece, '\0');
    for (;;) {
      auto n = (*r)->Read(buf.data(), buf.size());
      if (!n) return "error: " + n.error().Text();
      if (*n == 0) return out;
      out.append(buf.data(), *n);
    }
  }

  testing::TempDir tmp_{"orlix-archive-test"};
  const std::filesystem::path& dir_ = tmp_.path();
  int files_ = 0;
};

TEST_F(ArchiveTest, ReadsEntriesInOrderInPiecesOfAnySize) {
  std::string big(1 << 20, '\0');
  std::mt19937 rng(7);
  // Seven random letters carry about 2.8 bits each, so the data can shrink but stays far larger
  // than one 64 KiB input chunk. The fixed seed repeats the same bytes on each run.
  for (char& c : big) c = static_cast<char>(rng() % 7 + 'a');
  auto path = Write(Zip({{"service.log", "one\ntwo\n"}, {"empty", ""}, {"журнал.log", big}}));
  auto a = Archive::Open(path);
  ASSERT_TRUE(a) << a.error().Text();
  ASSERT_EQ((*a)->Entries().size(), 3u);
  EXPECT_EQ((*a)->Entries()[2].name, "журнал.log");
  EXPECT_EQ((*a)->Entries()[2].size, big.size());
  // From many tiny reads to one buffer as large as the biggest entry. Reading all entries again
  // for each size also shows that one open archive can be reread.
  for (size_t piece : {13, 4096, 1 << 20}) {
    EXPECT_EQ(ReadAll(**a, 0, piece), "one\ntwo\n");
    EXPECT_EQ(ReadAll(**a, 1, piece), "");
    EXPECT_EQ(ReadAll(**a, 2, piece), big) << piece;
  }
  // Index 3 is one past the last entry.
  EXPECT_FALSE((*a)->OpenEntry(3).has_value());
}

TEST_F(ArchiveTest, ADamagedEntryFailsAloneAndFilesThatAreNoArchiveAreRefused) {
  const std::string good = std::string(50000, 'x') + "tail";
  std::string bytes = Zip({{"first", good}, {"second", "hello, second entry"}, {"third", good}});
  auto a = Archive::Open(Write(bytes));
  ASSERT_TRUE(a);
  const auto second = (*a)->Entries()[1];

  std::string flipped = bytes;
  // 30 is the fixed local header size; with the 6-byte name the changed byte lies 38 bytes after
  // the start of the header.
  flipped[second.local + 30 + second.name.size() + 2] ^= 0x55;  // inside its Deflate data
  auto b = Archive::Open(Write(flipped));
  // Open still succeeds, as it reads the directory and not the entries' data.
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(ReadAll(**b, 0), good);
  EXPECT_TRUE(ReadAll(**b, 1).starts_with("error: zip: \"second\": ")) << ReadAll(**b, 1);
  // The third entry is read after the failure, from the same stream.
  EXPECT_EQ(ReadAll(**b, 2), good);

  std::string header = bytes;
  // Breaks the first byte of the local header's signature, which OpenEntry checks.
  header[second.local] = 'Q';
  auto c = Archive::Open(Write(header));
  ASSERT_TRUE(c);
  EXPECT_EQ(ReadAll(**c, 1), "error: zip: \"second\": local header is damaged");
  EXPECT_EQ(ReadAll(**c, 2), good);

  // The first two are shorter than an end record, the third has no signature, and the last two
  // have lost the end of the file.
  for (const std::string& junk : {std::string(), std::string("PK"), std::string(100, 'z'),
                                  bytes.substr(0, bytes.size() - 10), bytes.substr(0, bytes.size() / 2)}) {
    EXPECT_FALSE(Archive::Open(Write(junk)).has_value()) << junk.size();
  }
  EXPECT_FALSE(Archive::Open(dir_ / "missing.zip").has_value());
}

TEST_F(ArchiveTest, RandomDamageNeverCrashesAndNeverReadsPastTheDeclaredSize) {
  std::string bytes = Zip({{"a", std::string(20000, 'a')}, {"b", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}});
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string damaged = bytes;
    // Overwrites up to four random bytes, which may hit headers, data or the directory.
    for (int k = 0; k < 4; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    auto a = Archive::Open(Write(damaged));
    if (!a) continue;
    for (size_t i = 0; i < (*a)->Entries().size(); ++i) {
      std::string got = ReadAll(**a, i, 333);
      // Damage to a name, for instance, can leave the content readable, so success is allowed and
      // only its length is bounded.
      if (!got.starts_with("error: ")) {
        EXPECT_LE(got.size(), (*a)->Entries()[i].size);
      }
    }
  }
}

}  // namespace
}  // namespace orlix::zip

// The archives must satisfy real zip tools, not only our own reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.h"
#include "common/zip/output.h"
#include "common/zip/reader.h"
#include "common/zip/writer.h"
#include "testing/shell/shell.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::zip {
namespace {

using orlix::testing::Shell;

// dir_ refers to the path inside tmp_, so tmp_ has to be declared, and thus constructed, first.
class ZipPeer : public ::testing::Test {
 protected:
  testing::TempDir tmp_{"orlix-zip-peer"};
  const std::filesystem::path& dir_ = tmp_.path();
};

// The names are deliberately not in alphabetical order, so the listing shows that entries keep the
// order of their Create calls.
TEST_F(ZipPeer, UnzipTestsOurArchiveAndListsEntriesInOrder) {
  auto path = dir_ / "ours.zip";
  {
    // The inner scope closes the file before unzip opens it.
    auto out = FileOutput::Create(path);
    ASSERT_TRUE(out.has_value());
    Writer w(**out);
    for (const char* name : {"b-first.log", "a-second.log", "status.json"}) {
      ASSERT_TRUE(w.Create(name, std::chrono::system_clock::now()).has_value());
      ASSERT_TRUE(w.Write(std::string(5000, name[0])).has_value());
    }
    ASSERT_TRUE(w.Close().has_value());
  }
  // `unzip -t` decompresses the entries and compares their checksums, which exercises the data
  // descriptors and the directory together.
  auto [rc, text] = Shell("unzip -t " + path.string());
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("No errors detected"), std::string::npos) << text;
  auto [rc2, names] = Shell("unzip -Z1 " + path.string());
  EXPECT_EQ(rc2, 0);
  EXPECT_EQ(names, "b-first.log\na-second.log\nstatus.json\n");
}

TEST_F(ZipPeer, ReadsAnArchiveMadeByZip) {
  ASSERT_TRUE(fs::WriteFileAtomic(dir_ / "one.txt", std::string(10000, 'q')).has_value());
  ASSERT_TRUE(fs::WriteFileAtomic(dir_ / "two.txt", "short").has_value());
  // The long run of one letter compresses well, while zip normally stores content as short as
  // \"short\", so the reader meets both methods. `-X` leaves out extra file attributes.
  auto [rc, text] = Shell("cd " + dir_.string() + " && zip -q -X theirs.zip one.txt two.txt");
  ASSERT_EQ(rc, 0) << text;
  auto bytes = fs::ReadFile(dir_ / "theirs.zip", 1 << 20);
  ASSERT_TRUE(bytes.has_value());
  auto read = Read(*bytes, 1 << 20);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].name, "one.txt");
  EXPECT_EQ((*read)[0].data, std::string(10000, 'q'));
  EXPECT_EQ((*read)[1].data, "short");
}

}  // namespace
}  // namespace orlix::zip

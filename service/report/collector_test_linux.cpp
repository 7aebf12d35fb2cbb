// Cases that need POSIX facilities: symbolic links, /dev/full and unzip.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.h"
#include "common/testing/fake_clock.h"
#include "common/zip/reader.h"
#include "service/report/collector.h"
#include "service/server/standins.h"
#include "testing/shell/shell.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::report {
namespace {

class CollectorPosixTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_ / "logs"); }
  testing::TempDir tmp_{"orlix-report-posix"};
  const std::filesystem::path& dir_ = tmp_.path();
  FakeClock clock_;
  server::StandInTunnel tunnel_{clock_};
  Collector collector_{dir_, tunnel_, clock_};
};

TEST_F(CollectorPosixTest, UnopenableLogIsLeftOutAndUnzipAcceptsTheArchive) {
  ASSERT_TRUE(fs::WriteFileAtomic(dir_ / "logs" / "service.log", std::string(20000, 's')).has_value());
  std::filesystem::create_symlink(dir_ / "gone", dir_ / "logs" / "engine.log");
  auto path = collector_.Collect();
  ASSERT_TRUE(path.has_value()) << path.error().Text();

  auto [rc, out] = orlix::testing::Shell("unzip -t " + *path);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;

  auto entries = zip::Read(*fs::ReadFile(*path, 1 << 20), 1 << 20);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "service.log");
  EXPECT_EQ((*entries)[1].name, "status.json");
}

TEST_F(CollectorPosixTest, FailingToWriteTheEndIsTheErrorAndNoPath) {
  // The archive's own name points at a device that refuses every write; the
  // small archive sits in the write buffer until the end is written.
  auto name = "report-" + FormatLocal(clock_.Now(), TimeLayout::kCompact) + ".zip";
  std::filesystem::create_symlink("/dev/full", dir_ / name);
  auto path = collector_.Collect();
  ASSERT_FALSE(path.has_value());
  EXPECT_NE(path.error().Text().find("write "), std::string::npos) << path.error().Text();
}

}  // namespace
}  // namespace orlix::report

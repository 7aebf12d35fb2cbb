#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.h"
#include "common/json.h"
#include "common/testing/fake_clock.h"
#include "common/zip/reader.h"
#include "service/report/collector.h"
#include "service/server/standins.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::report {
namespace {

class CollectorTest : public ::testing::Test {
 protected:
  void WriteLog(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(dir_ / "logs");
    ASSERT_TRUE(fs::WriteFileAtomic(dir_ / "logs" / name, content).has_value());
  }

  // Reads the archive back with a limit of 16 MiB (1 << 24), far above what the tests write.
  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded with
  // EXPECT and an empty list is returned.
  std::vector<zip::ReadEntry> Entries(const std::string& path) {
    auto bytes = fs::ReadFile(fs::FromUtf8(path), 1 << 24);
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return {};
    auto entries = zip::Read(*bytes, 1 << 24);
    EXPECT_TRUE(entries.has_value()) << entries.error().Text();
    return entries ? *entries : std::vector<zip::ReadEntry>{};
  }

  static std::vector<std::string> Names(const std::vector<zip::ReadEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }

  // Members are built in this order: the folder exists before dir_ refers to its path, and the
  // clock and tunnel before the collector, which keeps references to both.
  testing::TempDir tmp_{"orlix-report"};
  const std::filesystem::path& dir_ = tmp_.path();
  FakeClock clock_;
  server::StandInTunnel tunnel_{clock_};
  Collector collector_{dir_, tunnel_, clock_};
};

TEST_F(CollectorTest, LogFilesInNameOrderThenStatusWithoutSubFolders) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> logs;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"service log only", {{"service.log", "line one\n"}}, {"service.log", "status.json"}},
      {"several, listed out of order",
       {{"zapret.log", "z"}, {"engine.log", std::string(50000, 'e')}, {"service.log", "s"}, {"service-prev.log", "p"}},
       {"engine.log", "service-prev.log", "service.log", "zapret.log", "status.json"}},
      {"no logs folder", {}, {"status.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one folder, so the logs of the case before must go first; the case without a
    // logs folder depends on it too.
    std::filesystem::remove_all(dir_ / "logs");
    for (const auto& [name, content] : c.logs) WriteLog(name, content);
    // A folder among the logs; the exact list of names below shows that it gets no entry.
    if (!c.logs.empty()) std::filesystem::create_directories(dir_ / "logs" / "archive.d");

    auto path = collector_.Collect();
    ASSERT_TRUE(path.has_value()) << path.error().Text();
    auto entries = Entries(*path);
    EXPECT_EQ(Names(entries), c.want);
    for (const auto& [name, content] : c.logs) {
      auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
      ASSERT_NE(it, entries.end());
      EXPECT_EQ(it->data, content);
    }
    // Method 8 is deflate in the zip format, expected even for a one-byte log.
    for (const auto& e : entries) EXPECT_EQ(e.method, 8) << e.name;
  }
}

TEST_F(CollectorTest, StatusOfADisconnectedServiceIsIndentedAndLeavesOutEmptyKeys) {
  auto path = collector_.Collect();
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  auto entries = Entries(*path);
  ASSERT_EQ(entries.size(), 1u);
  const std::string& text = entries[0].data;
  EXPECT_EQ(text.rfind("{\n  \"state\": \"off\",\n  \"since\": ", 0), 0u) << text;
  auto status = json::Parse(text);
  ASSERT_TRUE(status.has_value());
  for (const char* key : {"error", "proxyHttp", "proxySocks"}) EXPECT_FALSE(status->contains(key)) << key;
}

TEST_F(CollectorTest, NameCarriesTheLocalSecondAndASecondRequestInItOverwrites) {
  WriteLog("service.log", "first");
  auto first = collector_.Collect();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, fs::ToUtf8(dir_ / ("report-" + FormatLocal(clock_.Now(), TimeLayout::kCompact) + ".zip")));

  WriteLog("service.log", "second, longer than the first");
  clock_.Advance(std::chrono::milliseconds(300));
  auto again = collector_.Collect();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  // Entry 0 is the log, because status.json comes last.
  EXPECT_EQ(Entries(*again)[0].data, "second, longer than the first");
  size_t archives = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) archives += e.path().extension() == ".zip";
  EXPECT_EQ(archives, 1u);
}

TEST_F(CollectorTest, UnwritableDataFolderIsTheError) {
  Collector missing(dir_ / "no-such-folder", tunnel_, clock_);
  auto path = missing.Collect();
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().Text().rfind("open ", 0), 0u) << path.error().Text();
}

}  // namespace
}  // namespace orlix::report

/*
 * Checks the log through its real process-wide state: first the line layouts through a sink, then
 * appending to a file. Sink, layout and file are put back along the way, since other tests in the
 * process share them.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "common/fs.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix {
namespace {

TEST(Log, LineFormatsAndFileSink) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  log::Printf("state -> %s %s", "on", "");
  log::SetLayout(TimeLayout::kAppLog);
  log::Line("app line");
  log::SetLayout(TimeLayout::kServiceLog);
  // The sink captures the local vector, so it must go before the vector does.
  log::SetSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  // The empty second argument leaves a space before the line feed.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} state -> on \n)")));
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} app line\n)")));

  testing::TempDir tmp("orlix-log-test");
  const auto& dir = tmp.path();
  auto file = dir / "service.log";
  {
    std::ofstream(file, std::ios::binary) << "old line\n";
  }
  ASSERT_TRUE(log::OpenFile(file));
  log::Line("appended");
  // Opening a file does not create its parent directory.
  EXPECT_FALSE(log::OpenFile(dir / "missing" / "x.log"));  // keeps the open file
  log::Line("still there");
  log::UseStderr();
  std::string text = fs::ReadFile(file, 1 << 20).value();
  EXPECT_TRUE(text.starts_with("old line\n"));
  EXPECT_TRUE(text.contains(" appended\n"));
  EXPECT_TRUE(text.contains(" still there\n"));
}

}  // namespace
}  // namespace orlix

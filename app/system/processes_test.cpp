// Both app processes at once on one data folder, and a writer that dies in
// the middle of a replacement: real child processes on either platform.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "common/fs.h"
#include "testing/spine/spine.h"
#include "testing/system/helpers.h"

namespace orlix::system {
namespace {

TEST(TwoProcesses, AppendingToOneLogLoseAndMixNoLine) {
  spine::TempDir tmp;
  // Two writers of 2,600 lines of about 230 bytes cross the rotation size
  // once, so a rotation happens while the other writer is appending.
  constexpr int kLines = 2600;
  spine::Env env{{"APPDATA", fs::ToUtf8(tmp.path())}};
  {
    spine::ChildProcess a(systemtest::SystemChildExe(), {"log", "A", std::to_string(kLines)}, env,
                          tmp.path() / "a.out", tmp.path() / "a.err");
    spine::ChildProcess b(systemtest::SystemChildExe(), {"log", "B", std::to_string(kLines)}, env,
                          tmp.path() / "b.out", tmp.path() / "b.err");
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);
  }
  auto logs = tmp.path() / "ORLIX.net" / "logs";
  ASSERT_TRUE(std::filesystem::exists(logs / "app.log.old")) << "the writers never crossed the rotation size";
  EXPECT_LE(std::filesystem::file_size(logs / "app.log.old"), 1048576u + 300);
  std::istringstream lines(systemtest::ReadAll(logs / "app.log.old") + systemtest::ReadAll(logs / "app.log"));
  const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ([AB]) (\d+) ([AB]{200}))");
  std::map<std::string, int> next{{"A", 0}, {"B", 0}};
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << "a torn or mixed line: " << line.substr(0, 80);
    ASSERT_EQ(m[3].str(), std::string(200, m[1].str()[0])) << line.substr(0, 80);
    ASSERT_EQ(std::stoi(m[2].str()), next[m[1].str()]) << "a line of " << m[1] << " lost or out of order";
    ++next[m[1].str()];
  }
  EXPECT_EQ(next["A"], kLines);
  EXPECT_EQ(next["B"], kLines);
}

TEST(Replacement, AWriterKilledAnywhereLeavesTheOldOrTheNewFile) {
  spine::TempDir tmp;
  // Different sizes, so a file of the right size with the wrong tail shows too.
  const std::string a(4 << 20, 'a');
  const std::string b((3 << 20) + 7, 'b');
  std::ofstream(tmp.path() / "a", std::ios::binary) << a;
  std::ofstream(tmp.path() / "b", std::ios::binary) << b;
  auto target = tmp.path() / "settings.json";
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 60000);
  int saw_b = 0;
  constexpr int kRuns = 25;
  for (int run = 0; run < kRuns; ++run) {
    std::ofstream(target, std::ios::binary | std::ios::trunc) << a;
    spine::ChildProcess child(systemtest::SystemChildExe(),
                              {"replace", fs::ToUtf8(target), fs::ToUtf8(tmp.path() / "a"), fs::ToUtf8(tmp.path() / "b")},
                              {}, tmp.path() / "out", tmp.path() / "err");
    ASSERT_TRUE(child.started());
    // A program start costs very different times on the two platforms; the
    // random moment is counted from the writer's first replacement.
    for (int i = 0; i < 5000 && systemtest::ReadAll(tmp.path() / "out").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(systemtest::ReadAll(tmp.path() / "out"), "ready") << "run " << run;
    // The moment of the crash is the point of the test.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    child.Kill();
    child.Wait();
    std::string now = systemtest::ReadAll(target);
    ASSERT_TRUE(now == a || now == b) << "run " << run << ": a file of " << now.size() << " bytes";
    saw_b += now == b;
    EXPECT_EQ(systemtest::ReadAll(tmp.path() / "err"), "") << "run " << run;
  }
  // Not every kill may land after a finished write, but some must, or the
  // writer never got going and the test proved nothing.
  EXPECT_GT(saw_b, 0);
}

}  // namespace
}  // namespace orlix::system

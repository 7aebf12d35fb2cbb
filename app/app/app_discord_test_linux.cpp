// Restarting Discord on Linux: its processes end, and its launcher on the
// PATH starts it again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/app/app_testing.h"
#include "testing/spine/spine.h"

namespace orlix::app {
namespace {

using testing::Desktop;
using testing::Eventually;
using testing::World;

// A process (not yet waited for) runs the program at `exe`.
bool RunningFrom(const std::filesystem::path& exe) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(e.path() / "exe", ignored) != exe) continue;
    std::ifstream stat(e.path() / "stat");
    std::string pid, comm, state;
    stat >> pid >> comm >> state;
    if (state != "Z") return true;
  }
  return false;
}

class DiscordTest : public ::testing::Test {
 protected:
  Desktop& desk_ = Desktop::Get();
  World world_;
};

TEST_F(DiscordTest, RestartDiscordEndsItWaitsAndStartsItsLauncher) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  const auto bin = desk_.root() / "bin";
  std::filesystem::create_directories(bin);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  EXPECT_EQ(world_.Rejected(*app, "RestartDiscord"), "Discord не найден");

  // A running "Discord" and a launcher that writes down how it was started.
  std::filesystem::copy_file(spine::TestProgramDir() / "app_test_helper", bin / "Discord");
  const auto started = desk_.root() / "discord-started";
  { std::ofstream(bin / "discord") << "#!/bin/sh\necho \"$@\" > '" << started.string() << "'\n"; }
  std::filesystem::permissions(bin / "discord", std::filesystem::perms::owner_all);
  desk_.ClearOpened();
  spine::ChildProcess running(bin / "Discord", {"--wait"}, {}, desk_.root() / "d.out", desk_.root() / "d.err");
  ASSERT_TRUE(desk_.WaitOpened("--wait")) << "it runs under its own name";
  world_.Ok(*app, "RestartDiscord");
  EXPECT_FALSE(RunningFrom(bin / "Discord")) << "it was ended";
  running.Kill();  // in case it was not: the wait below must end
  EXPECT_EQ(running.Wait(), 128 + 9);
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(started); }));
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace orlix::app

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
  std::filesystem::copy_file("/bin/sleep", bin / "Discord");
  const auto started = desk_.root() / "discord-started";
  { std::ofstream(bin / "discord") << "#!/bin/sh\necho \"$@\" > '" << started.string() << "'\n"; }
  std::filesystem::permissions(bin / "discord", std::filesystem::perms::owner_all);
  spine::ChildProcess running(bin / "Discord", {"60"}, {}, desk_.root() / "d.out", desk_.root() / "d.err");
  world_.Ok(*app, "RestartDiscord");
  EXPECT_EQ(running.Wait(), 128 + 9) << "killed";
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(started); }));
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace orlix::app

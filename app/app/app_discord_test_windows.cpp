// Restarting Discord on Windows: taskkill ends it, and its updater in
// LOCALAPPDATA starts it again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app/app_testing.h"
#include "common/win/wide.h"
#include "testing/spine/spine.h"

namespace orlix::app {
namespace {

using testing::Desktop;
using testing::Eventually;
using testing::World;

TEST(DiscordTest, RestartDiscordEndsItWaitsAndStartsItsUpdater) {
  Desktop& desk = Desktop::Get();
  World world;
  auto app = world.MakeApp(testing::NoServicePipe());
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  const std::filesystem::path discord = std::filesystem::path(local) / L"Discord";
  std::filesystem::remove_all(discord);
  EXPECT_EQ(world.Rejected(*app, "RestartDiscord"), "Discord не найден");

  // A running Discord.exe and an updater, both stand-ins that write down how
  // they were started.
  const auto helper = spine::TestProgramDir() / "app_test_helper.exe";
  const auto bin = desk.root() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(discord);
  std::filesystem::copy_file(helper, bin / "Discord.exe", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(helper, discord / "Update.exe", std::filesystem::copy_options::overwrite_existing);
  desk.ClearOpened();
  spine::ChildProcess running(bin / "Discord.exe", {"--wait"}, {}, desk.root() / "d.out", desk.root() / "d.err");
  ASSERT_TRUE(desk.WaitOpened("--wait"));
  world.Ok(*app, "RestartDiscord");
  running.Kill();  // in case it was not ended: the wait below must end
  EXPECT_NE(running.Wait(), 137) << "taskkill ended it";
  EXPECT_TRUE(desk.WaitOpened("--processStart Discord.exe")) << ::testing::PrintToString(desk.Opened());
}

}  // namespace
}  // namespace orlix::app

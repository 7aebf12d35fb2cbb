/*
 * Runs whole command lines through ParseSwitches and compares the complete record, so a switch
 * that sets a field it should not also fails. A second test covers the four combinations of
 * uninstall flag and registered version for ModeOf.
 */
#include <gtest/gtest.h>

#include "installer/switches.h"

namespace orlix::installer {
namespace {

TEST(SwitchesTest, CommandLinesGiveTheirSwitches) {
  struct Case {
    std::vector<std::string> args;
    Switches want;
  } cases[] = {
      {{}, {}},
      {{"/quiet"}, {.quiet = true}},
      {{"/QUIET", "/Relaunch-Tray"}, {.quiet = true, .relaunch = "tray"}},
      {{"/relaunch", "/quiet"}, {.quiet = true, .relaunch = "window"}},
      {{"/quiet", "/relaunch-tray", "/relaunch"}, {.quiet = true, .relaunch = "window"}},
      {{"/quiet", "/relaunch", "/relaunch-tray"}, {.quiet = true, .relaunch = "tray"}},
      {{"/relaunch"}, {}},  // no effect without /quiet
      {{"/Uninstall", "/Quiet"}, {.quiet = true, .uninstall = true}},
      {{"/uninstall"}, {.uninstall = true}},
      {{"quiet", "-quiet", "/quiet=1", "/unknown", ""}, {}},
  };
  for (const auto& c : cases) {
    std::string line;
    // The joined arguments identify the failing case, as the cases carry no names.
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(ParseSwitches(c.args), c.want) << line;
  }
}

TEST(SwitchesTest, ModeFollowsTheUninstallSwitchThenTheRegisteredVersion) {
  // The version makes no difference once uninstall is set.
  EXPECT_EQ(ModeOf(true, "1.0.0"), "uninstall");
  EXPECT_EQ(ModeOf(true, ""), "uninstall");
  EXPECT_EQ(ModeOf(false, "1.0.0"), "upgrade");
  EXPECT_EQ(ModeOf(false, ""), "install");
}

}  // namespace
}  // namespace orlix::installer

// The order of operations and the events of each mode, against a machine
// that records them; the files are really written to a temporary folder.

#include <gtest/gtest.h>

#include "common/fs.h"
#include "installer/installer_testing.h"
#include "installer/modes.h"
#include "testing/spine/spine.h"

namespace orlix::installer {
namespace {

using testing::File;
using testing::RecordingMachine;
using Calls = std::vector<std::string>;
using Steps = std::vector<Step>;

class ModesTest : public ::testing::Test {
 protected:
  // What the recording machine names the folder's app.
  std::string App() const { return dir_ + "\\ORLIX.net.exe"; }
  // The detail recorded for a shortcut: target, working directory and description. It is the same
  // for the Start menu and the desktop, which differ only in the operation name.
  std::string Link() const { return App() + " | " + dir_ + " | ORLIX.net"; }

  // Declared first because the references below bind to its members and dir_ is built from its
  // temporary folder.
  testing::World w_{{{"ORLIX.net.exe", "app"}, {"OrlixService.exe", "service"}}};
  spine::TempDir& tmp_ = w_.tmp;
  RecordingMachine& machine_ = w_.machine;
  testing::InstantClock& clock_ = w_.clock;
  Extractor& extractor_ = w_.extractor;
  Modes& modes_ = w_.modes;
  std::string dir_ = fs::ToUtf8(w_.tmp.path() / "ORLIX.net");
};

TEST_F(ModesTest, QuietInstallRegistersEverythingAndRestartsARunningAppAsAsked) {
  // `started` holds the arguments expected after the app's path, or nothing when no launch may
  // happen. A launch needs both an app that was running and a relaunch word.
  struct Case {
    bool running;
    std::string relaunch;
    std::optional<std::string> started;
  } cases[] = {
      {true, "tray", "--updated --tray"},
      {true, "window", "--updated"},
      {true, "", std::nullopt},
      {false, "tray", std::nullopt},
      {false, "window", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new machine for each case starts with an empty record. The folder is shared, so from the
    // second case on the install writes over files that are already there.
    RecordingMachine m;
    m.app_running = c.running;
    Modes modes(m, extractor_, clock_);
    ASSERT_TRUE(modes.QuietInstall(dir_, c.relaunch).has_value());
    Calls want = {"AppRunning",
                  "CloseApp",
                  "StopService",
                  "InstallService " + dir_,
                  "SelfCopy " + dir_,
                  "StartMenuShortcut " + Link(),
                  "WriteUninstallEntry " + dir_,
                  "RefreshIcons"};
    if (c.started) want.push_back("LaunchInUserSession " + App() + " " + *c.started);
    EXPECT_EQ(m.Calls(), want) << c.running << " " << c.relaunch;
  }
  EXPECT_EQ(fs::ReadFile(fs::FromUtf8(dir_) / "OrlixService.exe", 100).value_or(""), "service");
}

TEST_F(ModesTest, QuietInstallFailuresAndWhatStillHappens) {
  // Files or service failing ends the install there.
  machine_.failing["InstallService"] = "service did not reach the running state";
  auto r = modes_.QuietInstall(dir_, "tray");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "service did not reach the running state");
  // The failed call is the last one, so no self copy, shortcut or uninstall entry follows it.
  EXPECT_EQ(machine_.Calls().back(), "InstallService " + dir_);

  // Shortcut and self copy failures are ignored; an uninstall entry failure
  // is the result, and the app is still started again.
  RecordingMachine m;
  m.app_running = true;
  // The keys are the names the machine records, so the Start menu link is "StartMenuShortcut"
  // although the method is Shortcut.
  m.failing = {{"SelfCopy", "x"}, {"StartMenuShortcut", "y"}, {"WriteUninstallEntry", "access denied"}};
  Modes modes(m, extractor_, clock_);
  r = modes.QuietInstall(dir_, "window");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "access denied");
  EXPECT_EQ(m.Calls().back(), "LaunchInUserSession " + App() + " --updated");

  // A payload that does not open stops before the service is touched again.
  RecordingMachine m2;
  // The failed open is carried into the extractor and comes out only when the files are to be
  // written. By then the app has been closed and the service stopped, which is why those calls are
  // still expected below.
  Extractor broken(Payload::Open("not a zip"), clock_);
  Modes modes2(m2, broken, clock_);
  r = modes2.QuietInstall(dir_, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "payload: zip: not an archive (too short)");
  EXPECT_EQ(m2.Calls(), (Calls{"AppRunning", "CloseApp", "StopService"}));
}

TEST_F(ModesTest, InteractiveInstallReportsEachPhaseAndEndsWithFinish) {
  Steps steps;
  auto r = modes_.Install(dir_, true, [&](const Step& s) { steps.push_back(s); });
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(steps.front(), (Step{"stop", "run", "", 5}));
  Steps no_progress;
  for (const auto& s : steps) {
    // Drops the progress events in the middle of the files phase, whose number depends on the
    // clock, and keeps the phase's opening event, which stands at exactly 10.
    if (!(s.id == "files" && s.state == "run" && s.pct > 10)) no_progress.push_back(s);
  }
  EXPECT_EQ(no_progress, (Steps{{"stop", "run", "", 5},
                                {"stop", "done", "", 5},
                                {"files", "run", "", 10},
                                {"files", "done", "", 70},
                                {"service", "run", "", 75},
                                {"service", "done", "", 75},
                                {"shortcuts", "run", "", 92},
                                {"shortcuts", "done", "", 92},
                                {"finish", "done", "", 100}}));
  EXPECT_EQ(machine_.Calls(), (Calls{"CloseApp", "StopService", "InstallService " + dir_, "SelfCopy " + dir_,
                                     "StartMenuShortcut " + Link(), "DesktopShortcut " + Link(),
                                     "WriteUninstallEntry " + dir_, "RefreshIcons"}));
  // Without the desktop box an old desktop shortcut goes.
  RecordingMachine m;
  Modes modes(m, extractor_, clock_);
  ASSERT_TRUE(modes.Install(dir_, false, [](const Step&) {}).has_value());
  // Index 5 follows CloseApp, StopService, InstallService, SelfCopy and StartMenuShortcut, the
  // place the desktop shortcut has when it is wanted.
  EXPECT_EQ(m.Calls()[5], "DeleteDesktopShortcut");
}

TEST_F(ModesTest, FileProgressMovesTheBarFromTenToSeventyAtMostEveryEightyMilliseconds) {
  std::vector<File> many;
  for (int i = 0; i < 20; ++i) many.push_back({"f" + std::to_string(i) + ".bin", std::string(1000, 'x')});
  const std::string archive = testing::MakeArchive(many);
  // The clock moves by per_now at each reading. At 0 it stands still and only the first of the 20
  // progress calls passes; at 100 ms all 20 pass; at 40 ms every second call comes 80 ms after the
  // last reported one, which gives 10.
  struct Case {
    std::chrono::milliseconds per_now;
    size_t progress_events;
  } cases[] = {{std::chrono::milliseconds(0), 1}, {std::chrono::milliseconds(100), 20}, {std::chrono::milliseconds(40), 10}};
  for (const auto& c : cases) {
    testing::InstantClock clock;
    clock.step_per_now = c.per_now;
    Extractor x(Payload::Open(archive), clock);
    RecordingMachine m;
    Modes modes(m, x, clock);
    std::vector<double> pcts;
    ASSERT_TRUE(modes
                    .Install(dir_, false,
                             [&](const Step& s) {
                               if (s.id == "files" && s.state == "run") pcts.push_back(s.pct);
                             })
                    .has_value());
    // The extra event is the phase's own "run" at 10, which the sink collects along with the
    // progress.
    ASSERT_EQ(pcts.size(), c.progress_events + 1) << c.per_now.count();
    EXPECT_EQ(pcts.front(), 10);
    for (size_t i = 1; i < pcts.size(); ++i) {
      // Strictly rising, so the first progress event already has to be above the opening 10.
      EXPECT_GT(pcts[i], pcts[i - 1]);
      EXPECT_LE(pcts[i], 70);
    }
    // Only when no call is dropped is the final one sure to be reported. At 40 ms the 19th call is
    // the last to pass, so the bar does not reach 70 through progress alone.
    if (c.progress_events == 20) {
      EXPECT_EQ(pcts.back(), 70);
    }
  }
}

TEST_F(ModesTest, AFailedPhaseReportsItsErrorAndStopsTheInstall) {
  // `pct` is the value at which the phase began, since a failure does not move the bar. `tail`
  // shows where the calls stop: nothing follows a failed StopService, while a failed
  // WriteUninstallEntry is still followed by RefreshIcons, because the error is returned only
  // after the refresh.
  struct Case {
    std::string op, phase;
    double pct;
    Calls tail;  // the last calls made
  } cases[] = {
      {"StopService", "stop", 5, {"CloseApp", "StopService"}},
      {"InstallService", "service", 75, {"InstallService " + dir_}},
      {"StartMenuShortcut", "shortcuts", 92, {"SelfCopy " + dir_, "StartMenuShortcut " + Link()}},
      {"WriteUninstallEntry", "shortcuts", 92, {"WriteUninstallEntry " + dir_, "RefreshIcons"}},
  };
  for (const auto& c : cases) {
    RecordingMachine m;
    m.failing[c.op] = "broke: " + c.op;
    Modes modes(m, extractor_, clock_);
    Steps steps;
    auto r = modes.Install(dir_, true, [&](const Step& s) { steps.push_back(s); });
    ASSERT_FALSE(r.has_value()) << c.op;
    EXPECT_EQ(r.error().Text(), "broke: " + c.op);
    EXPECT_EQ(steps.back(), (Step{c.phase, "fail", "broke: " + c.op, c.pct})) << c.op;
    Calls calls = m.Calls();
    // The tail is cut by counting back from the end, which is only valid when at least that many
    // calls were made.
    ASSERT_GE(calls.size(), c.tail.size());
    EXPECT_EQ(Calls(calls.end() - static_cast<long>(c.tail.size()), calls.end()), c.tail) << c.op;
  }
  // A payload path that escapes fails the files phase.
  const std::string escaping = testing::MakeArchive({{"../evil.exe", "x"}});
  // Taken from dir_, "../evil.exe" would land directly in the temporary folder, which is where the
  // last check looks for it. The phase fails at 10, its starting value.
  Extractor bad(Payload::Open(escaping), clock_);
  RecordingMachine m;
  Modes modes(m, bad, clock_);
  Steps steps;
  auto r = modes.Install(dir_, false, [&](const Step& s) { steps.push_back(s); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(steps.back(), (Step{"files", "fail", "bad payload path", 10}));
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "evil.exe"));
}

TEST_F(ModesTest, UninstallRemovesEverythingAndTheUserDataOnlyWhenAsked) {
  for (bool data : {false, true}) {
    RecordingMachine m;
    Modes modes(m, extractor_, clock_);
    Steps steps;
    modes.Uninstall(dir_, data, [&](const Step& s) { steps.push_back(s); });
    // The steps are the same with and without user data, as its removal has no event of its own
    // and falls within the files phase.
    EXPECT_EQ(steps, (Steps{{"stop", "run", "", 10},
                            {"stop", "done", "", 25},
                            {"service", "run", "", 30},
                            {"service", "done", "", 60},
                            {"files", "run", "", 65},
                            {"files", "done", "", 100}}));
    Calls want = {"CloseApp",        "ResetProxy",           "UninstallService " + dir_,
                  "DeleteStartMenuShortcut", "DeleteDesktopShortcut", "RemoveAutostart",
                  "DeleteUninstallEntry"};
    // User data goes after the registration and before the folder's deletion is scheduled, which
    // stays the last call.
    if (data) want.push_back("RemoveUserData");
    want.push_back("ScheduleDelete " + dir_);
    EXPECT_EQ(m.Calls(), want) << data;
  }
}

// The calls equal those of the interactive uninstall without user data, in the same order;
// RemoveUserData must not appear among them.
TEST_F(ModesTest, QuietUninstallKeepsTheUserData) {
  modes_.QuietUninstall(dir_);
  EXPECT_EQ(machine_.Calls(), (Calls{"CloseApp", "ResetProxy", "UninstallService " + dir_, "DeleteStartMenuShortcut",
                                     "DeleteDesktopShortcut", "RemoveAutostart", "DeleteUninstallEntry",
                                     "ScheduleDelete " + dir_}));
}

}  // namespace
}  // namespace orlix::installer

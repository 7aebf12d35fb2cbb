// The bound object as the page calls it: JSON in, JSON out, events to the window.

#include <gtest/gtest.h>

#include "common/fs.h"
#include "installer/installer_testing.h"
#include "installer/setup.h"
#include "testing/spine/spine.h"

namespace orlix::installer {
namespace {

using json::Value;
using testing::RecordingMachine;

// A window that records what the bound object asks of it.
class RecordingWindow final : public shell::Context {
 public:
  // Only calls that a test compares are recorded; the rest are stubs that satisfy the interface.
  void Show() override { calls.push_back("Show"); }
  void Minimise() override { calls.push_back("Minimise"); }
  void ToggleMaximise() override {}
  bool IsMaximised() override { return false; }
  void Quit() override { calls.push_back("Quit"); }
  void Emit(std::string_view name, const json::Value& data) override {
    // Name and data are kept together, so one comparison covers the whole event.
    events.push_back(Value{{"name", name}, {"data", data}});
  }
  Result<std::string> OpenFile(const shell::FileDialog&) override { return Fail("unused"); }
  Result<std::string> SaveFile(const shell::FileDialog&) override { return Fail("unused"); }
  Result<void> SetClipboard(std::string_view) override { return {}; }

  std::vector<std::string> calls;
  std::vector<Value> events;
};

class SetupTest : public ::testing::Test {
 protected:
  // The defaults give a plain install into Program Files; tests that need another mode or folder
  // pass their own.
  std::unique_ptr<installer::Setup> Make(Switches sw = {}, std::string dir = R"(C:\Program Files\ORLIX.net)") {
    auto s = std::make_unique<installer::Setup>(machine_, modes_, clock_, sw, dir);
    // Attached before the test gets the object, so events from the first call on reach window_.
    s->Attach(&window_);
    return s;
  }

  // Must stay the first member: members are initialised in declaration order, and the references
  // below bind to parts of it.
  testing::World w_{{{"OrlixService.exe", "service"}}};
  spine::TempDir& tmp_ = w_.tmp;
  RecordingMachine& machine_ = w_.machine;
  testing::InstantClock& clock_ = w_.clock;
  Extractor& extractor_ = w_.extractor;
  Modes& modes_ = w_.modes;
  RecordingWindow window_;
};

// The third case has both the uninstall switch and an installed version, and the switch decides
// the mode.
TEST_F(SetupTest, InfoNamesTheModeBothVersionsAndTheFolder) {
  struct Case {
    bool uninstall;
    std::string installed;
    const char* mode;
  } cases[] = {{false, "", "install"}, {false, "1.0.0", "upgrade"}, {true, "1.0.1", "uninstall"}};
  for (const auto& c : cases) {
    machine_.installed_version = c.installed;
    // Switches are copied into the object, so each case needs a new one.
    auto s = Make({.uninstall = c.uninstall});
    auto info = s->Call("Info", Value::array());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (Value{{"mode", c.mode}, {"version", "1.0.1"}, {"installed", c.installed},
                            {"dir", R"(C:\Program Files\ORLIX.net)"}}));
  }
}

// The first two cases show the product folder being added and, when the picked folder already has
// that name in another case, left as it is. The last two keep the starting folder.
TEST_F(SetupTest, ChoosingAFolderStartsInTheParentAndKeepsTheProductFolderName) {
  struct Case {
    Result<std::string> choice;
    std::string dir;
  } cases[] = {
      {std::string(R"(D:\Apps)"), R"(D:\Apps\ORLIX.net)"},
      {std::string(R"(D:\Apps\orlix.net)"), R"(D:\Apps\orlix.net)"},
      {std::string(), R"(C:\Program Files\ORLIX.net)"},           // cancelled
      {Fail("no dialog"), R"(C:\Program Files\ORLIX.net)"},      // failed
  };
  for (const auto& c : cases) {
    // A new machine for each case keeps its call list down to the single ChooseFolder call
    // compared below.
    RecordingMachine m;
    m.folder_choice = c.choice;
    Modes modes(m, extractor_, clock_);
    installer::Setup s(m, modes, clock_, {}, R"(C:\Program Files\ORLIX.net)");
    auto got = s.Call("ChooseDir", Value::array());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.dir);
    // The returned folder and the stored one must agree, since a later install uses the stored
    // one.
    EXPECT_EQ(s.Dir(), c.dir);
    // The dialog opens in "C:\Program Files", the parent of the current folder, not in the product
    // folder itself.
    EXPECT_EQ(m.Calls(), (std::vector<std::string>{"ChooseFolder Папка для ORLIX.net | C:\\Program Files"}));
  }
}

TEST_F(SetupTest, InstallSendsEachStepAsAnEventAndAFailureRejectsTheCall) {
  // The install target lies in the temporary folder, unlike the default of Make, so files are
  // written there and not into Program Files.
  const std::string dir = fs::ToUtf8(tmp_.path() / "ORLIX.net");
  auto s = Make({}, dir);
  ASSERT_TRUE(s->MayClose());
  // The hook looks at MayClose from inside the running install, at the point where the service is
  // being installed.
  machine_.on_call = [&](const std::string& line) {
    if (line.starts_with("InstallService")) {
      EXPECT_FALSE(s->MayClose());
    }
  };
  auto ok = s->Call("Install", Value::array({Value{{"desktop", false}}}));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // Closing is allowed again once the call has returned.
  EXPECT_TRUE(s->MayClose());
  ASSERT_FALSE(window_.events.empty());
  // Only the first and last events are compared in full, so the phases between them can change
  // without touching this test.
  EXPECT_EQ(window_.events.front(),
            (Value{{"name", "step"}, {"data", {{"id", "stop"}, {"state", "run"}, {"detail", ""}, {"pct", 5}}}}));
  EXPECT_EQ(window_.events.back(),
            (Value{{"name", "step"}, {"data", {{"id", "finish"}, {"state", "done"}, {"detail", ""}, {"pct", 100}}}}));

  // The same object is used for a second install, which also shows that the first one released its
  // lock.
  machine_.failing["InstallService"] = "service did not reach the running state";
  window_.events.clear();
  // An empty object is a valid argument: "desktop" may be left out.
  auto failed = s->Call("Install", Value::array({Value::object()}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "service did not reach the running state");
  // The reason arrives twice, as the rejection of the call and as the detail of the last step.
  EXPECT_EQ(window_.events.back()["data"]["state"], "fail");
  EXPECT_EQ(window_.events.back()["data"]["detail"], "service did not reach the running state");
}

TEST_F(SetupTest, UninstallUsesTheRegisteredFolderAndNeverFails) {
  // Differs from the folder the object was made with, so the ScheduleDelete line below shows which
  // of the two was used.
  machine_.installed_dir = R"(D:\Apps\ORLIX.net)";
  auto s = Make({.uninstall = true});
  // The single argument is the choice to remove user data; true leads to the RemoveUserData call
  // checked below.
  auto r = s->Call("Uninstall", Value::array({true}));
  ASSERT_TRUE(r.has_value());
  auto calls = machine_.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), R"(ScheduleDelete D:\Apps\ORLIX.net)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "RemoveUserData"), calls.end());
  EXPECT_EQ(window_.events.back()["data"], (Value{{"id", "files"}, {"state", "done"}, {"detail", ""}, {"pct", 100}}));
}

TEST_F(SetupTest, WindowCallsLaunchAndAddresses) {
  auto s = Make();
  ASSERT_TRUE(s->Call("Launch", Value::array()).has_value());
  EXPECT_EQ(machine_.Calls(), (std::vector<std::string>{R"(LaunchAsUser C:\Program Files\ORLIX.net)"}));
  // The test clock records the requested pause, so the 400 ms can be compared exactly.
  EXPECT_EQ(clock_.Sleeps(), (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(400)}));
  ASSERT_TRUE(s->Call("Minimize", Value::array()).has_value());
  ASSERT_TRUE(s->Call("Quit", Value::array()).has_value());
  // The first "Quit" comes from Launch, the other two entries from the direct calls. The page's
  // "Minimize" reaches the window as Minimise.
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"Quit", "Minimise", "Quit"}));

  // All four calls succeed, but only the https address is passed on.
  for (const char* url : {"https://orlix.net/terms", "http://orlix.net", "file:///C:/Windows/notepad.exe", "javascript:x"}) {
    ASSERT_TRUE(s->Call("OpenURL", Value::array({url})).has_value());
  }
  EXPECT_EQ(machine_.Calls().back(), "OpenURL https://orlix.net/terms");
  // LaunchAsUser and one OpenURL; the three other addresses left no trace.
  EXPECT_EQ(machine_.Calls().size(), 2u);
}

// Each error starts with the method's name, except for an unknown method. Info takes no arguments,
// yet an object is refused because the array check comes before the dispatch.
TEST_F(SetupTest, BadCallsAreRejectedWithTheirName) {
  auto s = Make();
  struct Case {
    const char* method;
    Value args;
    const char* error;
  } cases[] = {
      {"Install", Value::array(), "Install: bad arguments"},
      {"Install", Value::array({Value{{"desktop", "yes"}}}), "Install: bad arguments"},
      {"Uninstall", Value::array({"true"}), "Uninstall: bad arguments"},
      {"OpenURL", Value::array({42}), "OpenURL: bad arguments"},
      {"Info", Value::object(), "Info: bad arguments"},
      {"Format", Value::array(), "no method Format"},
  };
  for (const auto& c : cases) {
    auto r = s->Call(c.method, c.args);
    ASSERT_FALSE(r.has_value()) << c.method;
    EXPECT_EQ(r.error(), c.error);
  }
  // Arguments are checked before the machine is touched, so no case leaves a call behind.
  EXPECT_TRUE(machine_.Calls().empty());
}

}  // namespace
}  // namespace orlix::installer

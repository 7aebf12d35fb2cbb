// The clipboard through xclip on a real X display of the test's own; file
// dialogs through a real session bus with our stand-in portal on it, or
// through zenity where no portal is; the clear errors where the desktop
// offers neither.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>

#include "app/shell/platform.h"
#include "common/fs.h"
#include "testing/shell/eventually.h"
#include "testing/spine/spine.h"

namespace orlix::shell {
namespace {

// Changes one environment variable for a scope and restores it afterwards, unsetting it if it was
// not set before. A null value unsets the variable. Only the name's pointer is kept, so the name
// must outlive the object, as the literals used here do. The environment belongs to the whole
// process, so instances must nest and not overlap across threads.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Desktop, TheClipboardHoldsTheTextOnARealDisplay) {
  spine::TempDir dir;
  // With -displayfd 1 the server picks a free display itself and prints its number, so the test
  // cannot collide with a display already in use.
  spine::ChildProcess x("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp"}, {}, dir.path() / "x.out",
                        dir.path() / "x.err");
  std::string display;
  ASSERT_TRUE(orlix::testing::Eventually([&] {
    std::string s = fs::ReadFile(dir.path() / "x.out", 64).value_or("");
    // Without the newline the number may be only half written: "1" could still become "12". The
    // full line "12\n" gives ":12".
    if (s.find('\n') == std::string::npos) return false;
    display = ":" + s.substr(0, s.find('\n'));
    return true;
  }));
  ScopedEnv d("DISPLAY", display.c_str());
  // With WAYLAND_DISPLAY unset, PutOnClipboard takes the xclip branch even when the test runs
  // inside a Wayland session.
  ScopedEnv w("WAYLAND_DISPLAY", nullptr);
  const std::string text = "tg://proxy?server=127.0.0.1&port=1443 — «Привет»";
  ASSERT_TRUE(PutOnClipboard(text));
  auto r = spine::RunProgram("/usr/bin/xclip", {"-selection", "clipboard", "-out"}, {{"DISPLAY", display}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, text);
}

TEST(Desktop, WithoutTheToolsTheCallsFailClearly) {
  ScopedEnv path("PATH", "/nonexistent");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  // DISPLAY is set so that the missing tool, not a missing display, is what makes the clipboard
  // call fail. The display itself is not reached.
  ScopedEnv d("DISPLAY", ":99");
  auto clip = PutOnClipboard("x");
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error().Text(), "the clipboard needs wl-copy or xclip on this desktop");
  auto open = AskOpenFile({"Загрузить настройки", "", {{"Настройки ORLIX.net (*.json)", "*.json"}}});
  ASSERT_FALSE(open) << "never an empty answer that would look like a cancel";
  EXPECT_EQ(open.error().Text(), "file dialogs need zenity on this desktop");
}

// Gives an empty string until the first line has its newline, and also when the file cannot be
// read. Callers can therefore poll it without mistaking a partial line for the whole one.
std::string FirstLine(const std::filesystem::path& file) {
  std::string s = fs::ReadFile(file, 1 << 16).value_or("");
  size_t end = s.find('\n');
  return end == std::string::npos ? "" : s.substr(0, end);
}

// A session bus of the test's own that starts no services but ours, and on
// it our stand-in portal: none, running, started by the bus when asked for,
// or running without a file chooser.
enum class Portal { kNone, kRunning, kStartable, kNoFileChooser };

class Bus {
 public:
  explicit Bus(Portal portal) {
    const std::filesystem::path& dir = dir_.path();
    std::filesystem::path standin = spine::TestProgramDir() / "portal_standin";
    std::string services;
    if (portal == Portal::kStartable) {
      std::filesystem::create_directory(dir / "services");
      EXPECT_TRUE(fs::WriteFileAtomic(dir / "services" / "org.freedesktop.portal.Desktop.service",
                                      "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/sh -c 'exec " +
                                          standin.string() + " >" + (dir / "portal.out").string() + " 2>" +
                                          (dir / "portal.err").string() + "'\n"));
      services = "<servicedir>" + (dir / "services").string() + "</servicedir>";
    }
    std::string config = "<busconfig><type>session</type><listen>unix:path=" + (dir / "bus").string() +
                         "</listen><auth>EXTERNAL</auth>" + services +
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    EXPECT_TRUE(fs::WriteFileAtomic(dir / "bus.conf", config));
    daemon_ = std::make_unique<spine::ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--config-file=" + (dir / "bus.conf").string(), "--nofork", "--nopidfile",
                                 "--print-address=1"},
        spine::Env{}, dir / "bus.out", dir / "bus.err");
    // The assignment inside the condition leaves the printed address in address_ when the polling
    // succeeds.
    EXPECT_TRUE(orlix::testing::Eventually([&] { return !(address_ = FirstLine(dir / "bus.out")).empty(); }))
        << fs::ReadFile(dir / "bus.err", 1 << 16).value_or("");
    // With kNone there is nothing more to start, and with kStartable the first request must find
    // no portal running, so both end here.
    if (portal != Portal::kRunning && portal != Portal::kNoFileChooser) return;
    std::vector<std::string> args;
    if (portal == Portal::kNoFileChooser) args.push_back("--no-file-chooser");
    portal_ = std::make_unique<spine::ChildProcess>(standin, args, spine::Env{{"DBUS_SESSION_BUS_ADDRESS", address_}},
                                                    dir / "portal.out", dir / "portal.err");
    EXPECT_TRUE(orlix::testing::Eventually([&] { return FirstLine(dir / "portal.out") == "ready"; }))
        << fs::ReadFile(dir / "portal.err", 1 << 16).value_or("");
  }
  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // What the portal was asked, a line per dialog.
  std::string Calls() const {
    std::string s = fs::ReadFile(dir_.path() / "portal.out", 1 << 16).value_or("");
    // The ready line is not a call: "ready\nOpenFile title=x\n" gives "OpenFile title=x\n". Until
    // that line is complete the answer is empty.
    return s.starts_with("ready\n") ? s.substr(6) : "";
  }
  void KillBus() { daemon_->Kill(); }

 private:
  // Members are destroyed in reverse order, so the portal goes first, then the bus, and last the
  // directory that holds their socket and output files.
  spine::TempDir dir_;
  std::string address_;
  std::unique_ptr<spine::ChildProcess> daemon_, portal_;
};

const FileDialog kSettings{"", "orlix.json", {{"Настройки ORLIX.net (*.json)", "*.json"}}};

FileDialog Titled(std::string title) {
  FileDialog d = kSettings;
  d.title = std::move(title);
  return d;
}

TEST(Desktop, FileDialogsGoThroughThePortalOnTheSessionBus) {
  Bus bus(Portal::kRunning);
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  ScopedEnv path("PATH", "/nonexistent");  // no zenity to fall back on
  // An empty path stands for a cancel, which is a success with an empty string. For the error rows
  // only a part of the message is compared.
  struct Case {
    const char* title;
    bool save;
    const char* path;  // null: an error with `error` in it
    const char* error;
  } cases[] = {
      {"pick file:///tmp/my%20file%20%D0%BD%D0%B0%D1%81%D1%82%D1%80%D0%BE%D0%B9%D0%BA%D0%B8.json", false,
       "/tmp/my file настройки.json", ""},
      {"pick file:///tmp/%D1%8D%D0%BA%D1%81%D0%BF%D0%BE%D1%80%D1%82%20orlix.json", true, "/tmp/экспорт orlix.json", ""},
      {"elsewhere file:///tmp/later%20on.json", false, "/tmp/later on.json", ""},
      {"cancel", false, "", ""},
      {"cancel", true, "", ""},
      {"forged file:///tmp/planted.json", false, "", ""},  // only the portal's own answer counts
      {"fail", true, nullptr, "the desktop portal ended the dialog with 2"},
      {"pick https://example.org/orlix.json", false, nullptr, "is not a local file"},
      {"quit", false, nullptr, "the desktop portal went away"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto r = c.save ? AskSaveFile(Titled(c.title)) : AskOpenFile(Titled(c.title));
    if (c.path == nullptr) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().Text().find(c.error), std::string::npos) << r.error().Text();
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, c.path);
  }
  // The log is read after all the dialogs, so it shows the options sent along with each request
  // and not just the answers.
  std::string calls = bus.Calls();
  EXPECT_NE(calls.find("SaveFile title=cancel name=orlix.json filters=Настройки ORLIX.net (*.json):*.json,; "
                       "current=Настройки ORLIX.net (*.json) modal=1\n"),
            std::string::npos)
      << calls;
  // kSettings carries a default name for both kinds of dialog, yet only a save may pass it on.
  EXPECT_NE(calls.find("OpenFile title=cancel name= filters="), std::string::npos) << "no name proposed to open";
}

TEST(Desktop, APortalThatIsNotRunningIsStartedByTheBus) {
  Bus bus(Portal::kStartable);
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  ScopedEnv path("PATH", "/nonexistent");
  // No portal process exists at this point; the request itself makes the bus start one. PATH rules
  // out zenity, so a right answer can only come from there.
  auto r = AskOpenFile(Titled("pick file:///tmp/started.json"));
  ASSERT_TRUE(r) << r.error().Text() << fs::ReadFile(bus.dir() / "portal.err", 1 << 16).value_or("");
  EXPECT_EQ(*r, "/tmp/started.json");
}

TEST(Desktop, WithoutAPortalTheDialogIsZenitys) {
  Bus bus(Portal::kNone);
  Bus no_chooser(Portal::kNoFileChooser);
  std::filesystem::path tools = bus.dir() / "tools";
  std::filesystem::create_directory(tools);
  ASSERT_TRUE(fs::WriteFileAtomic(tools / "zenity", "#!/bin/sh\necho '/tmp/from zenity.json'\n"));
  ::chmod((tools / "zenity").c_str(), 0755);
  // The test's directory comes first, so its zenity wins over an installed one.
  ScopedEnv path("PATH", (tools.string() + ":/usr/bin:/bin").c_str());
  // Each row lacks the portal at a different stage: no address, no connection, no owner of the
  // name, and no file chooser on a portal that does run. All of them must end in zenity and not in
  // an error.
  struct Case {
    const char* name;
    std::optional<std::string> address;
  } cases[] = {
      {"no session bus", std::nullopt},
      {"a bus that is not there", "unix:path=" + (bus.dir() / "missing").string()},
      {"a bus without a portal", bus.address()},
      {"a portal without a file chooser", no_chooser.address()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address ? c.address->c_str() : nullptr);
    auto r = AskOpenFile(Titled("Загрузить настройки"));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, "/tmp/from zenity.json");
  }
}

TEST(Desktop, ABusThatDiesMidDialogIsAnErrorNotAHang) {
  Bus bus(Portal::kRunning);
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  // The dialog blocks its thread, so it runs on another one while this thread kills the bus.
  auto dialog = std::async(std::launch::async, [] { return AskOpenFile(Titled("never")); });
  // Waiting until the portal has logged the request makes sure the bus dies during the dialog. A
  // bus that died earlier would count as no portal, and the call would go to zenity.
  ASSERT_TRUE(orlix::testing::Eventually([&] { return bus.Calls().find("title=never") != std::string::npos; }));
  bus.KillBus();
  ASSERT_EQ(dialog.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = dialog.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "file dialog: bus: the bus closed the connection");
}

}  // namespace
}  // namespace orlix::shell

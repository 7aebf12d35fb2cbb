// ORLIX.net as a black box: real tray hosts and window processes against a
// real `OrlixService debug`, with Debian's Chromium (headless) found through
// PATH as the window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "app/namedevent/named_event.h"
#include "common/fs.h"
#include "service/ipc/client.h"
#include "service/ipc/records.h"
#include "testing/shell/sockets.h"
#include "testing/shell/eventually.h"
#include "testing/spine/spine.h"

namespace orlix::app {
namespace {


using orlix::testing::Eventually;

// Runs the real program in a private home, runtime directory and PATH. Children are started with
// env_, so a test that changes it must do so before Start or RunToEnd.
class Program : public ::testing::Test {
 protected:
  Program() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(run());
    std::filesystem::create_directories(bin());
    std::filesystem::permissions(run(), std::filesystem::perms(0700));
    // The product finds "chromium" in PATH; here it runs headless.
    std::ofstream(bin() / "chromium") << "#!/bin/sh\nexec /usr/bin/chromium --headless=new \"$@\"\n";
    // The stream above is a temporary that closes with its statement, so the script is whole
    // before it becomes executable.
    std::filesystem::permissions(bin() / "chromium", std::filesystem::perms(0755));
    service_.Start();
    // The bus address names a socket that nobody creates, so a host finds no tray unless the test
    // puts a real bus in its place.
    env_ = {{"HOME", home().string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_RUNTIME_DIR", run().string()},
            {"PATH", bin().string() + ":/usr/bin:/bin"},
            {"ORLIX_PIPE_NAME", service_.pipe()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()}};
  }

  // Windows outlive a killed host, so they go first, while they are still
  // found below this process; then the hosts.
  ~Program() override {
    for (pid_t pid : Windows()) {
      ::kill(pid, SIGKILL);
      Eventually([&] { return testing::CommandLine(pid).empty(); });
    }
    hosts_.clear();
  }

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path run() const { return dir_.path() / "run"; }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path exe() const { return spine::TestProgramDir() / "ORLIX.net"; }

  // hosts_ owns the process; the returned pointer stays good as the vector grows, until hosts_ is
  // cleared. The tag "host" gives host.out and host.err.
  spine::ChildProcess* Start(const std::vector<std::string>& args, const std::string& tag) {
    hosts_.push_back(std::make_unique<spine::ChildProcess>(exe(), args, env_, dir_.path() / (tag + ".out"),
                                                           dir_.path() / (tag + ".err")));
    return hosts_.back().get();
  }
  spine::ProgramResult RunToEnd(const std::vector<std::string>& args) { return spine::RunProgram(exe(), args, env_); }

  // Our processes whose command line contains `what`.
  std::vector<pid_t> Find(const std::string& what) {
    std::vector<pid_t> found;
    for (pid_t pid : testing::ProcessTree(::getpid())) {
      if (pid != ::getpid() && testing::CommandLine(pid).find(what) != std::string::npos) found.push_back(pid);
    }
    return found;
  }
  // Matches the program's path directly followed by --window, so the browser's processes do not
  // count.
  std::vector<pid_t> Windows() { return Find(exe().string() + " --window"); }
  // An event shows as a file in the runtime directory, named without the "Local\" prefix that
  // Signal takes.
  bool HasEvent(const std::string& name) { return std::filesystem::exists(run() / name); }

  // Members go in reverse order, so the directory outlives the service and the processes that
  // write into it.
  spine::TempDir dir_;
  spine::DebugService service_;
  spine::Env env_;
  std::vector<std::unique_ptr<spine::ChildProcess>> hosts_;
};

TEST_F(Program, ASecondHostHandsOverAndAKilledWindowLeavesTheHostRunning) {
  Start({"--tray"}, "host");
  // Without this wait the second start could become the host itself, and RunToEnd would not
  // return.
  ASSERT_TRUE(Eventually([&] { return HasEvent("ORLIX.net.host.show"); }));
  EXPECT_TRUE(Windows().empty()) << "--tray opens no window";

  auto second = RunToEnd({});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  ASSERT_TRUE(Eventually([&] { return Windows().size() == 1 && HasEvent("ORLIX.net.window.show"); }))
      << "the first host opened its window";
  ASSERT_TRUE(Eventually([&] { return !Find("--remote-debugging-pipe").empty(); }));
  EXPECT_EQ(testing::ListeningOrOutside(::getpid()), std::vector<std::string>{})
      << "no process of the app listens or reaches past loopback";

  std::string log = fs::ReadFile(home() / ".config" / "ORLIX.net" / "logs" / "app.log", 1 << 20).value_or("");
  EXPECT_NE(log.find("tray: no StatusNotifierItem watcher on the session bus; running without an icon"), std::string::npos)
      << log;

  // SIGKILL leaves the window no chance to close its browser, which must end by itself.
  pid_t window = Windows()[0];
  ::kill(window, SIGKILL);
  ASSERT_TRUE(Eventually([&] { return Windows().empty() && Find("--remote-debugging-pipe").empty(); }))
      << "the window and its browser are gone";
  EXPECT_EQ(Find(exe().string() + " --tray").size(), 1u) << "the host still runs";

  // Even a second start with --tray makes the running host open a window; the flag governs a
  // host's own start.
  EXPECT_EQ(RunToEnd({"--tray"}).exit_code, 0);
  ASSERT_TRUE(Eventually([&] { return Windows().size() == 1; })) << "and opens a new window when asked";
}

// A desktop of the test's own: an X display, a session bus and a tray
// watcher on it.
class Desktop {
 public:
  // Starts the display and the bus first, because the watcher needs both addresses. If a step
  // fails, ok() is false, so callers check it before using the rest.
  explicit Desktop(const std::filesystem::path& dir) : dir_(dir) {
    // -displayfd 1 makes Xvfb pick a free display and print its number, so a line "99" in x.out
    // becomes DISPLAY ":99".
    x_ = std::make_unique<spine::ChildProcess>("/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp"},
                                               spine::Env{}, dir / "x.out", dir / "x.err");
    bus_ = std::make_unique<spine::ChildProcess>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--print-address=1"},
        spine::Env{}, dir / "bus.out", dir / "bus.err");
    ok_ = Eventually([&] { return !Line(dir / "x.out").empty() && !Line(dir / "bus.out").empty(); });
    if (!ok_) return;
    env_ = {{"DISPLAY", ":" + Line(dir / "x.out")}, {"DBUS_SESSION_BUS_ADDRESS", Line(dir / "bus.out")}};
    watcher_ = std::make_unique<spine::ChildProcess>(spine::TestProgramDir() / "shell_sni_watcher", std::vector<std::string>{},
                                                     env_, dir / "watcher.out", dir / "watcher.err");
    ok_ = Eventually([&] { return Line(dir / "watcher.out") == "ready"; });
  }
  bool ok() const { return ok_; }
  const spine::Env& env() const { return env_; }
  // The bus name and object path of the first item registered.
  std::pair<std::string, std::string> Item() {
    std::string text = fs::ReadFile(dir_ / "watcher.out", 1 << 16).value_or("");
    size_t at = text.find("item ");
    if (at == std::string::npos) return {};
    // In "ready\nitem :1.5 /Sni\n" at is 6 and the newline 20, so the line starts at 11 and is 20
    // - 6 - 5 = 9 long, ":1.5 /Sni"; the first space parts name and path.
    std::string line = text.substr(at + 5, text.find('\n', at) - at - 5);
    return {line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1)};
  }
  std::string Gdbus(std::vector<std::string> args) {
    args.insert(args.begin(), {"call", "--session"});
    return spine::RunProgram("/usr/bin/gdbus", args, env_).out;
  }
  // The reply is a printed tuple with a newline, such as "(<'orlix-tray-on'>,)", which tests
  // compare whole.
  std::string Property(const std::string& name) {
    auto [bus, path] = Item();
    return Gdbus({"--dest", bus, "--object-path", path, "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierItem", name});
  }
  // The menu's items by label, from the menu's layout.
  std::map<std::string, int> Menu() {
    auto [bus, path] = Item();
    // "--" keeps gdbus from taking -1 for an option. 0 is the root, -1 every level, and the empty
    // list all properties.
    std::string layout = Gdbus({"--dest", bus, "--object-path", path + "/Menu", "--method",
                                "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    std::map<std::string, int> items;
    // "(3, {'label': <'Выход'>" gives Выход the id 3. [^}]* stays within one item's properties, so
    // an entry without a label is left out and does not borrow the next one's.
    static const std::regex item(R"(\((\d+), \{[^}]*'label': <'([^']*)'>)");
    for (std::sregex_iterator it(layout.begin(), layout.end(), item), end; it != end; ++it)
      items[(*it)[2]] = std::stoi((*it)[1]);
    return items;
  }
  // Sends what a tray would send: the item's id, the event, an empty string as data and timestamp
  // 0.
  void Click(int id) {
    auto [bus, path] = Item();
    Gdbus({"--dest", bus, "--object-path", path + "/Menu", "--method", "com.canonical.dbusmenu.Event", "--",
           std::to_string(id), "clicked", "<\"\">", "0"});
  }

 private:
  static std::string Line(const std::filesystem::path& p) {
    std::string s = fs::ReadFile(p, 1 << 16).value_or("");
    // A line counts once its newline is written, so a half-written address is not used.
    return s.find('\n') == std::string::npos ? "" : s.substr(0, s.find('\n'));
  }
  std::filesystem::path dir_;
  std::unique_ptr<spine::ChildProcess> x_, bus_, watcher_;
  spine::Env env_;
  bool ok_ = false;
};

TEST_F(Program, TheTrayMenuOnTheSessionBusDrivesTheHost) {
  Desktop desktop(dir_.path());
  ASSERT_TRUE(desktop.ok());
  // Set before Start, so the host finds this bus and not the fixture's dead address.
  env_.insert_or_assign("DISPLAY", desktop.env().at("DISPLAY"));
  env_.insert_or_assign("DBUS_SESSION_BUS_ADDRESS", desktop.env().at("DBUS_SESSION_BUS_ADDRESS"));

  // A proxy-mode tunnel that is on (its server is down, which nothing
  // notices until traffic flows) takes the product's fixed ports: other
  // checkouts' tests wait their turn on the same lock.
  int ports = ::open("/tmp/orlix-proxy-ports.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  // Blocks until another holder lets go. Closing the descriptor frees the lock, and O_CLOEXEC
  // keeps children from holding it.
  ASSERT_EQ(::flock(ports, LOCK_EX), 0);
  ipc::Client svc(service_.pipe());
  ipc::ConnectParams p;
  p.outbounds = {json::Value{{"protocol", "vless"},
                             {"settings", {{"vnext", json::Value::array({{{"address", "127.0.0.1"}, {"port", 9},
                                                                         {"users", json::Value::array({{{"id", "b831381d-6324-4d53-ad4f-8cda48b30811"}, {"encryption", "none"}}})}}})}}}}};
  p.server = "local";
  p.mode = "proxy";
  p.split.mode = "off";
  ipc::Status st;
  // Connected before the host starts, so the host has to learn the state from the service.
  ASSERT_TRUE(svc.Call("connect", p, st));
  ASSERT_EQ(st.state, "on") << st.error;

  auto host = Start({"--tray"}, "host");
  ASSERT_TRUE(Eventually([&] { return !desktop.Item().first.empty(); })) << "the host's icon registered";
  EXPECT_TRUE(Eventually([&] { return desktop.Property("IconName") == "(<'orlix-tray-on'>,)\n"; }));
  EXPECT_EQ(desktop.Property("Title"), "(<'ORLIX.net · local'>,)\n");
  EXPECT_TRUE(Eventually([&] { return desktop.Menu().count("Отключить") == 1; }));
  auto menu = desktop.Menu();
  EXPECT_EQ(menu.size(), 3u);
  ASSERT_EQ(menu.count("Открыть ORLIX.net"), 1u);

  desktop.Click(menu["Отключить"]);
  EXPECT_TRUE(Eventually([&] { return desktop.Property("IconName") == "(<'orlix-tray-off'>,)\n"; }));
  ipc::Status now;
  ASSERT_TRUE(svc.CallNoParams("status", now));
  EXPECT_EQ(now.state, "off") << "the toggle disconnected";
  ::close(ports);
  EXPECT_TRUE(Windows().empty()) << "without opening a window";
  EXPECT_TRUE(Eventually([&] { return desktop.Menu().count("Подключить") == 1; }));

  desktop.Click(desktop.Menu()["Выход"]);
  EXPECT_EQ(host->Wait(), 0);
}

TEST_F(Program, AQuitTheWindowsPageNeverAnswersEndsWindowAndHost) {
  auto host = Start({}, "host");
  // Waits until the window has made its quit event; a signal sent sooner would find no listener.
  ASSERT_TRUE(Eventually([&] { return HasEvent("ORLIX.net.window.quit"); }));
  ::setenv("XDG_RUNTIME_DIR", run().c_str(), 1);
  // Signal runs in the test process, which is why its own XDG_RUNTIME_DIR was set above to the one
  // the window uses.
  ASSERT_EQ(namedevent::Signal("Local\\ORLIX.net.window.quit"), Result<bool>(true));
  EXPECT_EQ(host->Wait(), 0) << "the window quit everything after 3 s and the host followed";
  EXPECT_TRUE(Windows().empty());
}

TEST_F(Program, WithoutABrowserTheWindowSaysSoInRussianAndEnds) {
  // Nothing creates this directory, so the lookup misses both the wrapper and the system's
  // browser. The program still starts, because it is run by its path.
  env_["PATH"] = (dir_.path() / "empty").string();
  auto r = RunToEnd({"--window"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Не найден браузер для окна ORLIX.net"), std::string::npos) << r.err;
  std::string log = fs::ReadFile(home() / ".config" / "ORLIX.net" / "logs" / "app.log", 1 << 20).value_or("");
  EXPECT_NE(log.find("Не найден браузер"), std::string::npos) << log;
}

}  // namespace
}  // namespace orlix::app

// ORLIX.net as a black box: real tray hosts and window processes against a
// real `OrlixService debug`, with Debian's Chromium (headless) found through
// PATH as the window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/namedevent/named_event.h"
#include "common/fs.h"
#include "testing/shell/sockets.h"
#include "testing/shell/eventually.h"
#include "testing/spine/spine.h"

namespace orlix::app {
namespace {


using orlix::testing::Eventually;

class Program : public ::testing::Test {
 protected:
  Program() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(run());
    std::filesystem::create_directories(bin());
    std::filesystem::permissions(run(), std::filesystem::perms(0700));
    // The product finds "chromium" in PATH; here it runs headless.
    std::ofstream(bin() / "chromium") << "#!/bin/sh\nexec /usr/bin/chromium --headless=new \"$@\"\n";
    std::filesystem::permissions(bin() / "chromium", std::filesystem::perms(0755));
    service_.Start();
    env_ = {{"HOME", home().string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_RUNTIME_DIR", run().string()},
            {"PATH", bin().string() + ":/usr/bin:/bin"},
            {"ORLIX_PIPE_NAME", service_.pipe()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()}};
  }

  // Whatever a failed case left running (windows outlive a killed host).
  ~Program() override {
    for (pid_t pid : Find(exe().string())) ::kill(pid, SIGKILL);
  }

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path run() const { return dir_.path() / "run"; }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path exe() const { return spine::TestProgramDir() / "ORLIX.net"; }

  std::unique_ptr<spine::ChildProcess> Start(const std::vector<std::string>& args, const std::string& tag) {
    return std::make_unique<spine::ChildProcess>(exe(), args, env_, dir_.path() / (tag + ".out"),
                                                 dir_.path() / (tag + ".err"));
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
  std::vector<pid_t> Windows() { return Find(exe().string() + " --window"); }
  bool HasEvent(const std::string& name) { return std::filesystem::exists(run() / name); }

  spine::TempDir dir_;
  spine::DebugService service_;
  spine::Env env_;
};

TEST_F(Program, ASecondHostHandsOverAndAKilledWindowLeavesTheHostRunning) {
  auto host = Start({"--tray"}, "host");
  ASSERT_TRUE(Eventually([&] { return HasEvent("ORLIX.net.host.show"); }));
  EXPECT_TRUE(Windows().empty()) << "--tray opens no window";

  auto second = RunToEnd({});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  ASSERT_TRUE(Eventually([&] { return Windows().size() == 1 && HasEvent("ORLIX.net.window.show"); }))
      << "the first host opened its window";
  ASSERT_TRUE(Eventually([&] { return !Find("--remote-debugging-pipe").empty(); }));
  EXPECT_EQ(testing::ListeningOrOutside(::getpid()), std::vector<std::string>{})
      << "no process of the app listens or reaches past loopback";

  pid_t window = Windows()[0];
  ::kill(window, SIGKILL);
  ASSERT_TRUE(Eventually([&] { return Windows().empty() && Find("--remote-debugging-pipe").empty(); }))
      << "the window and its browser are gone";
  EXPECT_EQ(Find(exe().string() + " --tray").size(), 1u) << "the host still runs";

  EXPECT_EQ(RunToEnd({"--tray"}).exit_code, 0);
  ASSERT_TRUE(Eventually([&] { return Windows().size() == 1; })) << "and opens a new window when asked";
}

TEST_F(Program, AQuitTheWindowsPageNeverAnswersEndsWindowAndHost) {
  auto host = Start({}, "host");
  ASSERT_TRUE(Eventually([&] { return HasEvent("ORLIX.net.window.quit"); }));
  ::setenv("XDG_RUNTIME_DIR", run().c_str(), 1);
  ASSERT_EQ(namedevent::Signal("Local\\ORLIX.net.window.quit"), Result<bool>(true));
  EXPECT_EQ(host->Wait(), 0) << "the window quit everything after 3 s and the host followed";
  EXPECT_TRUE(Windows().empty());
}

TEST_F(Program, WithoutABrowserTheWindowSaysSoInRussianAndEnds) {
  env_["PATH"] = (dir_.path() / "empty").string();
  auto r = RunToEnd({"--window"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Не найден браузер для окна ORLIX.net"), std::string::npos) << r.err;
  std::string log = fs::ReadFile(home() / ".config" / "ORLIX.net" / "logs" / "app.log", 1 << 20).value_or("");
  EXPECT_NE(log.find("Не найден браузер"), std::string::npos) << log;
}

}  // namespace
}  // namespace orlix::app

// The Linux desktop integration against the real tools: the settings
// service on a private session bus, xdg-mime, xdg-user-dir, xdg-open, gio's
// launcher, and the key file of the protected session.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/system/desktop_entry.h"
#include "app/system/identity.h"
#include "app/system/log.h"
#include "app/system/system.h"
#include "common/fs.h"
#include "testing/spine/spine.h"
#include "testing/system/helpers.h"
#include "testing/system/session_bus_linux.h"

namespace orlix::system {
namespace {

using systemtest::ReadAll;
using systemtest::ScopedEnv;
using systemtest::WriteAll;

// Makes the parent folders first, so a test can name a deep path directly. The chmod afterwards
// sets the exact mode whatever the umask is, which matters where a file has to be executable or
// must not be.
void writeFile(const std::filesystem::path& p, std::string_view bytes, int mode = 0644) {
  std::filesystem::create_directories(p.parent_path());
  WriteAll(p, bytes);
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
}

// A script that writes its arguments, one per line, to `out`.
void writeRecorder(const std::filesystem::path& script, const std::filesystem::path& out) {
  // The arguments go to a .part file that mv then renames, so awaitFile sees either no file or a
  // finished one, not a half-written list.
  writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() + ".part'\nmv '" +
                        out.string() + ".part' '" + out.string() + "'\n",
            0755);
}

// Waits for a file a detached program writes; the program runs on its own.
std::optional<std::string> awaitFile(const std::filesystem::path& p) {
  // 500 rounds of 10 ms bound the wait at about five seconds. A program that did not run gives no
  // value, and the comparison in the test fails instead of hanging.
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(p)) return ReadAll(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

int fileMode(const std::filesystem::path& p) {
  // The zeroed struct makes a file that cannot be examined come out as mode 0, which matches none
  // of the modes the tests expect.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type: 0100600 of a regular file becomes 0600.
  return st.st_mode & 0777;
}

// A home of the test's own, with the XDG folders inside it and no desktop
// session around.
class Home : public ::testing::Test {
 protected:
  // Members are built in the order of declaration and destroyed in reverse. tmp_ has to come first
  // because home_ and several variables below take their paths from it.
  spine::TempDir tmp_;
  std::filesystem::path home_ = tmp_.path() / "home";
  ScopedEnv home_env_{"HOME", home_.string()};
  ScopedEnv appdata_{"APPDATA", std::nullopt};
  ScopedEnv config_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (home_ / ".local" / "share").string()};
  // With a folder of the test's own here, programs and schemas installed on the machine do not
  // show up in the results.
  ScopedEnv data_dirs_{"XDG_DATA_DIRS", (tmp_.path() / "system").string()};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (tmp_.path() / "run").string()};
  // No session bus is inherited. A test that needs one starts a SessionBus and sets the address
  // itself, so the settings of whoever runs the tests are not changed.
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", std::nullopt};
  // If the variable were inherited, setAutostart would return before writing anything and the
  // autostart test would fail.
  ScopedEnv dev_{"ORLIX_DEV", std::nullopt};

  void SetUp() override {
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(tmp_.path() / "system");
    std::filesystem::create_directories(tmp_.path() / "run");
  }
};

TEST_F(Home, DataFolderUnderTheConfigFolder) {
  EXPECT_EQ(appDataDir(), home_ / ".config" / "ORLIX.net");
  {
    // Without XDG_CONFIG_HOME the folder is looked up as .config under HOME, which is the same
    // place in this fixture.
    ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(appDataDir(), home_ / ".config" / "ORLIX.net");
  }
  // APPDATA takes precedence over the XDG folder when it is set, on Linux too.
  ScopedEnv appdata("APPDATA", (tmp_.path() / "roaming").string());
  EXPECT_EQ(appDataDir(), tmp_.path() / "roaming" / "ORLIX.net");
  // The test did not make this folder, so it shows that appDataDir creates what it returns.
  EXPECT_TRUE(dirExists(tmp_.path() / "roaming" / "ORLIX.net"));
}

TEST_F(Home, AutostartEntryStartsThisProgramWithTray) {
  auto entry = home_ / ".config" / "autostart" / "orlix-net.desktop";
  EXPECT_FALSE(autostartOn());
  ASSERT_TRUE(setAutostart(true));
  // The link /proc/self/exe names the running test binary, so the expected text is built without
  // fs::ProgramPath, which writeAutostart relies on.
  EXPECT_EQ(ReadAll(entry), AutostartEntry(std::filesystem::read_symlink("/proc/self/exe").string()));
  EXPECT_TRUE(autostartOn());
  ASSERT_TRUE(setAutostart(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(autostartOn());
  // The file is already gone at this point; turning off again must still succeed.
  EXPECT_TRUE(setAutostart(false));

  // Each of these files exists and still has to count as off: one is hidden, one has no command,
  // and one has no Desktop Entry group at all. A mere check for the file would fail here.
  const std::pair<const char*, std::string> unusable[] = {
      {"hidden", "[Desktop Entry]\nType=Application\nExec=x --tray\nHidden=true\n"},
      {"no exec", "[Desktop Entry]\nType=Application\n"},
      {"binary", std::string("\0\xff\x01", 3)},
  };
  for (const auto& [what, text] : unusable) {
    writeFile(entry, text);
    EXPECT_FALSE(autostartOn()) << what;
  }
}

TEST_F(Home, DevelopmentRunLeavesAutostartAlone) {
  auto entry = home_ / ".config" / "autostart" / "orlix-net.desktop";
  ScopedEnv dev("ORLIX_DEV", "1");
  ASSERT_TRUE(setAutostart(true));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // An entry from elsewhere shows the other direction: turning off in a development run must not
  // delete what is there.
  writeFile(entry, "[Desktop Entry]\nExec=other\n");
  ASSERT_TRUE(setAutostart(false));
  EXPECT_EQ(ReadAll(entry), "[Desktop Entry]\nExec=other\n");
}

TEST_F(Home, TheSessionLauncherRunsTheEntryAsWritten) {
  // A program path with the characters the Exec quoting must carry. (GLib
  // checks that the program exists before it undoes "%%", so a percent sign
  // is left to the table of QuotedArgumentsSplitBackWhole.)
  auto dir = tmp_.path() / "ORLIX net $HOME \"q\" `x` it's" / "back\\slash";
  auto out = tmp_.path() / "args";
  writeRecorder(dir / "ORLIX.net", out);
  auto entry = tmp_.path() / "orlix-net.desktop";
  // The text goes to disk just as AutostartEntry built it, and gio undoes the escapes and the
  // quoting by its own rules. Swapping the two layers would make it look for another path.
  writeFile(entry, AutostartEntry((dir / "ORLIX.net").string()));
  auto r = spine::RunProgram("/usr/bin/gio", {"launch", entry.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The exit code covers the launcher only. The recorded line proves that the program itself ran,
  // with --tray as its one argument.
  EXPECT_EQ(awaitFile(out), "--tray\n");
}

TEST_F(Home, SystemProxyThroughTheDesktopSettings) {
  // The settings service writes the database the settings tool reads: both
  // under the one config folder.
  systemtest::SessionBus bus(home_ / ".config");
  ASSERT_TRUE(bus.started());
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ScopedEnv schemas("XDG_DATA_DIRS", std::nullopt);  // the installed schemas
  // gsettings prints text values in single quotes and numbers bare, each followed by a line break,
  // which is why the expected strings below look that way.
  auto get = [&](const std::string& schema, const std::string& key) {
    auto r = spine::RunProgram("/usr/bin/gsettings", {"get", schema, key});
    return r.out;
  };
  EXPECT_FALSE(systemProxyIsOurs("127.0.0.1:10809"));
  ASSERT_TRUE(setSystemProxy(true, "127.0.0.1:10809"));
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'\n");
  EXPECT_EQ(get("org.gnome.system.proxy.http", "host"), "'127.0.0.1'\n");
  EXPECT_EQ(get("org.gnome.system.proxy.http", "port"), "10809\n");
  EXPECT_EQ(get("org.gnome.system.proxy.https", "host"), "'127.0.0.1'\n");
  EXPECT_EQ(get("org.gnome.system.proxy.https", "port"), "10809\n");
  EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"),
            "['localhost', '127.0.0.0/8', '10.0.0.0/8', '172.16.0.0/16', '192.168.0.0/16', '::1']\n");
  EXPECT_TRUE(systemProxyIsOurs("127.0.0.1:10809"));
  // Another port on the same host, then 1080, which is a prefix of the real 10809: the port has to
  // match as a whole.
  EXPECT_FALSE(systemProxyIsOurs("127.0.0.1:10808"));
  EXPECT_FALSE(systemProxyIsOurs("127.0.0.1:1080"));

  // Somebody else's secure proxy: no longer ours.
  spine::RunProgram("/usr/bin/gsettings", {"set", "org.gnome.system.proxy.https", "port", "3128"});
  // Only the port for https was changed, so the http pair alone is not enough to call the proxy
  // ours.
  EXPECT_FALSE(systemProxyIsOurs("127.0.0.1:10809"));

  ASSERT_TRUE(setSystemProxy(false, "127.0.0.1:10809"));
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'none'\n");
  // Turning off switches the mode and leaves the host in place, so systemProxyIsOurs has to look
  // at the mode as well as the address.
  EXPECT_EQ(get("org.gnome.system.proxy.http", "host"), "'127.0.0.1'\n");
  EXPECT_FALSE(systemProxyIsOurs("127.0.0.1:10809"));

  // An address without a port is refused, and the mode must stay as the previous step left it.
  auto bad = setSystemProxy(true, "127.0.0.1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'none'\n");
}

TEST_F(Home, SystemProxyWithoutDesktopSettingsIsRefused) {
  // Turning off is refused just like turning on, with the same text, when there are no desktop
  // settings to change.
  for (bool on : {true, false}) {
    auto r = setSystemProxy(on, "127.0.0.1:10809");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "system proxy is not supported on this desktop");
  }
  EXPECT_FALSE(systemProxyIsOurs("127.0.0.1:10809"));

  // A bus but no proxy schema installed (XDG_DATA_DIRS names an empty folder).
  systemtest::SessionBus bus(home_ / ".config");
  ASSERT_TRUE(bus.started());
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  auto r = setSystemProxy(true, "127.0.0.1:10809");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "system proxy is not supported on this desktop");
}

TEST_F(Home, InstalledProgramsFromDesktopEntries) {
  auto sys = tmp_.path() / "system" / "applications";
  auto user = home_ / ".local" / "share" / "applications";
  auto bin = tmp_.path() / "bin";
  auto flatpak = home_ / ".local" / "share" / "flatpak";
  // The test's folder comes first, so a bare name such as firefox resolves to the file made here
  // even where /usr/bin has one too.
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  for (const char* exe : {"telegram", "discord", "uninstall-tool", "AppSetup", "Updater", "firefox"})
    writeFile(bin / exe, "#!/bin/sh\n", 0755);
  // Without the execute bit, a file found by name in PATH must not count as a program.
  writeFile(bin / "not-executable", "", 0644);
  writeFile(tmp_.path() / "opt" / "My App" / "myapp", "", 0755);
  writeFile(tmp_.path() / "other" / "telegram", "", 0755);
  auto entry = [](const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
  };
  writeFile(sys / "telegram.desktop", entry("Telegram Desktop", "telegram -- %u"));
  // The path has a blank and the entry lies in a subfolder, so the result needs both the quotes
  // honoured and the search to go below the top folder.
  writeFile(sys / "vendor" / "myapp.desktop", entry("my app", "\"" + (tmp_.path() / "opt/My App/myapp").string() + "\" %F"));
  // ProgramOfExec skips env and GDK_BACKEND=x11 and is left with discord.
  writeFile(sys / "discord.desktop", entry("Discord", "env GDK_BACKEND=x11 discord"));
  writeFile(sys / "hidden.desktop", entry("Hidden", "firefox", "Hidden=true\n"));
  writeFile(sys / "nodisplay.desktop", entry("NoDisplay", "firefox", "NoDisplay=true\n"));
  writeFile(sys / "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.invalid\n");
  // The programs of this entry and the next two exist and are executable, so their names have to
  // be what keeps them out. The capitals in AppSetup and Updater also show that case does not
  // matter there.
  writeFile(sys / "uninstall.desktop", entry("Remove", "uninstall-tool"));
  writeFile(sys / "setup.desktop", entry("Setup", "AppSetup --wizard"));
  writeFile(sys / "update.desktop", entry("Update", "Updater"));
  writeFile(sys / "missing.desktop", entry("Missing", "/nowhere/app"));
  writeFile(sys / "notexec.desktop", entry("NotExec", "not-executable"));
  // SplitExec returns nothing for the quote left open, although telegram itself could be found.
  writeFile(sys / "openquote.desktop", entry("OpenQuote", "\"telegram"));
  writeFile(sys / "noname.desktop", entry("", "firefox"));
  // The explicit length carries the zero bytes along; without it the text would end at the first
  // one and be empty.
  writeFile(sys / "binary.desktop", std::string("\0\xff\xfe[Desktop Entry]\0", 20));
  // Apart from 300 KiB of comment this entry is valid, so the size must be what keeps it out.
  writeFile(sys / "huge.desktop", entry("Huge", "firefox", std::string(300 * 1024, '#')));
  writeFile(sys / "readme.txt", entry("NotAnEntry", "firefox"));
  // Same executable file name in another folder: the first one stays.
  writeFile(user / "telegram-portable.desktop", entry("Telegram Portable", (tmp_.path() / "other/telegram").string()));
  writeFile(user / "firefox.desktop", entry("Firefox", "firefox %u"));
  // Flatpak: the command given on the line, and the one in the metadata.
  writeFile(flatpak / "exports/share/applications/org.x.Chat.desktop",
            entry("Чат", "/usr/bin/flatpak run --branch=stable --command=chat org.x.Chat", "X-Flatpak=org.x.Chat\n"));
  writeFile(flatpak / "app/org.x.Chat/current/active/files/bin/chat", "", 0755);
  // This line has no --command=, so the program name comes from the metadata file written below.
  writeFile(flatpak / "exports/share/applications/org.x.Player.desktop",
            entry("Player", "/usr/bin/flatpak run org.x.Player"));
  writeFile(flatpak / "app/org.x.Player/current/active/metadata", "[Application]\nname=org.x.Player\ncommand=player\n");
  writeFile(flatpak / "app/org.x.Player/current/active/files/bin/player", "", 0755);
  // No application folder is made for this id, so there is no program to point to and the entry
  // drops out.
  writeFile(flatpak / "exports/share/applications/org.x.Gone.desktop", entry("Gone", "/usr/bin/flatpak run org.x.Gone"));

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : installedApps()) got.emplace_back(e.name, e.path);
  // The order is checked too: "my app" between "Firefox" and "Player" needs a comparison that
  // ignores case, since by bytes it would follow "Telegram Desktop".
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Discord", (bin / "discord").string()},
      {"Firefox", (bin / "firefox").string()},
      {"my app", (tmp_.path() / "opt/My App/myapp").string()},
      {"Player", (flatpak / "app/org.x.Player/current/active/files/bin/player").string()},
      {"Telegram Desktop", (bin / "telegram").string()},
      {"Чат", (flatpak / "app/org.x.Chat/current/active/files/bin/chat").string()},
  };
  EXPECT_EQ(got, want);
}

TEST_F(Home, TelegramLinksHandler) {
  EXPECT_FALSE(tgInstalled());
  // The entry declares that it can open tg links, and the mimeapps.list written next makes it the
  // default for them.
  writeFile(home_ / ".local/share/applications/org.telegram.desktop.desktop",
            "[Desktop Entry]\nType=Application\nName=Telegram\nExec=telegram -- %u\nMimeType=x-scheme-handler/tg;\n");
  writeFile(home_ / ".config/mimeapps.list", "[Default Applications]\nx-scheme-handler/tg=org.telegram.desktop.desktop\n");
  EXPECT_TRUE(tgInstalled());
}

TEST_F(Home, DesktopFolderFromTheUserDirsOrItsFallbacks) {
  EXPECT_EQ(desktopDir(), home_) << "nothing set, no Desktop folder";
  std::filesystem::create_directories(home_ / "Desktop");
  EXPECT_EQ(desktopDir(), home_ / "Desktop");
  // The file holds $HOME as written, so the last expectation passes only if the reader expands it.
  writeFile(home_ / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
  EXPECT_EQ(desktopDir(), home_ / "Desktop") << "the named folder does not exist";
  std::filesystem::create_directories(home_ / "Рабочий стол");
  EXPECT_EQ(desktopDir(), home_ / "Рабочий стол");
}

TEST_F(Home, ShellOpenPassesTheTargetAsOneArgument) {
  auto out = tmp_.path() / "opened";
  writeRecorder(tmp_.path() / "browser", out);
  ScopedEnv browser("BROWSER", (tmp_.path() / "browser").string());
  // Blanks, quotes, semicolons and $(id) would be split or run if a shell parsed the address. The
  // recorder prints one line per argument, so a single unchanged line shows it arrived whole.
  const std::string url = "https://example.invalid/a b?q=$(id);c='d'&e=\"f\"";
  shellOpen(url);
  EXPECT_EQ(awaitFile(out), url + "\n");
}

TEST_F(Home, SessionKeyIsTheUsersOwn) {
  ASSERT_TRUE(saveSession(api::Session{"ivan", "", 0, "tok", "site"}));
  // The key sits in the data folder and the session in the config folder, so the two can be
  // separated, as the block with another XDG_DATA_HOME does.
  auto key = home_ / ".local/share/ORLIX.net/key";
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  EXPECT_EQ(fileMode(key), 0600);
  EXPECT_EQ(fileMode(key.parent_path()), 0700);
  EXPECT_EQ(fileMode(home_ / ".config/ORLIX.net/session.bin"), 0600);
  ASSERT_TRUE(loadSession());
  {
    // Another user: the same file under a key of their own.
    ScopedEnv other("XDG_DATA_HOME", (tmp_.path() / "other-user").string());
    EXPECT_FALSE(loadSession());
  }
  // The failed load under the other key must leave the session file usable for its owner.
  ASSERT_TRUE(loadSession());

  // A damaged key signs out, and the next sign-in works with a new one.
  writeFile(key, "short", 0600);
  EXPECT_FALSE(loadSession());
  ASSERT_TRUE(saveSession(api::Session{"ivan", "", 0, "tok", "site"}));
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  EXPECT_TRUE(loadSession());
}

TEST_F(Home, SessionCopiedToAnotherMachineIsSignedOut) {
  ASSERT_TRUE(saveSession(api::Session{"ivan", "", 0, "tok", "site"}));
  ASSERT_TRUE(std::filesystem::exists("/etc/machine-id"));
  // This invented id is bound over /etc/machine-id only inside the child's own mount namespace;
  // the real file is not changed.
  writeFile(tmp_.path() / "machine-id", "0123456789abcdef0123456789abcdef\n");
  spine::Env env{{"HOME", home_.string()}};
  // An empty list runs the child as it is, a non-empty one binds the other id first; the text in
  // the list is not used. The paths travel as $1 to $3, so the shell does not parse them again,
  // and the second "sh" only fills $0.
  auto load = [&](const std::vector<std::string>& mount) {
    std::vector<std::string> args = {"--mount", "--propagation", "private", "sh", "-c",
                                     mount.empty() ? "exec \"$2\" session-load \"$3\""
                                                   : "mount --bind \"$1\" /etc/machine-id && exec \"$2\" session-load \"$3\"",
                                     "sh", (tmp_.path() / "machine-id").string(), systemtest::SystemChildExe().string(),
                                     (home_ / ".config").string()};
    return spine::RunProgram("/usr/bin/unshare", args, env);
  };
  auto same = load({});
  // Making a mount namespace needs rights that are often lacking in containers. The run without a
  // bind doubles as the probe, and it also shows that the session loads when the machine is the
  // same.
  if (same.exit_code != 0) GTEST_SKIP() << "no mount namespace here: " << same.err;
  EXPECT_EQ(same.out, "signed in as ivan\n");
  auto other = load({"bind"});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(other.out, "signed out\n");
}

TEST_F(Home, PipesInTheFilesPlacesDoNotHang) {
  auto dir = appDataDir();
  std::filesystem::create_directories(dir / "logs");
  for (auto p : {dir / "settings.json", dir / "session.bin", dir / "logs" / "app.log",
                 home_ / ".config/autostart/orlix-net.desktop"}) {
    std::filesystem::create_directories(p.parent_path());
    // Opening a pipe for reading blocks until a writer appears, and for writing until a reader
    // does. Code that opened these places like plain files would hang the test here.
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  }
  EXPECT_EQ(loadSettings(), "{}");
  EXPECT_FALSE(loadSession());
  EXPECT_FALSE(autostartOn());
  // There is no result to check: coming back from the call is the test, and the line is lost.
  AppendLogLine(dir / "logs" / "app.log", "dropped\n");
}

TEST(Identity, FromThisMachine) {
  std::string id = hwid();
  EXPECT_TRUE(std::regex_match(id, std::regex("win-[0-9a-f]{24}"))) << id;
  EXPECT_EQ(id, hwid());
  // Recomputes the id from the machine-id file, which ties hwid to that file and not just to
  // something that stays the same between two calls.
  EXPECT_EQ(id, HwidFor(MachineText(ReadAll("/etc/machine-id"), "")));
  // The buffer is zeroed and its last byte held back, so the name ends properly even when
  // gethostname cuts it short.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // Without the vendor file the exact fallback text is known. With it the model depends on the
  // machine, so the test can only ask for something non-empty.
  if (!std::filesystem::exists("/sys/class/dmi/id/sys_vendor")) {
    EXPECT_EQ(deviceModel(), std::string("Linux PC ") + host);
  } else {
    EXPECT_FALSE(deviceModel().empty());
  }
  std::string os = osVersion();
  auto pretty = OsReleasePrettyName(ReadAll("/etc/os-release"));
  if (pretty) {
    EXPECT_TRUE(os.starts_with(*pretty)) << os;
  }
  EXPECT_NE(os.find(" (kernel "), std::string::npos) << os;
}

}  // namespace
}  // namespace orlix::system

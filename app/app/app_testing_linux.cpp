// The Linux desktop of the App tests: a home of their own with XDG folders,
// a private session bus for the proxy settings, and link handlers
// registered the way desktops register them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>

#include "app/app/app_testing.h"
#include "testing/spine/spine.h"
#include "testing/system/session_bus_linux.h"

namespace orlix::app::testing {
namespace {

void SetEnv(const char* name, const std::filesystem::path& value) { ::setenv(name, value.c_str(), 1); }

void WriteFile(const std::filesystem::path& p, const std::string& text, int mode = 0644) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
}

}  // namespace

struct Desktop::Platform {
  std::unique_ptr<systemtest::SessionBus> bus;
  std::filesystem::path opener;
  std::filesystem::path applications;
  std::filesystem::path mimeapps;
};

Desktop::Desktop() : platform_(std::make_shared<Platform>()) {
  std::random_device rd;
  root_ = std::filesystem::temp_directory_path() / ("orlix-app-test-" + std::to_string(rd()));
  const auto home = root_ / "home";
  std::filesystem::create_directories(home / "Desktop");
  std::filesystem::create_directories(root_ / "run");
  ::chmod((root_ / "run").c_str(), 0700);
  SetEnv("HOME", home);
  SetEnv("XDG_CONFIG_HOME", home / ".config");
  SetEnv("XDG_DATA_HOME", home / ".local" / "share");
  SetEnv("XDG_RUNTIME_DIR", root_ / "run");
  ::unsetenv("APPDATA");
  ::unsetenv("ORLIX_DEV");
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("HTTP_PROXY");
  // Sets the folder of the pipes' sockets now, while nothing else runs.
  (void)spine::TestPipeName();

  // The handler of every link and folder the app opens writes down what it
  // was given. xdg-open asks the handlers only with a display around, and
  // falls back to $BROWSER, which is the same recorder.
  SetEnv("ORLIX_TEST_RECORD", recordFile());
  const auto opener = spine::TestProgramDir() / "app_test_helper";
  platform_->applications = home / ".local/share/applications";
  platform_->opener = opener;
  WriteFile(platform_->applications / "orlix-test-opener.desktop",
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + opener.string() +
                " %u\nMimeType=x-scheme-handler/https;inode/directory;\n");
  platform_->mimeapps = home / ".config" / "mimeapps.list";
  SetTelegramInstalled(false);
  ::setenv("DISPLAY", ":orlix-test", 1);
  SetEnv("BROWSER", opener);

  platform_->bus = std::make_unique<systemtest::SessionBus>(home / ".config");
  if (platform_->bus->started()) ::setenv("DBUS_SESSION_BUS_ADDRESS", platform_->bus->address().c_str(), 1);
  else std::cerr << "app tests: no session bus, so no system proxy\n";
}

// Telegram's desktop program registers itself for "tg" links as any
// program does: a desktop entry that names the scheme, and the default.
void Desktop::SetTelegramInstalled(bool on) {
  std::string list = "[Default Applications]\nx-scheme-handler/https=orlix-test-opener.desktop\n"
                     "inode/directory=orlix-test-opener.desktop\n";
  const auto telegram = platform_->applications / "orlix-test-telegram.desktop";
  std::error_code ec;
  std::filesystem::remove(telegram, ec);
  if (on) {
    WriteFile(telegram, "[Desktop Entry]\nType=Application\nName=Telegram\nExec=" + platform_->opener.string() +
                            " %u\nMimeType=x-scheme-handler/tg;\n");
    list += "x-scheme-handler/tg=orlix-test-telegram.desktop\n";
  }
  WriteFile(platform_->mimeapps, list);
}

void Desktop::Close() {
  platform_->bus.reset();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace orlix::app::testing

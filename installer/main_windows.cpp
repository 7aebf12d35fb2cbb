// ORLIX.net-Setup: installs, updates and removes ORLIX.net; quietly for the
// service's updater and the programs list, else in its own window.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "common/clock.h"
#include "common/win/wide.h"
#include "installer/extract.h"
#include "installer/folder.h"
#include "installer/machine.h"
#include "installer/modes.h"
#include "installer/setup.h"
#include "installer/switches.h"
#include "app/shell/browser.h"
#include "installer/window.h"

namespace orlix::installer {
namespace {

std::vector<std::string> Arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(win::Narrow(argv[i]));
  LocalFree(argv);
  return args;
}

// The payload carried as a resource of this program; empty when missing.
std::string_view CarriedPayload() {
  HRSRC res = FindResourceW(nullptr, L"PAYLOAD", MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (res == nullptr) return {};
  HGLOBAL data = LoadResource(nullptr, res);
  if (data == nullptr) return {};
  return std::string_view(static_cast<const char*>(LockResource(data)), SizeofResource(nullptr, res));
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

int Run() {
  const Switches sw = ParseSwitches(Arguments());
  RealClock clock;
  auto machine = NewWindowsMachine(clock);
  std::string dir = DefaultDir(Env("ProgramW6432"), Env("ProgramFiles"));
  if (std::string installed = machine->InstalledDir(); !installed.empty()) dir = installed;
  Extractor extractor(Payload::Open(CarriedPayload()), clock);
  Modes modes(*machine, extractor, clock);

  if (sw.quiet && sw.uninstall) {
    modes.QuietUninstall(dir);
    return 0;
  }
  if (sw.quiet) {
    auto r = modes.QuietInstall(dir, sw.relaunch);
    if (r) return 0;
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  Setup setup(*machine, modes, clock, sw, dir);
  if (auto r = RunWindow(setup, sw.uninstall); !r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    std::string text = FindKind(r.error()) == shell::kNoBrowser
                           ? "Для окна установки нужен Microsoft Edge или Google Chrome. Установите один из них "
                             "или запустите установку с ключом /quiet."
                           : "Не удалось открыть окно установки: " + r.error().Text();
    MessageBoxW(nullptr, win::Wide(text).c_str(), L"ORLIX.net", MB_OK | MB_ICONERROR);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace orlix::installer

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Elevated, this program must not load a library planted beside it (a
  // downloads folder) in place of the system's.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return orlix::installer::Run();
}

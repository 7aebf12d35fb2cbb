/*
 * Gives the Windows build its entry point, which passes the command line to AppMain as narrow
 * strings, and the error box and environment setter that the window process calls.
 */
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "app/main.h"
#include "app/system/system.h"
#include "common/win/wide.h"

namespace orlix::app {

std::string NoBrowserText() {
  return "Не найден браузер для окна ORLIX.net. Установите Microsoft Edge или Google Chrome и запустите приложение снова.";
}

void ShowFatal(const std::string& text) {
  system::appLogLine(text);
  MessageBoxW(nullptr, win::Wide(text).c_str(), L"ORLIX.net", MB_OK | MB_ICONERROR);
}

// An empty value removes the variable, as _putenv_s does.
void SetEnv(const char* name, const char* value) { _putenv_s(name, value); }

}  // namespace orlix::app

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  // Starts at 1 to leave out the program's own name.
  for (int i = 1; i < argc; ++i) args.push_back(orlix::win::Narrow(argv[i]));
  LocalFree(argv);
  return orlix::app::AppMain(args);
}

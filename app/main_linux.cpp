/*
 * Linux side of the platform functions: fatal text is printed and logged, variables are
 * overwritten if already set, and main hands AppMain the argv entries after the first.
 */
#include <cstdio>
#include <cstdlib>

#include "app/main.h"
#include "app/system/system.h"

namespace orlix::app {

std::string NoBrowserText() {
  return "Не найден браузер для окна ORLIX.net. Установите Chromium или Google Chrome и запустите приложение снова.";
}

void ShowFatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  system::appLogLine(text);
}

void SetEnv(const char* name, const char* value) { ::setenv(name, value, 1); }

}  // namespace orlix::app

int main(int argc, char** argv) { return orlix::app::AppMain(std::vector<std::string>(argv + 1, argv + argc)); }

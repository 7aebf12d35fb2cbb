#pragma once
// The two processes of the program and what the platform's entry points
// give them.

#include <span>
#include <string>
#include <vector>

#include "app/host_names.h"
#include "app/shell/shell.h"

namespace orlix::app {

// The arguments after the program's name.
int AppMain(const std::vector<std::string>& args);

int RunTrayHost(const Flags& flags);

// What the window process needs of the bound object.
struct WindowBridge {
  std::function<shell::Answer(std::string_view method, const json::Value& args)> call;
  std::function<void(shell::Context&)> startup;
  std::function<void()> shutdown;
  std::function<int()> closeMode;
};
int RunWindowProcess(const Flags& flags);

// A message the user must see although no window may exist: a message box
// on Windows; standard error on Linux. Both also go to the app log.
void ShowFatal(const std::string& text);
// What ShowFatal says when no browser can draw the window.
std::string NoBrowserText();

void SetEnv(const char* name, const char* value);

}  // namespace orlix::app

// The window shell with the test page and a small bound object of its own,
// for the browser-driver tests and the screenshot. Arguments after the
// program's name are the profile folder, then extra browser arguments (the
// tests add a loopback debugging port so that the driver can attach).
// Closing is refused twice (the page hears "close-request") and then
// allowed.

#include <cstdio>
#include <string>
#include <vector>

#include "app/shell/shell.h"

std::span<const orlix::shell::Asset> ShellTestPage();

int main(int argc, char** argv) {
  using orlix::json::Value;
  namespace shell = orlix::shell;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROFILE [BROWSER-ARGUMENT...]\n", argv[0]);
    return 2;
  }
  shell::Context* ctx = nullptr;
  int refused = 0;
  shell::Options o;
  o.title = "ORLIX.net";
  o.width = 1180;
  o.height = 760;
  o.minWidth = 980;
  o.minHeight = 660;
  o.background[0] = 12;
  o.background[1] = 10;
  o.background[2] = 18;
  o.assets = ShellTestPage();
  o.userData = argv[1];
  o.browserArgs.assign(argv + 2, argv + argc);
  o.bind = [&](std::string_view method, const Value& args) -> shell::Answer {
    if (method == "Report" || method == "Echo") return args;
    if (method == "Fail") return std::unexpected("отказ: " + (args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : ""));
    if (method == "ToggleMaximise") {
      ctx->ToggleMaximise();
      return Value();
    }
    if (method == "TryClose") {
      ctx->Quit();
      return Value();
    }
    return std::unexpected("no method " + std::string(method));
  };
  o.onStartup = [&](shell::Context& c) { ctx = &c; };
  o.beforeClose = [&] {
    if (++refused > 2) return true;
    ctx->Emit("close-request", Value());
    return false;
  };
  auto r = shell::Run(o);
  if (!r) {
    std::fprintf(stderr, "Error: %s\n", r.error().Text().c_str());
    return 1;
  }
  return 0;
}

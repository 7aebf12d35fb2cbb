/*
 * Parses the arguments and runs one role: window process or tray host.
 */
#include "app/main.h"

namespace orlix::app {

int AppMain(const std::vector<std::string>& args) {
  Flags flags = ParseFlags(args);
  return flags.window ? RunWindowProcess(flags) : RunTrayHost(flags);
}

}  // namespace orlix::app

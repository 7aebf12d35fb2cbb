// orlix-signal: sets one of the window process's named events ("show",
// "connect", "toggle", "quit"), as the tray host does. The development run
// quits the app this way on Ctrl+C, so the app goes through its own
// "quit everything" and turns off the system proxy it set.
#include <cstdio>
#include <string>

#include "app/host_names.h"
#include "app/namedevent/named_event.h"

int main(int argc, char** argv) {
  const std::string name = argc == 2 ? argv[1] : "";
  if (name != "show" && name != "connect" && name != "toggle" && name != "quit") {
    std::fprintf(stderr, "usage: orlix-signal show|connect|toggle|quit\n");
    return 2;
  }
  auto sent = orlix::namedevent::Signal(orlix::app::WindowEventName(name));
  if (!sent) {
    std::fprintf(stderr, "orlix-signal: %s\n", sent.error().Text().c_str());
    return 1;
  }
  if (!*sent) {
    std::fprintf(stderr, "orlix-signal: no window is listening\n");
    return 3;
  }
  return 0;
}

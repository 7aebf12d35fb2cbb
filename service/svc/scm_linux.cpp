#include "service/svc/command.h"

namespace orlix::svc {

const char* const kUsage = "OrlixService is started by systemd. Use: install | uninstall | debug";

// Service mode under systemd is not here yet; "debug" serves.
bool RunService() { return false; }

}  // namespace orlix::svc

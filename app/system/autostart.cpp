#include "app/system/autostart.h"

#include "app/system/platform.h"
#include "app/system/system.h"

namespace orlix::system {

Result<void> setAutostart(bool on) {
  // A build run from a developer's tree must not register itself to start
  // with every session.
  if (EnvValue("ORLIX_DEV")) return {};
  return writeAutostart(on);
}

}  // namespace orlix::system

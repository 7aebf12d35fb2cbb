/*
 * Answers a request for the window with an error that points to /quiet.
 */
#include "installer/window.h"

namespace orlix::installer {

Result<void> RunWindow(Setup&, bool) {
  return Fail("setup: this build has no installer window; use /quiet");
}

}  // namespace orlix::installer

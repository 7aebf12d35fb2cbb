#include "service/svc/command.h"

namespace orlix::svc {

// There is no service manager registration on Linux yet; "debug" serves.
bool RunService() { return false; }

Result<void> Install() { return Fail("install: only available on Windows; use \"debug\" on Linux"); }

Result<void> Uninstall() { return Fail("uninstall: only available on Windows; use \"debug\" on Linux"); }

}  // namespace orlix::svc

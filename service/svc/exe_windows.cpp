/*
 * Supplies the Windows data root and environment setter.
 */
#include "service/svc/paths.h"

namespace orlix::svc {
std::filesystem::path DefaultProgramData() { return L"C:\\ProgramData"; }
}  // namespace orlix::svc

#include <stdlib.h>

#include "common/win/wide.h"
#include "service/svc/build.h"

namespace orlix::svc {
// An empty value removes the variable here, whereas setenv on Linux keeps it as empty.
void SetEnv(const char* name, const std::string& value) {
  _wputenv_s(win::Wide(name).c_str(), win::Wide(value).c_str());
}
}  // namespace orlix::svc

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/format.h"
#include "service/svc/paths.h"

namespace orlix::svc {

Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(Sprintf("executable path: %s", ec.message()));
  return p;
}

}  // namespace orlix::svc

namespace orlix::svc {
std::filesystem::path DefaultProgramData() { return "/var/lib"; }
}  // namespace orlix::svc

#include <stdlib.h>

#include "service/svc/build.h"

namespace orlix::svc {
void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
}  // namespace orlix::svc

/*
 * Supplies the Linux data root and environment setter.
 */
#include "service/svc/paths.h"

namespace orlix::svc {
std::filesystem::path DefaultProgramData() { return "/var/lib"; }
}  // namespace orlix::svc

#include <stdlib.h>

#include "service/svc/build.h"

namespace orlix::svc {
// The final 1 replaces a value already set.
void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
}  // namespace orlix::svc

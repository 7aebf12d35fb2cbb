/*
 * Supplies the Linux build's absolute fallback root for the data folder.
 */
#include "service/svc/paths.h"

namespace orlix::svc {
std::filesystem::path DefaultProgramData() { return "/var/lib"; }
}  // namespace orlix::svc

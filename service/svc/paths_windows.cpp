/*
 * Supplies the Windows build's fallback root, in the platform's native wide characters.
 */
#include "service/svc/paths.h"

namespace orlix::svc {
std::filesystem::path DefaultProgramData() { return L"C:\\ProgramData"; }
}  // namespace orlix::svc

/*
 * Builds Error values from errno codes, with strerror supplying the readable text.
 */
#include "common/posix/error.h"

#include <cstring>

#include "common/format.h"

namespace orlix::posix {

Error ErrnoError(std::string_view what, int err) { return Error(Sprintf("%s: %s", what, std::strerror(err)), err); }

}  // namespace orlix::posix

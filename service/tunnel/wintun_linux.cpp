#include "service/tunnel/adapter.h"

namespace orlix::tunnel {

// Linux has no Wintun adapter to release.
void RemoveAdapter() {}

}  // namespace orlix::tunnel

#pragma once
// The IP helper API's failures in the network seam's terms: the Windows codes
// a caller tells apart get the seam's kinds, and the error keeps the code and
// the wording it came with. netif_windows reports its failures this way, and
// so does the model of that API the tests run against (netif_sim).

#include <string>

#include "common/error.h"

namespace orlix::tunnel {

// The Windows codes the API answers with where it matters what went wrong.
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorNotFound = 1168;
inline constexpr long kErrorObjectAlreadyExists = 5010;

Error IpHelperError(std::string text, long code);

}  // namespace orlix::tunnel

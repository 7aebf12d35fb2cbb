#include "service/tunnel/iphelper_error.h"

#include "service/tunnel/netif.h"

namespace orlix::tunnel {

Error IpHelperError(std::string text, long code) {
  Error e(std::move(text), code);
  // A GUID or an index without an interface is ERROR_FILE_NOT_FOUND;
  // a missing row, address or route is ERROR_NOT_FOUND.
  if (code == kErrorNotFound || code == kErrorFileNotFound) return std::move(e).WithKind(kNotFoundKind);
  if (code == kErrorObjectAlreadyExists) return std::move(e).WithKind(kExistsKind);
  return e;
}

}  // namespace orlix::tunnel

#include <openssl/err.h>

#include "common/net/tls_trust.h"

namespace orlix::net {

Result<void> AddSystemRoots(SSL_CTX* ctx) {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    ERR_clear_error();
    return Fail("tls: cannot load the system's trusted roots");
  }
  return {};
}

}  // namespace orlix::net

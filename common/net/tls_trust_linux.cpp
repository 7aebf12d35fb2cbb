#include <openssl/err.h>

#include "common/net/tls_trust.h"

namespace orlix::net {

struct SystemRoots::Store {};

SystemRoots::SystemRoots() = default;
SystemRoots::~SystemRoots() = default;

// OpenSSL reads the default locations itself, when it verifies.
Result<void> SystemRoots::AddTo(SSL_CTX* ctx) const {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    ERR_clear_error();
    return Fail("tls: cannot load the system's trusted roots");
  }
  return {};
}

}  // namespace orlix::net

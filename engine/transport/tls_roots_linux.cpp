/*
 * Points the context at OpenSSL's default certificate locations; a missing location still counts
 * as success.
 */
#include "engine/transport/tls_roots.h"

namespace orlix::engine::transport {

Result<void> LoadSystemRoots(SSL_CTX* ctx) {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) return Fail("tls: cannot load the system's trusted authorities");
  return {};
}

}  // namespace orlix::engine::transport

#pragma once
// Loads the operating system's trusted authorities into an OpenSSL store.

#include <openssl/ssl.h>

#include "common/error.h"

namespace orlix::engine::transport {

Result<void> LoadSystemRoots(SSL_CTX* ctx);

}  // namespace orlix::engine::transport

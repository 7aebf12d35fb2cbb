#pragma once
// The certificate checks of the HTTP client: which roots are trusted and how
// a failed verification is named.

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace orlix::net {

// Adds the platform's trusted roots to `store`: the Windows "ROOT" system
// store, or OpenSSL's default locations elsewhere.
Result<void> AddSystemRoots(SSL_CTX* ctx);

// Adds the certificates of a PEM text to the trusted roots.
Result<void> AddRootsFromPem(SSL_CTX* ctx, std::string_view pem);

// The error for a failed certificate verification (an X509_V_ERR_* value),
// with its kind: "tls.expired", "tls.not-yet-valid", "tls.unknown-authority",
// "tls.name-mismatch" or "tls.certificate".
Error VerifyError(long verify_result, std::string_view host);

// The text of OpenSSL's oldest queued error ("unknown error" when none); the
// queue is cleared.
std::string OpenSslErrorText();

}  // namespace orlix::net

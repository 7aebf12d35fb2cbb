#pragma once
// The certificate checks of the HTTP client: which roots are trusted and how
// a failed verification is named.

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orlix::net {

// The platform's trusted roots: the Windows "ROOT" system store, or
// OpenSSL's default locations elsewhere. On Windows OpenSSL cannot read the
// store itself, so its certificates are copied into each context; reading and
// parsing the store costs milliseconds (far more under Wine) and every
// connect and latency probe builds contexts, so the store is read once, on
// the first AddTo, and a program keeps one SystemRoots for all its clients.
// A failed read is tried again on the next AddTo.
class SystemRoots {
 public:
  SystemRoots();
  ~SystemRoots();
  SystemRoots(const SystemRoots&) = delete;
  SystemRoots& operator=(const SystemRoots&) = delete;

  // Adds the roots to the trusted store of `ctx`. Safe from any thread.
  Result<void> AddTo(SSL_CTX* ctx) const;

 private:
  struct Store;
  std::unique_ptr<Store> store_;
};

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

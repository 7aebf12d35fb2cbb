/*
 * Feeds extra PEM roots into a context's certificate store and turns OpenSSL failures into Error
 * values or text. The functions share OpenSSL's error queue, which is kept per thread.
 * OpenSslErrorText must therefore run on the thread that failed, before anything else clears the
 * queue.
 */
#include "common/net/tls_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "common/format.h"

namespace orlix::net {

Result<void> AddRootsFromPem(SSL_CTX* ctx, std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return Fail("tls: out of memory");
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  // The store takes its own reference to a certificate, so ours is freed on each turn. Reading
  // past the last one fails and queues an error, which is cleared below so that no later
  // OpenSslErrorText reports it.
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
    ++added;
  }
  ERR_clear_error();
  if (added == 0) return Fail("tls: no certificate in the extra root PEM");
  return {};
}

Error VerifyError(long verify_result, std::string_view host) {
  std::string text = Sprintf("tls: certificate of %s: %s", host, X509_verify_cert_error_string(verify_result));
  const char* kind = "tls.certificate";
  switch (verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      kind = "tls.expired";
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      kind = "tls.not-yet-valid";
      break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      kind = "tls.unknown-authority";
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      kind = "tls.name-mismatch";
      break;
    // Codes not listed, such as that of a revoked certificate, keep the general kind set above.
    default:
      break;
  }
  return Error(std::move(text)).WithKind(kind);
}

std::string OpenSslErrorText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace orlix::net

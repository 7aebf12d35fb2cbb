#include <windows.h>
#include <wincrypt.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "common/net/tls_trust.h"
#include "common/win/error.h"

namespace orlix::net {

// OpenSSL knows nothing of the Windows certificate stores, so the system's
// trusted roots are copied into the context's store once, when it is built.
Result<void> AddSystemRoots(SSL_CTX* ctx) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return Fail(win::LastError("tls: open the system root store"));
  X509_STORE* target = SSL_CTX_get_cert_store(ctx);
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x == nullptr) continue;
    X509_STORE_add_cert(target, x);
    X509_free(x);
  }
  ERR_clear_error();
  CertCloseStore(store, 0);
  return {};
}

}  // namespace orlix::net

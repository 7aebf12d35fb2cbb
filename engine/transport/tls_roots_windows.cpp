#include "engine/transport/tls_roots.h"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/x509.h>

namespace orlix::engine::transport {

// OpenSSL has no view of the Windows certificate store, so the "ROOT" store
// is copied into the context's store once per context.
Result<void> LoadSystemRoots(SSL_CTX* ctx) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return Fail(Error("tls: cannot open the system's root store", static_cast<long>(GetLastError())));
  X509_STORE* x509_store = SSL_CTX_get_cert_store(ctx);
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x != nullptr) {
      X509_STORE_add_cert(x509_store, x);
      X509_free(x);
    }
  }
  CertCloseStore(store, 0);
  return {};
}

}  // namespace orlix::engine::transport

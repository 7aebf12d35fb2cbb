#include <windows.h>
#include <wincrypt.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <vector>

#include "common/net/tls_trust.h"
#include "common/win/error.h"

namespace orlix::net {

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// OpenSSL knows nothing of the Windows certificate stores, so the system's
// trusted roots are copied into each context's store. Reading and parsing
// the store costs milliseconds (far more under Wine) and every connect and
// latency probe builds contexts, so it is read once per process; a failed
// read is tried again next time.
Result<const std::vector<std::unique_ptr<X509, X509Free>>*> SystemRoots() {
  static std::mutex mu;
  static std::vector<std::unique_ptr<X509, X509Free>> roots;
  static bool loaded = false;
  std::lock_guard lock(mu);
  if (loaded) return &roots;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return Fail(win::LastError("tls: open the system root store"));
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    if (X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) roots.emplace_back(x);
  }
  ERR_clear_error();
  CertCloseStore(store, 0);
  loaded = true;
  return &roots;
}

}  // namespace

Result<void> AddSystemRoots(SSL_CTX* ctx) {
  auto roots = SystemRoots();
  if (!roots) return Fail(roots.error());
  X509_STORE* target = SSL_CTX_get_cert_store(ctx);
  for (const auto& x : **roots) X509_STORE_add_cert(target, x.get());
  ERR_clear_error();
  return {};
}

}  // namespace orlix::net

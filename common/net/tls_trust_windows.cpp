/*
 * Parses the Windows root store into X509 objects on first use, then adds those same objects to
 * each context given to AddTo. The mutex covers the check and the load. The list stays fixed
 * afterwards.
 */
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

}  // namespace

struct SystemRoots::Store {
  std::mutex mu;
  std::vector<std::unique_ptr<X509, X509Free>> roots;
  bool loaded = false;

  Result<void> Load() {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return Fail(win::LastError("tls: open the system root store"));
    PCCERT_CONTEXT cert = nullptr;
    // The call frees the context passed in and returns the next one, so the loop must not free
    // cert itself.
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
      // d2i_X509 advances the pointer it is given, hence this copy.
      const unsigned char* der = cert->pbCertEncoded;
      if (X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) roots.emplace_back(x);
    }
    ERR_clear_error();
    CertCloseStore(store, 0);
    loaded = true;
    return {};
  }
};

SystemRoots::SystemRoots() : store_(std::make_unique<Store>()) {}
// Defined here because deleting a Store needs its complete type.
SystemRoots::~SystemRoots() = default;

Result<void> SystemRoots::AddTo(SSL_CTX* ctx) const {
  {
    std::lock_guard lock(store_->mu);
    if (!store_->loaded) {
      if (auto r = store_->Load(); !r) return Fail(r.error());
    }
  }
  // Loaded once and never changed again: read without the lock.
  X509_STORE* target = SSL_CTX_get_cert_store(ctx);
  // Each context's store takes its own references, so a context may outlive this object.
  for (const auto& x : store_->roots) X509_STORE_add_cert(target, x.get());
  ERR_clear_error();
  return {};
}

}  // namespace orlix::net

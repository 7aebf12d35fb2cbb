/*
 * Builds a self-signed test CA and leaf certificates in memory with OpenSSL, and hands them out as
 * PEM text. NewCert fills in the version, serial, validity, key and subject; the TestCa
 * constructor and Issue then add issuer and extensions and sign. Signing has to come last, because
 * the signature covers everything set before it. OpenSSL objects are held in unique_ptrs, so they
 * are freed when Check throws.
 */
#include "testing/certs/certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace orlix::testing {
namespace {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key NewKey() {
  Key k(EVP_EC_gen("P-256"));
  Check(k != nullptr, "key generation");
  return k;
}

// The data pointer refers to the BIO's own buffer, so the text is copied into the string before
// the BIO is freed.
std::string ToPem(X509* c) {
  std::unique_ptr<BIO, Deleter> b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string ToPem(EVP_PKEY* k) {
  std::unique_ptr<BIO, Deleter> b(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given, so the key is written unencrypted and loads without a
  // prompt.
  PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The context gives OpenSSL both certificates, because some values are computed from them: "hash"
// from the subject's public key, "keyid:always" from the issuer's key identifier. X509_add_ext
// stores a copy, so the local extension is freed here.
void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

bool IsIpLiteral(const std::string& h) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(h.c_str());
  ASN1_OCTET_STRING_free(ip);
  return ip != nullptr;
}

// The first serial is 1001. The atomic keeps serials distinct across threads, since a certificate
// is identified by its issuer and serial together.
long NextSerial() {
  static std::atomic<long> serial{1000};
  return ++serial;
}

Cert NewCert(const std::string& cn, EVP_PKEY* key, std::chrono::seconds nb, std::chrono::seconds na) {
  Cert c(X509_new());
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), NextSerial());
  // Both limits are offsets in seconds from now, and negative ones lie in the past: -48 hours is
  // -172800.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), static_cast<long>(nb.count()));
  X509_gmtime_adj(X509_getm_notAfter(c.get()), static_cast<long>(na.count()));
  X509_set_pubkey(c.get(), key);
  // This pointer belongs to the certificate, so adding the CN edits the certificate directly and
  // nothing is freed here.
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return c;
}

}  // namespace

struct TestCa::Impl {
  Key key;
  Cert cert;
  std::string pem;
};

TestCa::TestCa(std::string common_name) : impl_(std::make_unique<Impl>()) {
  impl_->key = NewKey();
  impl_->cert = NewCert(common_name, impl_->key.get(), -std::chrono::hours(48), std::chrono::hours(24 * 365));
  // Issuer and subject are the same name, which makes this a self-issued root.
  X509_set_issuer_name(impl_->cert.get(), X509_get_subject_name(impl_->cert.get()));
  AddExt(impl_->cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExt(impl_->cert.get(), impl_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Issue needs this identifier on the CA: the leaf's authority key identifier is taken from it.
  AddExt(impl_->cert.get(), impl_->cert.get(), NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's size, or 0 on failure, hence the comparison with 0.
  Check(X509_sign(impl_->cert.get(), impl_->key.get(), EVP_sha256()) > 0, "CA signature");
  impl_->pem = ToPem(impl_->cert.get());
}

TestCa::~TestCa() = default;
// Defined here because Impl is complete only in this file. A moved-from TestCa has a null impl_,
// so it may only be assigned to or destroyed.
TestCa::TestCa(TestCa&&) noexcept = default;
TestCa& TestCa::operator=(TestCa&&) noexcept = default;

const std::string& TestCa::CertPem() const { return impl_->pem; }

KeyPair TestCa::Issue(const std::vector<std::string>& hosts, std::chrono::seconds not_before,
                      std::chrono::seconds not_after) const {
  Key key = NewKey();
  // With no hosts the CN is "localhost" and the certificate gets no alternative names at all.
  Cert c = NewCert(hosts.empty() ? "localhost" : hosts.front(), key.get(), not_before, not_after);
  X509_set_issuer_name(c.get(), X509_get_subject_name(impl_->cert.get()));
  std::string san;
  for (const auto& h : hosts) san += (san.empty() ? "" : ",") + std::string(IsIpLiteral(h) ? "IP:" : "DNS:") + h;
  if (!san.empty()) AddExt(c.get(), impl_->cert.get(), NID_subject_alt_name, san);
  AddExt(c.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExt(c.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth,clientAuth");
  AddExt(c.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
  Check(X509_sign(c.get(), impl_->key.get(), EVP_sha256()) > 0, "leaf signature");
  return {ToPem(c.get()), ToPem(key.get())};
}

SSL_CTX* NewServerContext(const KeyPair& pair) {
  std::unique_ptr<BIO, Deleter> cert_bio(BIO_new_mem_buf(pair.cert_pem.data(), static_cast<int>(pair.cert_pem.size())));
  std::unique_ptr<BIO, Deleter> key_bio(BIO_new_mem_buf(pair.key_pem.data(), static_cast<int>(pair.key_pem.size())));
  Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  Check(cert != nullptr && key != nullptr, "server pair");
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  Check(ctx != nullptr, "server context");
  // The context takes its own references to the certificate and key, so both local owners can
  // release theirs on return. ctx is a raw pointer and must be freed before Check throws.
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    SSL_CTX_free(ctx);
    Check(false, "server pair in context");
  }
  return ctx;
}

}  // namespace orlix::testing

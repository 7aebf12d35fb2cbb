// The generated certificates verify (or fail) the way the tests that use
// them expect, checked with OpenSSL's own verifier.
#include "testing/certs/certs.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace orlix::testing {
namespace {

// Returns X509_V_OK or the verifier's error code, so a test can tell why a chain was rejected.
// Only the given CA is in the store and no intermediates are passed, so the leaf must be signed by
// that CA directly.
int Verify(const std::string& ca_pem, const std::string& leaf_pem, const char* host) {
  BIO* cb = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
  BIO* lb = BIO_new_mem_buf(leaf_pem.data(), static_cast<int>(leaf_pem.size()));
  X509* ca = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  X509* leaf = PEM_read_bio_X509(lb, nullptr, nullptr, nullptr);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  // Adds the host name check to the chain check; length 0 means host is null-terminated.
  X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), host, 0);
  int rc = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(ca);
  X509_free(leaf);
  BIO_free(cb);
  BIO_free(lb);
  return rc;
}

// Each failing case breaks one condition and keeps the rest valid, so the expected code points to
// a single cause. The expired leaf ended 24 hours ago, and the future one starts in 24 hours.
TEST(TestCa, CertificatesVerifyAsIntended) {
  TestCa ca, other("Other CA");
  EXPECT_EQ(Verify(ca.CertPem(), ca.Issue({"localhost", "127.0.0.1"}).cert_pem, "localhost"), X509_V_OK);
  EXPECT_EQ(Verify(ca.CertPem(), ca.IssueExpired({"localhost"}).cert_pem, "localhost"), X509_V_ERR_CERT_HAS_EXPIRED);
  EXPECT_EQ(Verify(ca.CertPem(), ca.IssueNotYetValid({"localhost"}).cert_pem, "localhost"),
            X509_V_ERR_CERT_NOT_YET_VALID);
  EXPECT_EQ(Verify(ca.CertPem(), ca.Issue({"other.test"}).cert_pem, "localhost"), X509_V_ERR_HOSTNAME_MISMATCH);
  // The leaf names the first CA as its issuer, while the store holds only "Other CA", so no issuer
  // is found.
  EXPECT_EQ(Verify(other.CertPem(), ca.Issue({"localhost"}).cert_pem, "localhost"),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

}  // namespace
}  // namespace orlix::testing

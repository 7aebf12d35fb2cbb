#pragma once
// A certificate authority made at run time for tests, and leaf certificates
// it signs: valid, expired, not yet valid, or for another host. Keys are
// ECDSA P-256, which every peer we test against (OpenSSL, Go) accepts.

#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orlix::testing {

struct KeyPair {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  explicit TestCa(std::string common_name = "ORLIX Test CA");
  ~TestCa();
  TestCa(TestCa&&) noexcept;
  TestCa& operator=(TestCa&&) noexcept;

  const std::string& CertPem() const;

  // A server certificate for `hosts` (DNS names, or IP literals as IP
  // addresses) valid from now + not_before to now + not_after.
  KeyPair Issue(const std::vector<std::string>& hosts,
                std::chrono::seconds not_before = -std::chrono::hours(1),
                std::chrono::seconds not_after = std::chrono::hours(24)) const;

  KeyPair IssueExpired(const std::vector<std::string>& hosts) const {
    return Issue(hosts, -std::chrono::hours(48), -std::chrono::hours(24));
  }
  KeyPair IssueNotYetValid(const std::vector<std::string>& hosts) const {
    return Issue(hosts, std::chrono::hours(24), std::chrono::hours(48));
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A new TLS server context that presents `pair`; the caller frees it with
// SSL_CTX_free. Throws when the pair does not load.
SSL_CTX* NewServerContext(const KeyPair& pair);

// A PEM text as the list of its lines: the form v2ray's JSON configuration
// takes certificates and keys in.
inline std::vector<std::string> PemLines(const std::string& pem) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < pem.size()) {
    size_t nl = pem.find('\n', at);
    if (nl == std::string::npos) nl = pem.size();
    if (nl > at) lines.push_back(pem.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

}  // namespace orlix::testing

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/net/tls_trust.h"

namespace orlix::net {
namespace {

// The store is read once, by whichever context comes first; every context,
// first or later and from any thread, must still trust all of it.
TEST(SystemRoots, EveryContextTrustsTheWholeStoreThoughItIsReadOnce) {
  SystemRoots roots;
  auto trusted = [&roots] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr || !roots.AddTo(ctx)) return -1;
    int n = sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx)));
    SSL_CTX_free(ctx);
    return n;
  };
  std::vector<int> counts(4);
  std::vector<std::thread> threads;
  for (int& n : counts) threads.emplace_back([&n, &trusted] { n = trusted(); });
  for (auto& t : threads) t.join();
  ASSERT_GT(counts[0], 0) << "the system store held no roots";
  for (int n : counts) EXPECT_EQ(n, counts[0]);
  EXPECT_EQ(trusted(), counts[0]);
}

}  // namespace
}  // namespace orlix::net

// Our TLS 1.3 client reading a download from an OpenSSL server on loopback,
// for two kinds of sender: one that writes full 16 KiB records, and one that
// writes small records, each in its own segment (as a v2ray server does).
// The read path must suit both: whatever it does to gather small records
// must not cost the full-record sender throughput.
//
// The server runs in a thread of its own with OpenSSL on its socket, so each
// SSL_write is one record and one send. The figures are throughput and the
// CPU time of each side's thread per GiB; the cases run interleaved.

#include <openssl/ssl.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "engine/core/asio.h"
#include "engine/transport/tls_stream.h"
#include "testing/certs/certs.h"

namespace orlix::bench {
namespace {

using namespace orlix::engine;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kDownload = 512ull << 20;
constexpr int kRounds = 3;
constexpr double kGiB = 1u << 30;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Figures {
  double mib_s = 0, client_cpu = 0, server_cpu = 0;  // CPU in s/GiB
};

Figures Download(SSL_CTX* server_ctx, const transport::TlsClientContext& client_ctx, size_t record) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  double server_cpu = 0;
  std::string server_failure;
  std::thread server([&] {
    tcp::socket s = acceptor.accept();
    SSL* ssl = SSL_new(server_ctx);
    SSL_set_fd(ssl, static_cast<int>(s.native_handle()));
    if (SSL_accept(ssl) != 1) {
      server_failure = "handshake";
    } else {
      std::vector<uint8_t> data(record, 0x5a);
      double cpu0 = ThreadCpuSeconds();
      for (uint64_t sent = 0; sent < kDownload; sent += record) {
        if (SSL_write(ssl, data.data(), static_cast<int>(record)) <= 0) {
          server_failure = "write";
          break;
        }
      }
      server_cpu = ThreadCpuSeconds() - cpu0;
      SSL_shutdown(ssl);
      uint8_t b;
      while (SSL_read(ssl, &b, 1) > 0) {
      }
    }
    SSL_free(ssl);
  });
  Figures f;
  std::string failure = "did not finish";
  asio::co_spawn(io, [&]() -> awaitable<void> {
    try {
      tcp::socket s(io);
      co_await s.async_connect(acceptor.local_endpoint(), use_awaitable);
      auto stream = co_await client_ctx.Handshake(std::move(s), "localhost", std::chrono::seconds(10));
      std::vector<uint8_t> buf(32 * 1024);  // the relay's buffer size
      double cpu0 = ThreadCpuSeconds();
      auto t0 = Clock::now();
      uint64_t got = 0;
      while (got < kDownload) {
        size_t n = co_await stream->ReadSome(buf);
        if (n == 0) throw std::runtime_error("ended early");
        got += n;
      }
      f.mib_s = static_cast<double>(kDownload) / (1 << 20) / std::chrono::duration<double>(Clock::now() - t0).count();
      f.client_cpu = (ThreadCpuSeconds() - cpu0) / (static_cast<double>(kDownload) / kGiB);
      stream->Close();
      failure.clear();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }, asio::detached);
  io.run();
  server.join();
  if (!failure.empty()) throw std::runtime_error("client: " + failure);
  if (!server_failure.empty()) throw std::runtime_error("server: " + server_failure);
  f.server_cpu = server_cpu / (static_cast<double>(kDownload) / kGiB);
  return f;
}

int Run() {
  testing::TestCa ca;
  SSL_CTX* server_ctx = testing::NewServerContext(ca.Issue({"localhost"}));
  SSL_CTX_set_ciphersuites(server_ctx, "TLS_AES_128_GCM_SHA256");
  SSL_CTX_set_num_tickets(server_ctx, 0);
  transport::TlsSettings settings;
  settings.verify_pems = {ca.CertPem()};
  auto client_ctx = transport::TlsClientContext::New(settings);
  if (!client_ctx) throw std::runtime_error(client_ctx.error().Text());
  const std::pair<const char*, size_t> senders[] = {{"16 KiB records", 16384}, {"2 KiB records", 2048}};
  std::map<size_t, std::vector<Figures>> runs;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& [name, record] : senders) runs[record].push_back(Download(server_ctx, **client_ctx, record));
  }
  for (const auto& [name, record] : senders) {
    auto mean = [&](double Figures::*field) {
      double sum = 0;
      for (const Figures& f : runs[record]) sum += f.*field;
      return sum / kRounds;
    };
    std::string n = std::string("tls13 download, ") + name;
    Report(n, mean(&Figures::mib_s), "MiB/s");
    Report(n + ", client cpu", mean(&Figures::client_cpu), "s/GiB");
    Report(n + ", server cpu", mean(&Figures::server_cpu), "s/GiB");
  }
  SSL_CTX_free(server_ctx);
  return 0;
}

}  // namespace
}  // namespace orlix::bench

int main() {
  try {
    return orlix::bench::Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tls_bench: %s\n", e.what());
    return 1;
  }
}

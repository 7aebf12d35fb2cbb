// The TLS client against OpenSSL servers in this process: bulk both ways on
// each TLS 1.3 suite and on TLS 1.2, both ways at once, small messages after
// bulk, key updates, tickets and 0.5-RTT data at the switch to our record
// layer, close_notify, damaged records. The server is tls_test_server.h's.

#include <gtest/gtest.h>

#include <functional>

#include "engine/transport/tls_test_server.h"

namespace orlix::engine::transport {
namespace {

using namespace tls_testing;

// Sizes around the record limit, and more than one socket read's worth.
constexpr size_t kSizes[] = {1, 16383, 16384, 16385, 65543, 1000003};
// Read buffers smaller, equal and larger than a record.
constexpr size_t kChunks[] = {7001, 16384, 32768};

TEST(TlsClient, BulkBothWaysOnEachSuiteAndOnTls12) {
  struct Case {
    const char* name;
    ServerOptions options;
    const char* corrupt_error;  // what our record layer says of a damaged record
  };
  const Case cases[] = {
      {"TLS_AES_128_GCM_SHA256", {TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256"}, "tls: a record failed authentication"},
      {"TLS_AES_256_GCM_SHA384", {TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384"}, "tls: a record failed authentication"},
      {"TLS_CHACHA20_POLY1305_SHA256", {TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256"},
       "tls: a record failed authentication"},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", {TLS1_2_VERSION}, nullptr},  // OpenSSL's path
  };
  testing::TestCa ca;
  for (const Case& c : cases) {
    std::string cipher;
    OpenSslServer server(ca, c.options, [&](ServerSide& s) {
      s.Handshake();
      cipher = s.Cipher();
      size_t offset = 0;
      for (size_t size : kSizes) {
        s.ReadPattern(offset, size);
        s.Write(Pattern(offset, size));
        offset += size;
      }
      std::vector<uint8_t> damaged = s.Sealed({1, 2, 3});
      damaged[damaged.size() - 3] ^= 0x40;
      s.SendRaw(damaged);
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      size_t offset = 0, i = 0;
      for (size_t size : kSizes) {
        co_await s.Write(Pattern(offset, size));
        co_await ReadPattern(s, offset, size, kChunks[i++ % std::size(kChunks)]);
        offset += size;
      }
      std::string failure = co_await ReadFailure(s);
      if (c.corrupt_error != nullptr && failure != c.corrupt_error) throw std::runtime_error(failure);
      s.Close();
    });
    EXPECT_EQ(client, "") << c.name;
    EXPECT_EQ(server.Finish(), "") << c.name;
    EXPECT_EQ(cipher, c.name);
  }
}

// A long transfer in small records, each in its own segment, lets the reader
// wait for bigger batches; what follows it must still arrive, however small:
// the end of the transfer, and an exchange where each side waits for the other.
TEST(TlsClient, SmallMessagesAfterABulkTransferArrive) {
  testing::TestCa ca;
  constexpr size_t kBulk = 3 << 20;
  constexpr size_t kRecord = 2048;
  constexpr int kRounds = 5;
  OpenSslServer server(ca, {}, [&](ServerSide& s) {
    s.Handshake();
    for (size_t at = 0; at < kBulk; at += kRecord) s.Write(Pattern(at, std::min(kRecord, kBulk - at)));
    size_t offset = kBulk;
    for (int i = 0; i < kRounds; ++i) {
      s.Write(Pattern(offset, 5));
      s.ReadPattern(offset + 5, 1);
      offset += 6;
    }
    s.WaitForClose();
  });
  std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
    co_await ReadPattern(s, 0, kBulk, 32768);
    size_t offset = kBulk;
    for (int i = 0; i < kRounds; ++i) {
      co_await ReadPattern(s, offset, 5, 32768);
      co_await s.Write(Pattern(offset + 5, 1));
      offset += 6;
    }
    s.Close();
  });
  EXPECT_EQ(client, "");
  EXPECT_EQ(server.Finish(), "");
}

// Each side writes more than the sockets hold before it reads, so our
// writer waits on the server while the server waits on our reader: the
// reader must not wait for the writer.
TEST(TlsClient, ReadsWhileItsOwnWriteWaitsForTheServer) {
  constexpr size_t kBulk = 16 << 20;
  testing::TestCa ca;
  for (int max_version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    OpenSslServer server(ca, {.max_version = max_version}, [&](ServerSide& s) {
      s.Handshake();
      s.Write(Pattern(0, kBulk));
      s.ReadPattern(kBulk, kBulk);
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer written(executor, asio::steady_timer::time_point::max());
      std::string write_failure = "did not finish";
      const std::vector<uint8_t> upload = Pattern(kBulk, kBulk);
      asio::co_spawn(executor, s.Write(upload), [&](std::exception_ptr e) {
        write_failure.clear();
        if (e) {
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            write_failure = x.what();
          }
        }
        written.cancel();
      });
      std::string read_failure;
      try {
        co_await ReadPattern(s, 0, kBulk, 32768);
      } catch (const std::exception& e) {
        read_failure = e.what();
      }
      // The writer refers to this frame and the stream until it ends.
      if (!read_failure.empty()) s.Close();
      boost::system::error_code ec;
      if (write_failure == "did not finish") co_await written.async_wait(asio::redirect_error(use_awaitable, ec));
      s.Close();
      if (!read_failure.empty()) throw std::runtime_error("read: " + read_failure);
      if (!write_failure.empty()) throw std::runtime_error("write: " + write_failure);
    });
    EXPECT_EQ(client, "") << max_version;
    EXPECT_EQ(server.Finish(), "") << max_version;
  }
}

TEST(TlsClient, FollowsKeyUpdatesFromTheServerMidTransfer) {
  testing::TestCa ca;
  constexpr size_t kPart = 50001;
  constexpr int kUpdates = 3;  // a chain of secrets, not only the first step
  for (bool requested : {false, true}) {
    int received = -1;
    OpenSslServer server(ca, {}, [&](ServerSide& s) {
      s.Handshake();
      size_t offset = 0;
      for (int i = 0; i < kUpdates; ++i) {
        s.Write(Pattern(offset, kPart));
        s.KeyUpdate(requested);
        s.Write(Pattern(offset + kPart, kPart));
        offset += 2 * kPart;
        // Our answer, if any, and data under our next key.
        s.ReadPattern(offset, kPart);
        offset += kPart;
      }
      received = s.KeyUpdatesReceived();
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      size_t offset = 0;
      for (int i = 0; i < kUpdates; ++i) {
        co_await ReadPattern(s, offset, 2 * kPart, 32768);
        offset += 2 * kPart;
        co_await s.Write(Pattern(offset, kPart));
        offset += kPart;
      }
      s.Close();
    });
    EXPECT_EQ(client, "") << requested;
    EXPECT_EQ(server.Finish(), "") << requested;
    EXPECT_EQ(received, requested ? kUpdates : 0);
  }
}

TEST(TlsClient, HalfRttDataAndTicketsAtTheSwitchAreKept) {
  testing::TestCa ca;
  const std::vector<uint8_t> greeting = Pattern(0, 3000);
  OpenSslServer server(ca, {.tickets = 4}, [&](ServerSide& s) {
    s.Handshake(greeting);  // lands in the handshake's input with the server's Finished
    s.Write(Pattern(3000, 20000));  // behind the tickets
    s.ReadPattern(0, 100);
    s.WaitForClose();
  });
  std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
    co_await ReadPattern(s, 0, 23000, 32768);
    co_await s.Write(Pattern(0, 100));
    s.Close();
  });
  EXPECT_EQ(client, "");
  EXPECT_EQ(server.Finish(), "");
}

TEST(TlsClient, CloseNotifyEndsTheStreamWhileTheSocketStaysOpen) {
  testing::TestCa ca;
  for (int max_version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    OpenSslServer server(ca, {.max_version = max_version}, [&](ServerSide& s) {
      s.Handshake();
      s.Write(Pattern(0, 5000));
      s.CloseNotify();
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      co_await ReadPattern(s, 0, 5000, 32768);
      std::vector<uint8_t> b(100);
      for (int i = 0; i < 2; ++i) {
        size_t n = co_await s.ReadSome(b);
        if (n != 0) throw std::runtime_error("read after close_notify");
      }
      s.Close();
    });
    EXPECT_EQ(client, "") << max_version;
    EXPECT_EQ(server.Finish(), "") << max_version;
  }
}

TEST(TlsClient, AFatalAlertFailsTheReadAfterTheDataBeforeIt) {
  testing::TestCa ca;
  OpenSslServer server(ca, {}, [&](ServerSide& s) {
    s.Handshake();
    s.Write(Pattern(0, 5000));
    s.FailOnForgedRecord();
    s.WaitForClose();
  });
  std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
    co_await ReadPattern(s, 0, 5000, 32768);
    std::string failure = co_await ReadFailure(s);
    if (failure != "tls: the server sent an alert: bad record mac") throw std::runtime_error(failure);
    s.Close();
  });
  EXPECT_EQ(client, "");
  EXPECT_EQ(server.Finish(), "");
}

TEST(TlsClient, DamagedRecordsFailTheReadAfterTheGoodOnes) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;
  };
  const Case cases[] = {
      {"flipped tag bit", [](std::vector<uint8_t>& r) { r.back() ^= 1; }, "tls: a record failed authentication"},
      {"flipped header bit", [](std::vector<uint8_t>& r) { r[2] ^= 1; }, "tls: a record failed authentication"},
      {"record in the clear", [](std::vector<uint8_t>& r) { r[0] = 22; }, "tls: unexpected record type 22"},
      {"over the length limit",
       [](std::vector<uint8_t>& r) {
         r.assign({23, 3, 3, 0x41, 0x01});  // 16641 bytes announced
         r.resize(5 + 16641);
       },
       "tls: a record longer than allowed"},
      {"shorter than a tag", [](std::vector<uint8_t>& r) { r.assign({23, 3, 3, 0, 3, 1, 2, 3}); }, "tls: record too short"},
  };
  testing::TestCa ca;
  for (const Case& c : cases) {
    OpenSslServer server(ca, {}, [&](ServerSide& s) {
      s.Handshake();
      std::vector<uint8_t> both = s.Sealed(Pattern(0, 6000));
      std::vector<uint8_t> bad = s.Sealed(Pattern(6000, 100));
      c.damage(bad);
      both.insert(both.end(), bad.begin(), bad.end());
      s.SendRaw(both);  // one read takes both
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      co_await ReadPattern(s, 0, 6000, 32768);
      for (int i = 0; i < 2; ++i) {  // it stays failed
        std::string failure = co_await ReadFailure(s);
        if (failure != c.error) throw std::runtime_error(failure);
      }
      s.Close();
    });
    EXPECT_EQ(client, "") << c.name;
    EXPECT_EQ(server.Finish(), "") << c.name;
  }
}

}  // namespace
}  // namespace orlix::engine::transport

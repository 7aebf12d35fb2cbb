// The TLS record layers' rules against an OpenSSL server that also sends
// records sealed by the test: how a connection may end, what a record may
// hold, the alerts our side sends and OpenSSL sees, and the relay's answer
// to a download cut short.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine/runtime/relay.h"
#include "engine/transport/read_batching.h"
#include "engine/transport/tls13_record.h"
#include "engine/transport/tls_test_server.h"

namespace orlix::engine::transport {
namespace {

using namespace tls_testing;
using tls13_testing::Bytes;

constexpr size_t kBefore = 6000;  // data the server sends before the case's ending

// Wine's closesocket sends a FIN now and then where Windows resets a socket
// whose linger time is zero.
bool ResetsMayEndCleanly() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// How the server's direction ends after kBefore bytes of the pattern.
struct Ending {
  const char* name;
  ServerOptions options;
  std::function<void(ServerSide&)> end;
  const char* error;  // what reading says after the data; null for a clean end

  void Serve(ServerSide& s) const {
    s.Handshake();
    s.Write(Pattern(0, kBefore));
    end(s);
    s.WaitForClose();
  }
};

const std::vector<Ending>& Endings() {
  static const std::vector<Ending> endings = {
      {"FIN in the middle of a record", {},
       [](ServerSide& s) {
         Bytes next = s.Sealed(Pattern(kBefore, 100));
         s.SendRaw(Bytes(next.begin(), next.begin() + 50));
         s.Fin();
       },
       "tls: the server closed the connection in the middle of a record"},
      {"FIN in the middle of a record header", {},
       [](ServerSide& s) {
         s.SendRaw({23, 3, 3});
         s.Fin();
       },
       "tls: the server closed the connection in the middle of a record"},
      {"FIN in the middle of a handshake message", {},
       [](ServerSide& s) {
         tls13_testing::Sealer own = s.OwnRecords();
         Bytes ticket = tls13_testing::NewSessionTicket(200);
         s.SendRaw(own.Record(tls13::kHandshake, Bytes(ticket.begin(), ticket.begin() + 100)));
         s.Fin();
       },
       "tls: the server closed the connection in the middle of a handshake message"},
      {"FIN at a record boundary", {}, [](ServerSide& s) { s.Fin(); },
       "tls: the server closed the connection without a close_notify"},
      {"close_notify", {}, [](ServerSide& s) { s.CloseNotify(); }, nullptr},
      {"TLS 1.2: FIN in the middle of a record", {.max_version = TLS1_2_VERSION},
       [](ServerSide& s) {
         Bytes next = s.Sealed(Pattern(kBefore, 100));
         s.SendRaw(Bytes(next.begin(), next.begin() + 50));
         s.Fin();
       },
       "tls: the server closed the connection without a close_notify"},
      {"TLS 1.2: FIN at a record boundary", {.max_version = TLS1_2_VERSION}, [](ServerSide& s) { s.Fin(); },
       "tls: the server closed the connection without a close_notify"},
      {"TLS 1.2: close_notify", {.max_version = TLS1_2_VERSION}, [](ServerSide& s) { s.CloseNotify(); }, nullptr},
  };
  return endings;
}

// The data before an ending arrives; a FIN without close_notify then fails
// the read, a close_notify ends the stream.
TEST(TlsRecords, OnlyACloseNotifyEndsTheServersDirection) {
  testing::TestCa ca;
  for (const Ending& c : Endings()) {
    OpenSslServer server(ca, c.options, [&](ServerSide& s) { c.Serve(s); });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      co_await ReadPattern(s, 0, kBefore, 32768);
      std::string failure = co_await ReadFailure(s);
      std::string expected = c.error != nullptr ? c.error : "read 0 bytes instead of failing";
      if (failure != expected) throw std::runtime_error(failure);
      s.Close();
    });
    EXPECT_EQ(client, "") << c.name;
    EXPECT_EQ(server.Finish(), "") << c.name;
  }
}

// What the user's program sees of each ending through the relay: a reset
// where the download may be cut short, else the end of the data.
TEST(TlsRecords, TheRelayResetsTheClientWhenTheServersDirectionIsCutShort) {
  testing::TestCa ca;
  for (const Ending& c : Endings()) {
    OpenSslServer server(ca, c.options, [&](ServerSide& s) { c.Serve(s); });
    std::string ending;
    size_t received = 0;
    std::string client = RunClient(ca, server, [&](Stream& tls) -> awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      // The user's program reads until its connection ends, then closes it.
      std::thread user([&, port = acceptor.local_endpoint().port()] {
        asio::io_context io;
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        uint8_t buf[4096];
        boost::system::error_code ec;
        while (!ec) received += s.read_some(asio::buffer(buf), ec);
        ending = ec == asio::error::eof ? "end" : ec == asio::error::connection_reset ? "reset" : ec.message();
      });
      TcpStream user_side(co_await acceptor.async_accept(use_awaitable));
      Worker worker;
      co_await Relay(worker, user_side, tls, {});
      user_side.Close();
      tls.Close();
      user.join();
    });
    EXPECT_EQ(client, "") << c.name;
    EXPECT_EQ(server.Finish(), "") << c.name;
    if (c.error == nullptr) {
      EXPECT_EQ(ending, "end") << c.name;
      EXPECT_EQ(received, kBefore) << c.name;
    } else if (!(ending == "end" && ResetsMayEndCleanly())) {
      EXPECT_EQ(ending, "reset") << c.name;
    }
  }
}

using tls13_testing::Sealer;
using Records = std::function<Bytes(Sealer&)>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// The pattern from `offset` in full records.
Bytes Data(Sealer& s, size_t offset, size_t size) {
  Bytes all;
  for (size_t at = offset; at < offset + size; at += tls13::kMaxContent) {
    Bytes r = s.Record(tls13::kApplicationData, Pattern(at, std::min(tls13::kMaxContent, offset + size - at)));
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

// Records from the server that end the connection: what our side reports,
// and the alert OpenSSL on the server's side then reads from us.
TEST(TlsRecords, EachFaultOfTheServersIsAnsweredWithItsAlert) {
  using namespace tls13_testing;
  struct Case {
    const char* name;
    Records records;
    const char* error;
    const char* alert;
  };
  const Bytes ticket = NewSessionTicket(300);
  const Case cases[] = {
      {"damaged tag",
       [](Sealer& s) {
         Bytes r = s.Record(tls13::kApplicationData, Pattern(0, 100));
         r.back() ^= 1;
         return r;
       },
       "tls: a record failed authentication", "bad record mac"},
      {"shorter than a tag", [](Sealer&) { return Bytes{23, 3, 3, 0, 3, 1, 2, 3}; }, "tls: record too short",
       "bad record mac"},
      {"ciphertext over the limit",
       [](Sealer&) {
         Bytes r = {23, 3, 3, 0x41, 0x01};  // 2^14 + 257 bytes announced
         r.resize(5 + 0x4101);
         return r;
       },
       "tls: a record longer than allowed", "record overflow"},
      {"content over the limit",
       [](Sealer& s) { return s.Record(tls13::kApplicationData, Pattern(0, 16385)); },
       "tls: a record longer than allowed", "record overflow"},
      {"padding over the limit",
       [](Sealer& s) { return s.Record(tls13::kApplicationData, Pattern(0, 16000), 385); },
       "tls: a record longer than allowed", "record overflow"},
      {"record in the clear", [](Sealer&) { return Bytes{22, 3, 3, 0, 5, 24, 0, 0, 1, 0}; },
       "tls: unexpected record type 22", "unexpected_message"},
      {"change_cipher_spec", [](Sealer&) { return Bytes{20, 3, 3, 0, 1, 1}; }, "tls: unexpected record type 20",
       "unexpected_message"},
      {"no content type", [](Sealer& s) { return s.Record(0, Pattern(0, 0), 40); },
       "tls: a record without a content type", "unexpected_message"},
      {"unknown content type", [](Sealer& s) { return s.Record(99, Pattern(0, 10)); },
       "tls: unexpected content type 99", "unexpected_message"},
      {"empty handshake record", [](Sealer& s) { return s.Record(tls13::kHandshake, {}, 10); },
       "tls: an empty handshake record", "unexpected_message"},
      {"application data inside a handshake message",
       [&](Sealer& s) {
         return Join({s.Record(tls13::kHandshake, Slice(ticket, 0, 100)),
                      s.Record(tls13::kApplicationData, Pattern(kBefore, 10)),
                      s.Record(tls13::kHandshake, Slice(ticket, 100, ticket.size()))});
       },
       "tls: a handshake message interrupted by another record", "unexpected_message"},
      {"an alert inside a handshake message",
       [&](Sealer& s) {
         return Join({s.Record(tls13::kHandshake, Slice(ticket, 0, 3)), s.Record(tls13::kAlert, Alert(1, 0))});
       },
       "tls: a handshake message interrupted by another record", "unexpected_message"},
      {"key update of two bytes", [](Sealer& s) { return s.Record(tls13::kHandshake, Bytes{24, 0, 0, 2, 0, 0}); },
       "tls: malformed key update", "decode error"},
      {"key update asking neither", [](Sealer& s) { return s.Record(tls13::kHandshake, Bytes{24, 0, 0, 1, 2}); },
       "tls: malformed key update", "illegal parameter"},
      {"data behind a key update in its record",
       [](Sealer& s) { return s.Record(tls13::kHandshake, Join({KeyUpdate(false), NewSessionTicket(10)})); },
       "tls: a key update not at the end of its record", "unexpected_message"},
      {"certificate request", [](Sealer& s) { return s.Record(tls13::kHandshake, HandshakeMessage(13, 40)); },
       "tls: unexpected handshake message 13", "unexpected_message"},
      {"ticket longer than its encoding allows",
       [](Sealer& s) { return s.Record(tls13::kHandshake, Slice(HandshakeMessage(4, 200000), 0, 4)); },
       "tls: a session ticket longer than allowed", "decode error"},
      {"alert of three bytes", [](Sealer& s) { return s.Record(tls13::kAlert, Bytes{2, 10, 0}); }, "tls: malformed alert",
       "decode error"},
  };
  testing::TestCa ca;
  for (const Case& c : cases) {
    std::string seen;
    OpenSslServer server(ca, {}, [&](ServerSide& s) {
      s.Handshake();
      Sealer own = s.OwnRecords();
      Bytes before = own.Record(tls13::kApplicationData, Pattern(0, kBefore));
      s.SendRaw(Join({before, c.records(own)}));
      seen = s.ReadToEnd();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      co_await ReadPattern(s, 0, kBefore, 32768);
      for (int i = 0; i < 2; ++i) {  // it stays failed
        std::string failure = co_await ReadFailure(s);
        if (failure != c.error) throw std::runtime_error(failure);
      }
      std::string write_failure = "none";
      try {
        co_await s.Write(Pattern(0, 10));
      } catch (const std::exception& e) {
        write_failure = e.what();
      }
      if (write_failure != c.error) throw std::runtime_error("a write after the fault: " + write_failure);
      s.Close();
    });
    EXPECT_EQ(client, "") << c.name;
    EXPECT_EQ(server.Finish(), "") << c.name;
    EXPECT_EQ(seen, std::string("alert: ") + c.alert) << c.name;
  }
}

// On the TLS 1.2 path OpenSSL names the fault; its alert must still leave.
TEST(TlsRecords, TheTls12PathSendsOpenSslsAlert) {
  testing::TestCa ca;
  std::string seen;
  OpenSslServer server(ca, {.max_version = TLS1_2_VERSION}, [&](ServerSide& s) {
    s.Handshake();
    Bytes damaged = s.Sealed(Pattern(0, 100));
    damaged.back() ^= 1;
    s.SendRaw(damaged);
    seen = s.ReadToEnd();
  });
  std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
    std::string failure = co_await ReadFailure(s);
    if (!failure.starts_with("tls: ")) throw std::runtime_error(failure);
    s.Close();
  });
  EXPECT_EQ(client, "");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(seen, "alert: bad record mac");
}

// What a server may send besides data, up to the limits: the data arrives
// whole and a close_notify ends it.
TEST(TlsRecords, WhatAServerMaySendUpToTheLimitsIsAccepted) {
  using namespace tls13_testing;
  struct Case {
    const char* name;
    Records records;  // the pattern from 0 to kSize, and more
  };
  constexpr size_t kSize = 3 * 16384;
  const Bytes ticket = NewSessionTicket(5000);
  const Case cases[] = {
      {"full records with padding to the limit",
       [](Sealer& s) {
         return Join({Data(s, 0, 16384),
                      s.Record(tls13::kApplicationData, Pattern(16384, 1000), 15384),
                      Data(s, 17384, kSize - 17384)});
       }},
      {"empty data records and a record of padding only",
       [](Sealer& s) {
         return Join({s.Record(tls13::kApplicationData, {}), Data(s, 0, kSize / 2),
                      s.Record(tls13::kApplicationData, {}, 16384),
                      Data(s, kSize / 2, kSize / 2)});
       }},
      {"a ticket in three records between data",
       [&](Sealer& s) {
         return Join({s.Record(tls13::kApplicationData, Pattern(0, 100)),
                      s.Record(tls13::kHandshake, Slice(ticket, 0, 2)),
                      s.Record(tls13::kHandshake, Slice(ticket, 2, 3000), 200),
                      s.Record(tls13::kHandshake, Slice(ticket, 3000, ticket.size())),
                      Data(s, 100, kSize - 100)});
       }},
      {"two tickets and a key update in one record",
       [&](Sealer& s) {
         Bytes first = s.Record(tls13::kHandshake, Join({NewSessionTicket(100), NewSessionTicket(7), KeyUpdate(false)}));
         s.Update();
         return Join({first, Data(s, 0, kSize)});
       }},
      {"the largest ticket",
       [](Sealer& s) {
         Bytes t = HandshakeMessage(4, 4 + 4 + 256 + 2 + 0xffff + 2 + 0xfffe);
         Bytes all;
         for (size_t at = 0; at < t.size(); at += 16384) {
           Bytes r = s.Record(tls13::kHandshake, Slice(t, at, std::min(t.size(), at + 16384)));
           all.insert(all.end(), r.begin(), r.end());
         }
         return Join({all, Data(s, 0, kSize)});
       }},
      {"user_canceled before the data",
       [](Sealer& s) {
         return Join({s.Record(tls13::kAlert, Alert(1, 90)), Data(s, 0, kSize)});
       }},
  };
  testing::TestCa ca;
  for (const Case& c : cases) {
    OpenSslServer server(ca, {}, [&](ServerSide& s) {
      s.Handshake();
      Sealer own = s.OwnRecords();
      s.SendRaw(Join({c.records(own), own.Record(tls13::kAlert, Alert(1, 0))}));
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      co_await ReadPattern(s, 0, kSize, 7001);
      std::string end = co_await ReadFailure(s);
      if (end != "read 0 bytes instead of failing") throw std::runtime_error(end);
      s.Close();
    });
    EXPECT_EQ(client, "") << c.name;
    EXPECT_EQ(server.Finish(), "") << c.name;
  }
}

// A server that asks for several updates in a row while we are silent gets
// one: our key moves on once, and our data after it is readable.
TEST(TlsRecords, SeveralUpdateRequestsInARowGetOneKeyUpdate) {
  using namespace tls13_testing;
  testing::TestCa ca;
  int received = -1;
  OpenSslServer server(ca, {}, [&](ServerSide& s) {
    s.Handshake();
    Sealer own = s.OwnRecords();
    Bytes records;
    for (int i = 0; i < 3; ++i) {
      Bytes r = own.Record(tls13::kHandshake, KeyUpdate(true));
      records.insert(records.end(), r.begin(), r.end());
      own.Update();
    }
    s.SendRaw(Join({records, own.Record(tls13::kApplicationData, Pattern(0, 1000))}));
    s.ReadPattern(1000, 5000);
    received = s.KeyUpdatesReceived();
    s.WaitForClose();
  });
  std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
    co_await ReadPattern(s, 0, 1000, 32768);
    co_await s.Write(Pattern(1000, 5000));
    s.Close();
  });
  EXPECT_EQ(client, "");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(received, 1);
}

// Our half-close reaches the server as a close_notify; the server's
// direction stays open until its own.
TEST(TlsRecords, AHalfCloseSendsCloseNotifyAndReadingGoesOn) {
  testing::TestCa ca;
  for (int max_version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    std::string seen;
    size_t got = 0;
    OpenSslServer server(ca, {.max_version = max_version}, [&](ServerSide& s) {
      s.Handshake();
      seen = s.ReadToEnd(&got);
      s.Write(Pattern(0, 70000));
      s.CloseNotify();
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      co_await s.Write(Pattern(0, 30000));
      co_await s.ShutdownWrite();
      co_await ReadPattern(s, 0, 70000, 32768);
      std::string end = co_await ReadFailure(s);
      if (end != "read 0 bytes instead of failing") throw std::runtime_error(end);
      s.Close();
    });
    EXPECT_EQ(client, "") << max_version;
    EXPECT_EQ(server.Finish(), "") << max_version;
    EXPECT_EQ(seen, "close_notify") << max_version;
    EXPECT_EQ(got, 30000u) << max_version;
  }
}

// With the limits lowered for the test: our key moves on after its share of
// records, the server is asked for its next key after its share, and a
// server that goes on under one key past the last record allowed is refused.
TEST(TlsRecords, KeysMoveOnAfterTheirShareOfRecords) {
  TlsSettings settings;
  settings.key_limits = {.update_after = 3, .refuse_after = 16};
  constexpr size_t kRecord = 1000;
  testing::TestCa ca;

  {  // 20 full records in one write, then 5 small writes: an update before every fourth record
    int received = -1;
    OpenSslServer server(ca, {}, [&](ServerSide& s) {
      s.Handshake();
      s.ReadPattern(0, 20 * 16384 + 5 * kRecord);
      received = s.KeyUpdatesReceived();
      s.Write(Pattern(0, 1));  // all read: the client may close
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      co_await s.Write(Pattern(0, 20 * 16384));
      for (size_t i = 0; i < 5; ++i) co_await s.Write(Pattern(20 * 16384 + i * kRecord, kRecord));
      co_await ReadPattern(s, 0, 1, 100);
      s.Close();
    }, settings);
    EXPECT_EQ(client, "");
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(received, 8);
  }

  {  // rounds of 10 records, more than the last allowed in all: each round asks, the next comes under a new key
    constexpr int kRounds = 3;
    int received = -1, sent = -1;
    OpenSslServer server(ca, {.tickets = 0}, [&](ServerSide& s) {
      s.Handshake();
      for (int r = 0; r < kRounds; ++r) {
        for (int i = 0; i < 10; ++i) s.Write(Pattern((r * 10 + i) * kRecord, kRecord));
        s.ReadPattern(r * 100, 100);
      }
      received = s.KeyUpdatesReceived();
      sent = s.KeyUpdatesSent();
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      for (int r = 0; r < kRounds; ++r) {
        co_await ReadPattern(s, r * 10 * kRecord, 10 * kRecord, 32768);
        co_await s.Write(Pattern(r * 100, 100));
      }
      s.Close();
    }, settings);
    EXPECT_EQ(client, "");
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(received, kRounds);
    EXPECT_EQ(sent, kRounds - 1);
  }

  {  // a server that never updates
    OpenSslServer server(ca, {}, [&](ServerSide& s) {
      s.Handshake();
      Sealer own = s.OwnRecords();
      Bytes records;
      for (int i = 0; i < 20; ++i) records = Join({records, own.Record(tls13::kApplicationData, Pattern(i * kRecord, kRecord))});
      s.SendRaw(records);
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      co_await ReadPattern(s, 0, 16 * kRecord, 32768);
      std::string failure = co_await ReadFailure(s);
      if (failure != "tls: the server sent more records under one key than allowed") throw std::runtime_error(failure);
      s.Close();
    }, settings);
    EXPECT_EQ(client, "");
    EXPECT_EQ(server.Finish(), "");
  }
}

// Bulk reading pays only against small records that arrive a few at a time;
// a sender of full records must never pay its pause.
TEST(TlsReadBatching, OnlySmallRecordsArrivingAFewAtATimeTurnItOn) {
  struct Case {
    const char* name;
    size_t record;  // on the wire
    size_t read;    // what each socket read brings
    bool bulk;
  };
  const Case cases[] = {
      {"v2ray's 2 KiB records, two a read", 2070, 2 * 2070, true},
      {"full records", 16405, 2 * 16405, false},
      {"small records the kernel gathered", 2070, 60 * 2070, false},
  };
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket socket(io);
  socket.connect(acceptor.local_endpoint());
  boost::system::error_code ec;
  socket.set_option(asio::socket_base::receive_low_watermark(2), ec);
  if (ec) GTEST_SKIP() << "no receive low watermark here: " << ec.message();
  auto receive = [](ReadBatching& b, size_t record, size_t read) {
    for (size_t got = 0; got < ReadBatching::kWindow; got += read) {
      b.Received(read);
      for (size_t r = 0; r < read / record; ++r) b.Record(record);
    }
  };
  for (const Case& c : cases) {
    ReadBatching batching(socket);
    receive(batching, c.record, c.read);
    EXPECT_EQ(batching.Bulk(), c.bulk) << c.name;
  }
  ReadBatching batching(socket);
  receive(batching, 2070, 2 * 2070);
  receive(batching, 2070, ReadBatching::kBatch);  // the mark at work
  EXPECT_TRUE(batching.Bulk());
  receive(batching, 16405, ReadBatching::kBatch);
  EXPECT_FALSE(batching.Bulk()) << "the sender moved on to full records";
}

}  // namespace
}  // namespace orlix::engine::transport

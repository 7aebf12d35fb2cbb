/*
 * Feeds the SOCKS and HTTP codecs and the protocol sniffers with bytes in memory, without a
 * connection. The larger tests are tables of an input and the result expected for it. Parsers must
 * tell input that is cut short, where more bytes may help, from input that is wrong whatever
 * follows. For accepted input the tests also check how much was consumed, since a caller needs to
 * know where the next data begins.
 */
#include <gtest/gtest.h>

#include "engine/inbound/http_codec.h"
#include "engine/inbound/sniff.h"
#include "engine/inbound/socks_codec.h"
#include "engine/testing/peers.h"

namespace orlix::engine {
namespace {

// Takes ints so that numbers and character literals can stand in one list; each is cut to its low
// eight bits.
std::vector<uint8_t> b(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

// The port is the last two bytes, high one first: 1, 187 is 256 + 187 = 443. A domain is preceded
// by its length, so 10 followed by a single letter needs more, while a length of 0 is refused. The
// wrong version is bad at once, although those four bytes are too few for a whole request.
TEST(SocksCodec, ParsesRequests) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    socks::Parse want;
    std::string dest;
  } cases[] = {
      {"ipv4", b({5, 1, 0, 1, 127, 0, 0, 1, 0, 80}), socks::Parse::kOk, "127.0.0.1:80"},
      {"domain", b({5, 1, 0, 3, 4, 'a', '.', 'r', 'u', 1, 187}), socks::Parse::kOk, "a.ru:443"},
      {"ipv6", b({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 53}), socks::Parse::kOk, "[::1]:53"},
      {"domain that is an IP", b({5, 1, 0, 3, 3, '1', '.', '2', 0, 1}), socks::Parse::kOk, "1.2:1"},
      {"truncated", b({5, 1, 0, 1, 127, 0}), socks::Parse::kNeedMore, ""},
      {"truncated domain", b({5, 1, 0, 3, 10, 'a'}), socks::Parse::kNeedMore, ""},
      {"wrong version", b({4, 1, 0, 1}), socks::Parse::kBad, ""},
      {"reserved byte", b({5, 1, 1, 1, 1, 1, 1, 1, 0, 1}), socks::Parse::kBad, ""},
      {"unknown type", b({5, 1, 0, 9, 1, 1}), socks::Parse::kBad, ""},
      {"empty domain", b({5, 1, 0, 3, 0, 0, 1}), socks::Parse::kBad, ""},
      {"nul in domain", b({5, 1, 0, 3, 2, 'a', 0, 0, 1}), socks::Parse::kBad, ""},
  };
  for (const auto& c : cases) {
    socks::Request r;
    size_t used = 0;
    EXPECT_EQ(socks::ParseRequest(c.in, r, used), c.want) << c.name;
    // The destination and the count are compared for accepted requests only. These inputs have
    // nothing after the request, so the count must equal their full size.
    if (c.want == socks::Parse::kOk) {
      EXPECT_EQ(r.destination.ToString(), c.dest) << c.name;
      EXPECT_EQ(used, c.in.size()) << c.name;
    }
  }
}

// One payload byte follows the header, so the payload must start at size - 1. The third byte is
// the fragment number; setting it to 1 makes the same datagram bad, as fragments are not put
// together.
TEST(SocksCodec, UdpHeadersRoundTrip) {
  std::vector<uint8_t> out;
  socks::AppendUdpHeader(out, Destination{Address::FromHost("example.test"), 5353, Network::kUdp});
  out.push_back('x');
  socks::UdpDatagram d;
  ASSERT_EQ(socks::ParseUdpDatagram(out, d), socks::Parse::kOk);
  EXPECT_EQ(d.destination.ToString(), "example.test:5353");
  EXPECT_EQ(d.payload_offset, out.size() - 1);
  out[2] = 1;  // a fragment
  EXPECT_EQ(socks::ParseUdpDatagram(out, d), socks::Parse::kBad);
}

// Heads whose end or body length could be read in two ways must be refused, since the next server
// might read them differently. Hence a CR that ends no line, a folded header, a space before the
// colon, differing lengths, or a length beside Transfer-Encoding are bad, while the same length
// given twice is accepted.
TEST(HttpCodec, ParsesHeadsWithinLimitsAndRefusesAmbiguousOnes) {
  using std::string_literals::operator""s;
  // The length runs through the blank line and leaves out what follows: the first case is 29 bytes
  // of request line, 18 of Host and 2 for the blank line, 49, without "rest". Inputs with a NUL
  // inside need the s suffix, or the string would end at that NUL and test something else. The
  // length 18446744073709551616 is 2 to the power 64, one more than 64 bits can hold.
  struct Case {
    const char* name;
    std::string in;
    http::Parse want;
    size_t length = 0;  // of an accepted head
  } cases[] = {
      {"connect", "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\nrest", http::Parse::kOk, 49},
      {"incomplete", "CONNECT a.test:443 HTTP/1.1\r\nHost: a", http::Parse::kNeedMore},
      {"bare LF line ends", "GET http://a.test/ HTTP/1.1\nHost: a.test\n\nrest", http::Parse::kOk, 42},
      {"mixed line ends", "GET http://a.test/ HTTP/1.1\r\nHost: a.test\n\r\n", http::Parse::kOk, 44},
      {"bare LF, incomplete", "GET http://a.test/ HTTP/1.1\nHost: a", http::Parse::kNeedMore},
      {"CR inside a line", "GET http://a.test/ HTTP/1.1\r\nHost: a\rX: b\r\n\r\n", http::Parse::kBad},
      {"CR ending no line", "GET http://a.test/ HTTP/1.1\r\nHost: a\r\r\n\r\n", http::Parse::kBad},
      {"version 2", "CONNECT a.test:443 HTTP/2\r\n\r\n", http::Parse::kBad},
      {"version with a tail", "CONNECT a.test:443 HTTP/1.1x\r\n\r\n", http::Parse::kBad},
      {"empty target", "GET  HTTP/1.1\r\n\r\n", http::Parse::kBad},
      {"header without colon", "GET / HTTP/1.1\r\nno colon\r\n\r\n", http::Parse::kBad},
      {"TLS record", "\x16\x03\x01 hello", http::Parse::kBad},
      {"NUL in target", "GET http://a.test/\0x HTTP/1.1\r\n\r\n"s, http::Parse::kBad},
      {"tab in target", "GET http://a.test/\tx HTTP/1.1\r\n\r\n", http::Parse::kBad},
      {"DEL in target", "GET http://a.test/\x7f HTTP/1.1\r\n\r\n", http::Parse::kBad},
      {"control character in a header name", "GET / HTTP/1.1\r\nX\x01Y: 1\r\n\r\n", http::Parse::kBad},
      {"NUL in a header name", "GET / HTTP/1.1\r\nX\0: 1\r\n\r\n"s, http::Parse::kBad},
      {"space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", http::Parse::kBad},
      {"folded header", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", http::Parse::kBad},
      {"NUL in a header value", "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, http::Parse::kBad},
      {"tab in a header value", "GET / HTTP/1.1\r\nX: a\tb\r\n\r\n", http::Parse::kOk, 26},
      {"content length", "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", http::Parse::kOk, 39},
      {"content length zero", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", http::Parse::kOk, 38},
      {"content length repeated alike", "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n",
       http::Parse::kOk, 57},
      {"content length list alike", "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", http::Parse::kOk, 41},
      {"negative content length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", http::Parse::kBad},
      {"signed content length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", http::Parse::kBad},
      {"empty content length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", http::Parse::kBad},
      {"hex content length", "POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", http::Parse::kBad},
      {"content length with a space inside", "POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", http::Parse::kBad},
      {"content length past 64 bits", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
       http::Parse::kBad},
      {"conflicting content lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       http::Parse::kBad},
      {"conflicting content length list", "POST / HTTP/1.1\r\nContent-Length: 5, 6\r\n\r\n", http::Parse::kBad},
      {"empty item in a content length list", "POST / HTTP/1.1\r\nContent-Length: 5,\r\n\r\n", http::Parse::kBad},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", http::Parse::kOk, 53},
      {"transfer encoding and content length",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", http::Parse::kBad},
      {"content length and transfer encoding",
       "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", http::Parse::kBad},
      {"transfer encoding not ending in chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       http::Parse::kBad},
      {"transfer encoding in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", http::Parse::kBad},
      {"oversized head", "GET / HTTP/1.1\r\nA: " + std::string(http::kMaxHeadBytes, 'a'), http::Parse::kTooLarge},
      {"too many headers",
       [] {
         std::string s = "GET / HTTP/1.1\r\n";
         // The bound is inclusive, which gives one header more than the limit.
         for (size_t i = 0; i <= http::kMaxHeaders; ++i) s += "H: v\r\n";
         return s + "\r\n";
       }(),
       http::Parse::kTooLarge},
  };
  for (const auto& c : cases) {
    http::RequestHead head;
    EXPECT_EQ(http::ParseRequestHead(c.in, head), c.want) << c.name;
    if (c.want == http::Parse::kOk) {
      EXPECT_EQ(head.length, c.length) << c.name;
    }
  }
}

// Port 443 is the default passed in, so "A.Test" becomes a.test:443. An IPv6 address needs
// brackets, as its own colons could not be told from the one before the port. A colon with no port
// after it is refused and does not fall back to the default; ports 0 and 65536 are out of range.
TEST(HttpCodec, ReadsAuthorities) {
  struct Case {
    const char* in;
    const char* want;  // "" when rejected
  } cases[] = {
      {"a.test:8443", "a.test:8443"}, {"A.Test", "a.test:443"},   {"[::1]:80", "[::1]:80"},
      {"1.2.3.4:1", "1.2.3.4:1"},     {"a.test:0", ""},           {"a.test:65536", ""},
      {"::1", ""},                    {"a b:80", ""},             {"user@a.test:80", ""},
      {"a.test:", ""},                {":80", ""},                {"[::1", ""},
  };
  for (const auto& c : cases) {
    auto d = http::ParseAuthority(c.in, 443);
    // A refused authority is compared as "", which is how the table marks it.
    EXPECT_EQ(d ? d->ToString() : "", c.want) << c.in;
  }
}

// The proxy form of a request, with a full URL, has to become what the destination server expects.
// The host moves from the URL into Host and the destination, an absent path becomes "/", and
// Keep-Alive is dropped in favour of Connection: close.
TEST(HttpCodec, PreparesForwardedRequestsAndReadsBasicAuth) {
  http::RequestHead head;
  ASSERT_EQ(http::ParseRequestHead("POST http://a.test:8080 HTTP/1.0\r\nKeep-Alive: 5\r\nContent-Length: 2\r\n\r\n", head),
            http::Parse::kOk);
  auto f = http::PrepareForward(head);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->destination.ToString(), "a.test:8080");
  EXPECT_EQ(f->head, "POST / HTTP/1.0\r\nContent-Length: 2\r\nHost: a.test:8080\r\nConnection: close\r\n\r\n");
  // An upgrade keeps its Connection header, as closing would defeat it. Host has no port here
  // because the URL names none. The head is reused from the first request, and the expected text
  // shows that its Content-Length does not carry over.
  ASSERT_EQ(http::ParseRequestHead("GET http://a.test/ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", head),
            http::Parse::kOk);
  f = http::PrepareForward(head);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->head, "GET /ws HTTP/1.1\r\nHost: a.test\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
  // An https URL parses as a head but cannot be forwarded as plain HTTP.
  ASSERT_EQ(http::ParseRequestHead("GET https://a.test/ HTTP/1.1\r\n\r\n", head), http::Parse::kOk);
  EXPECT_FALSE(http::PrepareForward(head));

  // The credentials are split at the first colon, so the password may contain one: "pa:ss".
  auto cred = http::ParseBasicAuth("Basic dXNlcjpwYTpzcw==");
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->first, "user");
  EXPECT_EQ(cred->second, "pa:ss");
  EXPECT_FALSE(http::ParseBasicAuth("Bearer x"));
  EXPECT_FALSE(http::ParseBasicAuth("Basic !!!"));
}

// Names come back in lower case, and the HTTP one without its port. The first 20 bytes of the
// hello are a good start that ends too early, so the answer is to wait for more.
TEST(Sniff, FindsNamesInTlsAndHttp) {
  auto hello = testing::ClientHello("Www.Example.TEST");
  auto tls = SniffTls(hello);
  EXPECT_EQ(tls.status, Sniffed::Status::kOk);
  EXPECT_EQ(tls.domain, "www.example.test");
  EXPECT_EQ(SniffTls(std::span(hello).first(20)).status, Sniffed::Status::kNeedMore);
  std::string get = "GET / HTTP/1.1\r\nHost: Site.Test:8080\r\n\r\n";
  // From here to the end of the test, http is this result and hides the namespace of that name.
  auto http = SniffHttp({reinterpret_cast<const uint8_t*>(get.data()), get.size()});
  EXPECT_EQ(http.status, Sniffed::Status::kOk);
  EXPECT_EQ(http.domain, "site.test");
  // "GE" may still grow into "GET", so it needs more, whereas "SSH-2.0-x" can begin neither an
  // HTTP request nor a TLS record and is turned down for good.
  std::string partial = "GE";
  EXPECT_EQ(SniffHttp({reinterpret_cast<const uint8_t*>(partial.data()), partial.size()}).status, Sniffed::Status::kNeedMore);
  std::string ssh = "SSH-2.0-x\r\n";
  EXPECT_EQ(SniffHttp({reinterpret_cast<const uint8_t*>(ssh.data()), ssh.size()}).status, Sniffed::Status::kNo);
  EXPECT_EQ(SniffTls({reinterpret_cast<const uint8_t*>(ssh.data()), ssh.size()}).status, Sniffed::Status::kNo);
}

}  // namespace
}  // namespace orlix::engine

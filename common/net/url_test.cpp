/*
 * Checks the URL functions against tables, plus a round trip for query escaping. The resolve table
 * reads each reference against one base that has a directory, a page and a query, so the result
 * shows which of them survive. The failure messages carry the input, since a loop would otherwise
 * hide which row failed.
 */
#include "common/net/url.h"

#include <gtest/gtest.h>

namespace orlix::net {
namespace {

// The row with an explicit ":443" prints no port because that is the https default. The last row
// shows that "%41" stays while the malformed "%zz" gets its "%" escaped.
TEST(ParseUrl, Accepts) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    int port;
    const char* target;
    const char* authority;
  } cases[] = {
      {"https://API.Example.com/v1/x?a=1#frag", "https", "api.example.com", 443, "/v1/x?a=1", "api.example.com"},
      {"http://example.com", "http", "example.com", 80, "/", "example.com"},
      {"https://example.com:8443?q", "https", "example.com", 8443, "/?q", "example.com:8443"},
      {"https://[::1]:9/p", "https", "::1", 9, "/p", "[::1]:9"},
      {"https://127.0.0.1:443/a b", "https", "127.0.0.1", 443, "/a%20b", "127.0.0.1"},
      {"https://h/%41%zz", "https", "h", 443, "/%41%25zz", "h"},
  };
  for (const auto& c : cases) {
    auto u = ParseUrl(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Text();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->port, c.port) << c.in;
    EXPECT_EQ(u->Target(), c.target) << c.in;
    EXPECT_EQ(u->Authority(), c.authority) << c.in;
  }
}

TEST(ParseUrl, Refuses) {
  // The last entry splits at its first "://", which leaves the authority "a.b:s", whose port is
  // not a number.
  for (const char* in : {"", "example.com/x", "ftp://example.com/", "https://", "https:///path",
                         "https://user:pw@example.com/", "https://a.com:0/", "https://a.com:70000/",
                         "https://a.com:12x/", "https://[::1/", "https://[nothex]/", "https://a\r\nb.com/",
                         "https://a b.com/", "file:///etc/passwd", "https://a.b:s://a.by?z"}) {
    EXPECT_FALSE(ParseUrl(in)) << in;
  }
}

TEST(ResolveReference, Table) {
  auto base = ParseUrl("https://a.com/dir/page?x=1");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"https://b.com/file", "https://b.com/file"},
      {"//c.com/p", "https://c.com/p"},
      {"/abs?y=2", "https://a.com/abs?y=2"},
      {"rel", "https://a.com/dir/rel"},
      {"../up", "https://a.com/up"},
      {"../../../top", "https://a.com/top"},
      {"./same/", "https://a.com/dir/same/"},
      {"?only", "https://a.com/dir/page?only"},
      {"", "https://a.com/dir/page?x=1"},
  };
  // "../../../top" has more ".." segments than the base has directories; the surplus is dropped.
  for (const auto& c : cases) {
    auto u = ResolveReference(*base, c.ref);
    ASSERT_TRUE(u) << c.ref << ": " << u.error().Text();
    EXPECT_EQ(u->String(), c.want) << c.ref;
  }
  // This reference carries its own scheme, so ParseUrl refuses it. The newline in the next one
  // sits inside the text, where TrimSpace does not reach.
  EXPECT_FALSE(ResolveReference(*base, "ftp://x/"));
  EXPECT_FALSE(ResolveReference(*base, "/a\nb"));
}

TEST(Escaping, RoundTripsAndRejectsMalformed) {
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(PathEscape("a b/c"), "a%20b%2Fc");
  // The explicit length of 3 keeps the last string from ending at its leading zero byte.
  for (const std::string& s : std::vector<std::string>{"", "plain", "a b&c=d/é+%", std::string("\0\x01\xff", 3)}) {
    auto back = QueryUnescape(QueryEscape(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, s);
  }
  for (const char* bad : {"%", "%4", "%zz", "a%g1"}) EXPECT_FALSE(QueryUnescape(bad)) << bad;
}

TEST(IsIpLiteral, Table) {
  for (const char* yes : {"127.0.0.1", "0.0.0.0", "::1", "2001:db8::1", "::ffff:1.2.3.4"}) EXPECT_TRUE(IsIpLiteral(yes)) << yes;
  for (const char* no : {"", "localhost", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d"})
    EXPECT_FALSE(IsIpLiteral(no)) << no;
}

}  // namespace
}  // namespace orlix::net

/*
 * Tests which requests get a file, what the protocol answer holds, and that the embedded test page
 * arrives with its types and bytes. The first two tests use data made in place; the last reads the
 * list from ShellTestPage.
 */
#include "app/shell/assets.h"

#include <gtest/gtest.h>

#include "common/crypto/encoding.h"

// Declared at global scope, ahead of the namespace, because a declaration inside orlix::shell
// would name a different function.
std::span<const orlix::shell::Asset> ShellTestPage();

namespace orlix::shell {
namespace {

TEST(Assets, OnlyTheOriginsOwnFilesAreServed) {
  const Asset assets[] = {{"index.html", "text/html; charset=utf-8", "<p>hi</p>"},
                          {"cats/c01.webp", "image/webp", "RIFF"}};
  // The refused rows include near misses of the origin: with port 8443 the prefix matches but the
  // rest starts with a colon instead of a slash, and plain http already fails on the prefix.
  struct Case {
    const char* url;
    const char* method;
    std::optional<int> status;  // none: refused
    const char* body;
  } cases[] = {
      {"https://orlix.app/index.html", "GET", 200, "<p>hi</p>"},
      {"https://orlix.app/", "GET", 200, "<p>hi</p>"},
      {"https://orlix.app", "GET", 200, "<p>hi</p>"},
      {"https://orlix.app/index.html?v=2#top", "GET", 200, "<p>hi</p>"},
      {"https://orlix.app/cats/c01.webp", "GET", 200, "RIFF"},
      {"https://orlix.app/index.html", "HEAD", 200, ""},
      {"https://orlix.app/index.html", "POST", 405, "method not allowed"},
      {"https://orlix.app/missing.js", "GET", 404, "not found"},
      {"https://orlix.app/../index.html", "GET", 404, "not found"},
      {"https://orlix.app/cats/../index.html", "GET", 404, "not found"},
      {"https://orlix.app.evil.example/index.html", "GET", std::nullopt, ""},
      {"https://orlix.app:8443/index.html", "GET", std::nullopt, ""},
      {"http://orlix.app/index.html", "GET", std::nullopt, ""},
      {"https://example.com/", "GET", std::nullopt, ""},
      {"file:///etc/passwd", "GET", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    auto r = ReplyFor(assets, c.url, c.method);
    // Must stop on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(r.has_value(), c.status.has_value());
    if (!r) continue;
    EXPECT_EQ(r->status, *c.status);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST(Assets, TheAnswerForbidsCachingAndCarriesTheBytes) {
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end.
  AssetReply reply{200, "image/webp", std::string_view("\0\x01\xff", 3)};
  json::Value p = FulfilParams("interception-job-1.0", reply);
  EXPECT_EQ(p["requestId"], "interception-job-1.0");
  EXPECT_EQ(p["responseCode"], 200);
  EXPECT_EQ(p["body"], crypto::Base64Encode(crypto::AsBytes(reply.body)));
  // Arrays compare in order, so the headers must be listed as FulfilParams pushes them.
  json::Value want = json::Value::array({{{"name", "Content-Type"}, {"value", "image/webp"}},
                                         {{"name", "Cache-Control"}, {"value", "no-store"}},
                                         {{"name", "X-Content-Type-Options"}, {"value", "nosniff"}}});
  EXPECT_EQ(p["responseHeaders"], want);
}

TEST(Assets, TheEmbeddedFolderCarriesEveryFileWithItsType) {
  // A path that is absent reads as an empty type through operator[] and so fails its check below.
  std::map<std::string, std::string> found;
  for (const auto& a : ShellTestPage()) found[std::string(a.path)] = std::string(a.mime);
  EXPECT_EQ(found["index.html"], "text/html; charset=utf-8");
  EXPECT_EQ(found["page.js"], "text/javascript; charset=utf-8");
  EXPECT_EQ(found["page.css"], "text/css; charset=utf-8");
  EXPECT_EQ(found["data.json"], "application/json");
  for (const auto& a : ShellTestPage()) {
    if (a.path == "data.json") {
      EXPECT_EQ(a.data, "{\"served\": true}\n");
    }
  }
}

}  // namespace
}  // namespace orlix::shell

/*
 * Runs the HTTP client against real servers on the loopback address and checks both what the
 * caller gets and what the server received. The fixture makes a certificate authority, a leaf
 * certificate and a TLS server using it; Options gives a client that trusts this authority and
 * resolves the test names without DNS. A test sets up routes, sends requests through Do, Get or
 * Stream, and then reads the server's recorded requests or hits, which add up over the test. Cases
 * that need a plain, silent or wrongly certified peer start their own.
 */
#include <utility>

#include "common/net/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "testing/certs/certs.h"
#include "testing/https/server.h"

namespace orlix::net {
namespace {

using namespace std::chrono_literals;
using orlix::testing::Reply;
using orlix::testing::Received;
using orlix::testing::TestCa;
using orlix::testing::TestHttpServer;

// The names in the fixture's leaf. A name that resolves but is absent here, such as wrong.test,
// gets as far as the TLS handshake and fails there.
const std::vector<std::string> kNames = {"release.test", "cdn.test", "127.0.0.1"};

// A name missing from this map fails in the lookup, before any connection is made.
std::shared_ptr<Resolver> LoopbackNames() {
  return std::make_shared<FixedResolver>(std::map<std::string, std::vector<std::string>>{
      {"release.test", {"127.0.0.1"}}, {"cdn.test", {"127.0.0.1"}}, {"wrong.test", {"127.0.0.1"}}});
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration: the authority must stay ahead of
  // the leaf it issues, and the leaf ahead of the server that presents it.
  HttpClientTest() : leaf_(ca_.Issue(kNames)), server_(leaf_.cert_pem, leaf_.key_pem) {}

  ClientOptions Options(std::chrono::milliseconds timeout = 10s) {
    ClientOptions o;
    o.timeout = timeout;
    o.resolver = LoopbackNames();
    o.extra_root_ca_pem = ca_.CertPem();
    return o;
  }

  // Uses a new client for each call and returns failures unchecked, so tests of errors can use it
  // too.
  Result<Response> Get(const std::string& url, Headers headers = {}) {
    Client c(Options());
    Request r;
    r.url = url;
    r.headers = std::move(headers);
    return c.Do(r);
  }

  TestCa ca_;
  orlix::testing::KeyPair leaf_;
  TestHttpServer server_;
};

TEST_F(HttpClientTest, SendsHeadersAndBodyAndReadsTheAnswer) {
  Reply reply;
  reply.status = 201;
  reply.body = "made";
  reply.headers.emplace_back("X-Extra", "yes");
  server_.Route("/items", reply);
  Client c(Options());
  Request r;
  r.method = "POST";
  r.url = server_.Url("release.test", "/items?x=1");
  r.headers = {{"User-Agent", "ORLIX.net-Windows/1.0.1"}, {"Accept", "application/json"}, {"X-App-Token", "t"}};
  r.body = R"({"a":1})";
  auto resp = c.Do(r);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "made");
  EXPECT_EQ(resp->Header("x-extra"), "yes");
  EXPECT_EQ(resp->content_length, 4u);
  auto got = server_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/items?x=1");
  EXPECT_EQ(got[0].body, R"({"a":1})");
  EXPECT_EQ(got[0].headers["user-agent"], "ORLIX.net-Windows/1.0.1");
  EXPECT_EQ(got[0].headers["accept"], "application/json");
  EXPECT_EQ(got[0].headers["x-app-token"], "t");
  EXPECT_EQ(got[0].headers["host"], "release.test:" + std::to_string(server_.Port()));
}

// The first hop leaves release.test for cdn.test, where the client drops the headers not fit for
// another origin. The second stays on cdn.test, but the dropped token must not come back.
TEST_F(HttpClientTest, FollowsRedirectsLikeABrowser) {
  server_.Route("/start", orlix::testing::Redirect(302, server_.Url("cdn.test", "/hop")));
  server_.Route("/hop", orlix::testing::Redirect(307, "/final?z=9"));
  server_.Route("/final", Reply{.body = "done"});
  auto resp = Get(server_.Url("release.test", "/start"), {{"User-Agent", "ua"}, {"X-App-Token", "secret"}});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "done");
  // The relative Location is resolved against the URL that sent it, so the host is cdn.test and
  // not the first one.
  EXPECT_EQ(resp->url, server_.Url("cdn.test", "/final?z=9"));
  auto got = server_.Requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].headers.count("x-app-token"), 1u);
  // The token was meant for the first host only; the user agent goes along.
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].headers.count("x-app-token"), 0u) << i;
    EXPECT_EQ(got[i].headers["user-agent"], "ua") << i;
  }
}

// A POST turns into a GET without a body on 301, 302 and 303, while 307 and 308 repeat it
// unchanged.
TEST_F(HttpClientTest, RedirectMethodRules) {
  struct Case {
    int status;
    const char* want_method;
    bool want_body;
  } cases[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
  server_.Route("/to", Reply{.body = "ok"});
  for (const auto& c : cases) {
    server_.Route("/from", orlix::testing::Redirect(c.status, "/to"));
    // The server keeps the requests of earlier passes, so each pass counts from here: one request
    // for /from and one for /to.
    size_t before = server_.Requests().size();
    Client client(Options());
    Request r;
    r.method = "POST";
    r.url = server_.Url("release.test", "/from");
    r.body = "payload";
    auto resp = client.Do(r);
    ASSERT_TRUE(resp) << c.status << ": " << resp.error().Text();
    auto got = server_.Requests();
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got.back().method, c.want_method) << c.status;
    EXPECT_EQ(got.back().body, c.want_body ? "payload" : "") << c.status;
  }
}

TEST_F(HttpClientTest, RedirectFailures) {
  TestHttpServer plain;
  plain.Route("/x", Reply{.body = "plain"});
  server_.Route("/loop", orlix::testing::Redirect(302, "/loop"));
  server_.Route("/down", orlix::testing::Redirect(302, plain.Url("release.test", "/x")));
  server_.Route("/bad", orlix::testing::Redirect(302, "ftp://release.test/x"));
  for (const char* path : {"/loop", "/down", "/bad"}) {
    auto resp = Get(server_.Url("release.test", path));
    EXPECT_FALSE(resp) << path;
  }
  // With the default limit of 10 redirects, hops 0 to 10 each send a request, which makes 11; the
  // redirect answering hop 10 is then refused.
  EXPECT_EQ(server_.Hits("/loop"), 11u);
  // The step from https down to http is refused before the plain server is dialled.
  EXPECT_EQ(plain.Hits("/x"), 0u);
  // A redirect without a Location is an ordinary answer.
  server_.Route("/nowhere", Reply{.status = 302, .body = "moved"});
  auto resp = Get(server_.Url("release.test", "/nowhere"));
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 302);
}

// The cap is inclusive: with max_body at 1000, a body of 1000 bytes passes and one of 1001 fails.
// Do counts the bytes as they arrive, so the result must be the same with and without a
// Content-Length.
TEST_F(HttpClientTest, BodyCap) {
  Client c(Options());
  for (auto [size, ok] : {std::pair<uint64_t, bool>{1000, true}, {1001, false}}) {
    server_.Route("/body", Reply{.generated_size = size});
    for (bool with_length : {true, false}) {
      Reply reply{.generated_size = size};
      reply.omit_length = !with_length;
      server_.Route("/body", reply);
      Request r;
      r.url = server_.Url("release.test", "/body");
      r.max_body = 1000;
      auto resp = c.Do(r);
      EXPECT_EQ(resp.has_value(), ok) << size << " " << with_length;
      if (ok && resp) {
        EXPECT_EQ(resp->body.size(), size);
      }
      if (!ok && !resp) {
        EXPECT_EQ(resp.error().Kind(), "too-large");
      }
    }
  }
}

// The server's pieces of 100000 bytes are far larger than the 4096 asked for, so the client has to
// split them. The 1 MiB body must still arrive whole and in order.
TEST_F(HttpClientTest, StreamsInBoundedChunks) {
  Reply reply{.generated_size = 1 << 20};
  reply.piece = 100000;
  server_.Route("/big", reply);
  Client c(Options());
  Request r;
  r.url = server_.Url("release.test", "/big");
  int head_status = 0;
  uint64_t total = 0;
  size_t largest = 0;
  bool pattern_ok = true;
  auto resp = c.Stream(
      r,
      [&](const Response& h) -> Result<void> {
        head_status = h.status;
        return {};
      },
      [&](std::string_view chunk) -> Result<void> {
        // Until it is raised below, total is the offset of this chunk's first byte in the body,
        // which gives each byte its expected value.
        for (size_t i = 0; i < chunk.size(); ++i) pattern_ok &= chunk[i] == orlix::testing::GeneratedByte(total + i);
        total += chunk.size();
        largest = std::max(largest, chunk.size());
        return {};
      },
      4096);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(total, 1u << 20);
  EXPECT_LE(largest, 4096u);
  EXPECT_TRUE(pattern_ok);
  // Stream hands the body to the callback only; it is Do that collects it.
  EXPECT_TRUE(resp->body.empty());

  // A callback's error ends the request and comes back as it is.
  auto stopped = c.Stream(r, nullptr, [](std::string_view) -> Result<void> { return Fail("enough"); }, 4096);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "enough");
}

// Each case has a single defect, so the error kind can be traced to it. A host that is an IP
// address is checked against the certificate's addresses instead of its DNS names, hence the
// separate case for 127.0.0.1.
TEST_F(HttpClientTest, CertificateFailuresAreNamed) {
  struct Case {
    const char* name;
    orlix::testing::KeyPair leaf;
    bool trust_ca;
    const char* host;
    const char* kind;
  } cases[] = {
      {"expired", ca_.IssueExpired(kNames), true, "release.test", "tls.expired"},
      {"not yet valid", ca_.IssueNotYetValid(kNames), true, "release.test", "tls.not-yet-valid"},
      {"other host", ca_.Issue({"other.test"}), true, "release.test", "tls.name-mismatch"},
      {"other ip", ca_.Issue({"127.0.0.2"}), true, "127.0.0.1", "tls.name-mismatch"},
      {"unknown authority", ca_.Issue(kNames), false, "release.test", "tls.unknown-authority"},
  };
  for (const auto& c : cases) {
    TestHttpServer s(c.leaf.cert_pem, c.leaf.key_pem);
    s.Route("/", Reply{.body = "x"});
    ClientOptions o = Options();
    // Without the test authority only the system's roots are left, and they do not know this
    // issuer.
    if (!c.trust_ca) o.extra_root_ca_pem.clear();
    Client client(o);
    Request r;
    r.url = s.Url(c.host, "/");
    auto resp = client.Do(r);
    ASSERT_FALSE(resp) << c.name;
    EXPECT_EQ(resp.error().Kind(), c.kind) << c.name << ": " << resp.error().Text();
    // The request is written only after the handshake has succeeded, so a bad certificate means
    // that the server sees none of it.
    EXPECT_EQ(s.Hits("/"), 0u) << c.name;
  }
}

TEST_F(HttpClientTest, TransportFailuresAreNamed) {
  // A port that nobody listens on. It stays bound for the whole case: a port
  // let go is handed to the next program that asks for one, and a server of
  // another test there took this connection (and that test's own client timed
  // out waiting for it).
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket bound(ioc, boost::asio::ip::tcp::v4());
  // Port 0 lets the system pick a free port. The socket is bound but never listens, so connecting
  // to it is refused.
  bound.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  uint16_t closed_port = bound.local_endpoint().port();
  auto refused = Get("https://release.test:" + std::to_string(closed_port) + "/");
  ASSERT_FALSE(refused);
  // A refused connection shares the kind "reset" with broken ones; the system code kept in the
  // error, checked next, tells them apart.
  EXPECT_EQ(refused.error().Kind(), "reset") << refused.error().Text();
#ifdef _WIN32
  EXPECT_TRUE(HasSysCode(refused.error(), 10061)) << refused.error().Text();
#else
  EXPECT_TRUE(HasSysCode(refused.error(), ECONNREFUSED)) << refused.error().Text();
#endif

  auto unknown = Get(server_.Url("nowhere.test", "/"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Kind(), "dns") << unknown.error().Text();

  EXPECT_FALSE(Get("not a url"));
  Client c(Options());
  // An empty method, one that carries a whole second request, and one with a space: the client
  // accepts only the characters of an HTTP token.
  for (const char* method : {"", "GET /x HTTP/1.1\r\nHost: y\r\n\r\nGET", "PO ST"}) {
    Request r;
    r.method = method;
    r.url = server_.Url("release.test", "/");
    EXPECT_FALSE(c.Do(r)) << method;
  }
  Request injected;
  injected.url = server_.Url("release.test", "/");
  // Written as it is, the line break would end this header and start another.
  injected.headers = {{"X-A", "b\r\nX-Evil: 1"}};
  EXPECT_FALSE(c.Do(injected));
  // The method and header checks come after the connection is made but before anything is written,
  // so the server has recorded no request from any of the cases above.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpClientTest, TimeOuts) {
  server_.Route("/stall", Reply{.stall = true});
  // Fifty bytes at 50 ms each take about 2.5 s. Each byte comes well within 300 ms of the last, so
  // only a deadline for the whole request, not one per read, ends this.
  server_.Route("/trickle", Reply{.body = std::string(50, 'x'), .trickle = 50ms, .piece = 1});
  for (const char* path : {"/stall", "/trickle"}) {
    Client c(Options(300ms));
    Request r;
    r.url = server_.Url("release.test", path);
    auto resp = c.Do(r);
    ASSERT_FALSE(resp) << path;
    EXPECT_EQ(resp.error().Kind(), "timeout") << path << ": " << resp.error().Text();
  }

  // A peer that takes the connection and never speaks TLS.
  boost::asio::io_context ioc;
  // The system completes TCP connections to a listening socket without an accept call, so dialling
  // succeeds and the client then waits in the handshake.
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  ClientOptions o = Options();
  // Far below the 10 s for the whole request, so it is the handshake's own limit that runs out.
  o.tls_handshake_timeout = 200ms;
  Client c(o);
  Request r;
  r.url = "https://release.test:" + std::to_string(silent.local_endpoint().port()) + "/";
  auto resp = c.Do(r);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Kind(), "timeout") << resp.error().Text();
}

// Never answers until released, like a resolver that hangs.
class HangingResolver final : public Resolver {
 public:
  Result<std::vector<std::string>> Lookup(std::string_view) override {
    std::unique_lock lock(mu_);
    // The predicate covers a release that came before the wait, as well as spurious wake-ups.
    cv_.wait(lock, [&] { return released_; });
    return Fail(LookupError("x", "released"));
  }
  // The flag stays set, so lookups that start later return at once as well.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(HttpClientTest, CancelEndsAnOutstandingRequestAtOnce) {
  server_.Route("/stall", Reply{.stall = true});
  auto hanging = std::make_shared<HangingResolver>();
  for (bool in_lookup : {false, true}) {
    // Long enough that an early end can only come from the cancellation.
    ClientOptions o = Options(60s);
    if (in_lookup) o.resolver = hanging;
    Client c(o);
    std::stop_source stop;
    Request r;
    r.url = server_.Url("release.test", "/stall");
    r.cancel = stop.get_token();
    std::thread canceler([&] {
      // Cancels once the request is parked on the server or in the lookup.
      while (!in_lookup && server_.Hits("/stall") == 0) std::this_thread::sleep_for(1ms);
      // In the lookup pass there is nothing to poll, so the stop may even come before Do has
      // started; that must end as "canceled" too.
      stop.request_stop();
    });
    auto resp = c.Do(r);
    // The thread uses locals of this pass by reference and must end before an assertion can leave
    // the test.
    canceler.join();
    ASSERT_FALSE(resp) << in_lookup;
    EXPECT_EQ(resp.error().Kind(), "canceled") << resp.error().Text();
  }
  // Lets the detached lookup thread, which the cancelled request left behind, come to its end.
  hanging->Release();
  // A request whose token is already stopped does not start.
  std::stop_source stopped;
  stopped.request_stop();
  Client c(Options());
  Request r;
  r.url = server_.Url("release.test", "/stall");
  r.cancel = stopped.get_token();
  size_t before = server_.Hits("/stall");
  auto resp = c.Do(r);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Kind(), "canceled");
  // Run looks at the token before it does anything else, so the server gets no further hit.
  EXPECT_EQ(server_.Hits("/stall"), before);
}

TEST_F(HttpClientTest, CancelsFromAnotherThreadInTheMiddleOfABodyLeaveTheProgramWhole) {
  // A read the system still has in hand when the request is cancelled may
  // yet write into the request's buffers (Windows' completion ports do): the
  // request must not free them before that read has ended. Under Wine the
  // fault showed as a damaged heap in about one run in ten of loops like
  // this one; every cancel must also end as "canceled".
  server_.Route("/endless", Reply{.generated_size = uint64_t{1} << 40});
  constexpr int kThreads = 4, kCancels = 60;
  std::vector<std::thread> threads;
  std::atomic<int> canceled{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Client c(Options(60s));
      for (int i = 0; i < kCancels; ++i) {
        // A stop cannot be taken back, so each request needs a fresh source.
        std::stop_source stop;
        Request r;
        r.url = server_.Url("release.test", "/endless");
        r.cancel = stop.get_token();
        // After a few pieces, so that the next read is under way.
        const int after = 1 + (t + i) % 4;
        // The wait is for 1 to 4 pieces and differs between threads: thread 3 in pass 2 waits for
        // 1 + 5 % 4 = 2. The mutex guards the piece count, which the callback raises and the
        // canceler reads.
        std::mutex mu;
        std::condition_variable cv;
        int pieces = 0;
        std::thread canceler([&] {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return pieces >= after; });
          // The stop callback runs on this thread inside request_stop. Unlocking first keeps the
          // chunk callback, which needs the same mutex, from waiting on it.
          lock.unlock();
          stop.request_stop();
        });
        auto resp = c.Stream(r, nullptr, [&](std::string_view) -> Result<void> {
          std::lock_guard lock(mu);
          ++pieces;
          cv.notify_all();
          return {};
        });
        // The canceler uses the mutex, condition and counter of this pass, so it must be done
        // before they go out of scope.
        canceler.join();
        if (!resp && resp.error().Kind() == "canceled") ++canceled;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with 60 cancels each make 240. The body of 2^40 bytes is too long to finish
  // first, so any other outcome lowers the count.
  EXPECT_EQ(canceled.load(), kThreads * kCancels);
}

TEST_F(HttpClientTest, ConnectToGivenAddressesStillChecksTheName) {
  server_.Route("/", Reply{.body = "pinned"});
  ClientOptions o = Options();
  // Any lookup would fail, so a good answer proves that the given addresses were used.
  o.resolver = std::make_shared<FixedResolver>();  // knows no name at all
  Client c(o);
  Request r;
  r.url = server_.Url("release.test", "/");
  // The first address refuses; the second serves.
  r.connect_to = {"127.0.0.2", "127.0.0.1"};
  auto resp = c.Do(r);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "pinned");

  // The same server answers, but the certificate is checked against the URL's host, and the leaf
  // does not name wrong.test.
  r.url = server_.Url("wrong.test", "/");
  r.connect_to = {"127.0.0.1"};
  auto mismatch = c.Do(r);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Kind(), "tls.name-mismatch");
}

TEST_F(HttpClientTest, PlainHttpAndBodiesWithoutLength) {
  TestHttpServer plain;
  Reply reply{.body = "close-delimited"};
  // With no length announced, the end of the body is marked by the server closing the connection,
  // which must count as a complete answer over both plain TCP and TLS.
  reply.omit_length = true;
  plain.Route("/p", reply);
  server_.Route("/p", reply);
  for (const std::string& url : {plain.Url("release.test", "/p"), server_.Url("release.test", "/p")}) {
    auto resp = Get(url);
    ASSERT_TRUE(resp) << url << ": " << resp.error().Text();
    EXPECT_EQ(resp->body, "close-delimited");
    EXPECT_FALSE(resp->content_length.has_value());
  }
}

}  // namespace
}  // namespace orlix::net

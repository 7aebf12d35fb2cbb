/*
 * Runs Client against ScriptedPeer, which accepts real pipe connections and answers each request
 * through a function. That function gets the connection's number, counted from 1, so a case can
 * fail the first connection and serve the second. The tests then compare the ids and the number of
 * connections the peer saw, which show whether the client retried or dialled again.
 */
#include "service/ipc/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/format.h"
#include "service/ipc/records.h"
#include "testing/spine/spine.h"

namespace orlix::ipc {
namespace {

// A peer on the real transport that answers each connection's requests
// through `answer` (request line -> response line, or nullopt to hang up).
class ScriptedPeer {
 public:
  using Answer = std::function<std::optional<std::string>(int conn, const Request& req)>;
  // Listens before the constructor returns, so a client can dial straight away.
  explicit ScriptedPeer(Answer answer) : pipe_(spine::TestPipeName()), answer_(std::move(answer)) {
    auto ln = ListenPipe(pipe_, {});
    EXPECT_TRUE(ln) << ln.error().Text();
    ln_ = std::move(*ln);
    // Started in the body, not in the initialiser list, because acceptLoop uses conns_, mu_ and
    // ids_, which are declared after thread_.
    thread_ = std::thread([this] { acceptLoop(); });
  }
  // Closing the listener ends the accept loop, which then joins the serving threads. Those wait
  // for their client to hang up, so a test declares its client after the peer and has it destroyed
  // first.
  ~ScriptedPeer() {
    ln_->Close();
    thread_.join();
  }
  const std::string& pipe() const { return pipe_; }
  int connections() const { return conns_; }
  std::vector<int64_t> ids() {
    std::lock_guard lock(mu_);
    return ids_;
  }

 private:
  void acceptLoop() {
    std::vector<std::thread> served;
    for (;;) {
      auto c = ln_->Accept();
      if (!c) break;
      int n = ++conns_;
      // The closure owns the connection, so returning from serve hangs up on the client.
      served.emplace_back([this, n, conn = std::shared_ptr<PipeConn>(std::move(*c))] { serve(n, *conn); });
    }
    for (auto& t : served) t.join();
  }
  void serve(int n, PipeConn& c) {
    LineReader r(c, 4096, 1 << 20);
    for (;;) {
      auto line = r.Next();
      if (!line || !*line) return;
      Request req;
      EXPECT_TRUE(json::DecodeText(**line, req));
      {
        // Recorded before answering, so a test that has its answer also finds the id.
        std::lock_guard lock(mu_);
        ids_.push_back(req.id);
      }
      auto out = answer_(n, req);
      if (!out) return;
      if (!c.Write(*out + "\n")) return;
    }
  }

  std::string pipe_;
  Answer answer_;
  std::unique_ptr<PipeListener> ln_;
  std::thread thread_;
  std::atomic<int> conns_{0};
  std::mutex mu_;
  std::vector<int64_t> ids_;
};

// The result goes in as raw JSON, so a string must already be quoted and escaped.
std::string Ok(const Request& req, std::string_view result) {
  return Sprintf(R"({"id":%d,"result":%s})", req.id, result);
}

TEST(ClientTest, DecodesResultsAndNumbersRequestsFromOne) {
  ScriptedPeer peer([](int, const Request& req) -> std::optional<std::string> {
    // A hello with parameters would fall through to the answer without a result, and h would stay
    // unfilled.
    if (req.method == "hello" && req.params.is_null()) return Ok(req, R"({"version":1,"serviceVersion":"1.0.1"})");
    if (req.method == "bypass") return Ok(req, json::Dump(req.params));  // echo
    return Sprintf(R"({"id":%d})", req.id);
  });
  Client c(peer.pipe());
  Hello h;
  ASSERT_TRUE(c.CallNoParams("hello", h));
  EXPECT_EQ(h, (Hello{1, "1.0.1"}));
  BypassParams sent{std::nullopt, true}, echoed;
  ASSERT_TRUE(c.Call("bypass", sent, echoed));
  EXPECT_EQ(echoed, sent);
  json::Value none;
  ASSERT_TRUE(c.Call("disconnect", json::Value(), &none));  // no result: target untouched
  EXPECT_TRUE(none.is_null());
  EXPECT_EQ(peer.ids(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(peer.connections(), 1);
}

TEST(ClientTest, ServiceErrorsComeBackUnchangedWithoutRetry) {
  ScriptedPeer peer([](int, const Request& req) -> std::optional<std::string> {
    return Sprintf(R"({"id":%d,"error":"unknown method \"x\""})", req.id);
  });
  Client c(peer.pipe());
  auto r = c.Call("x");
  ASSERT_FALSE(r);
  // The escaped quotes arrive decoded, and no prefix is added to the text.
  EXPECT_EQ(r.error().Text(), R"(unknown method "x")");
  EXPECT_TRUE(IsServiceError(r.error()));
  ASSERT_FALSE(c.Call("x"));
  EXPECT_EQ(peer.connections(), 1);  // the connection was kept
  EXPECT_EQ(peer.ids(), (std::vector<int64_t>{1, 2}));
}

TEST(ClientTest, ALostAnswerIsSentAgainOnAFreshConnection) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(int, const Request&)> answer;
    bool ok;
    int connections;
  } cases[] = {
      {"hang up once", [](int n, const Request& r) -> std::optional<std::string> {
         if (n == 1) return std::nullopt;
         return Ok(r, "{}");
       }, true, 2},
      {"garbage once", [](int n, const Request& r) -> std::optional<std::string> {
         if (n == 1) return "<html>";
         return Ok(r, "{}");
       }, true, 2},
      {"result of the wrong type once", [](int n, const Request& r) -> std::optional<std::string> {
         // [1] is valid JSON but not a Hello, so decoding fails and the request is sent again.
         return Ok(r, n == 1 ? "[1]" : R"({"version":1})");
       }, true, 2},
      {"garbage always", [](int, const Request&) -> std::optional<std::string> { return "garbage"; }, false, 2},
      {"hang up always", [](int, const Request&) -> std::optional<std::string> { return std::nullopt; }, false, 2},
  };
  for (const auto& c : cases) {
    // A new peer and client for each case start the ids and the connection count afresh.
    ScriptedPeer peer(c.answer);
    Client client(peer.pipe());
    Hello h;
    auto r = client.CallNoParams("hello", h);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().Text(), kServiceNotRunning) << c.name;
      EXPECT_FALSE(IsServiceError(r.error())) << c.name;
    }
    // Even the cases that never succeed stop after two exchanges.
    EXPECT_EQ(peer.ids(), (std::vector<int64_t>{1, 2})) << c.name;  // a retry takes a fresh id
    EXPECT_EQ(peer.connections(), c.connections) << c.name;
  }
}

TEST(ClientTest, NoServiceMeansNotRunningAndCloseRedials) {
  // Nothing listens on this name, so the dial itself fails.
  Client lonely(spine::TestPipeName());
  auto r = lonely.Call("hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), kServiceNotRunning);

  ScriptedPeer peer([](int, const Request& req) -> std::optional<std::string> { return Ok(req, "{}"); });
  Client c(peer.pipe());
  ASSERT_TRUE(c.Call("status"));
  c.Close();
  ASSERT_TRUE(c.Call("status"));
  // One connection from before Close and one from after it.
  EXPECT_EQ(peer.connections(), 2);
}

TEST(ClientTest, ReadsAnswersLongerThanItsBuffer) {
  // 3 << 20 is 3145728 bytes, three times the client's kReaderBuffer of 1048576, so the answer
  // line cannot fit into the buffer at once.
  std::string big(3 << 20, 'y');
  ScriptedPeer peer([&](int, const Request& req) -> std::optional<std::string> {
    return Ok(req, json::Dump(json::Value(big)));
  });
  Client c(peer.pipe());
  json::Value got;
  ASSERT_TRUE(c.Call("logs.collect", json::Value(), &got));
  EXPECT_EQ(got.get<std::string>().size(), big.size());
}

}  // namespace
}  // namespace orlix::ipc

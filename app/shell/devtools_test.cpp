/*
 * Drives the client against a scripted browser end held in memory. The tests take the commands the
 * client wrote, then send answers and events in byte chunks of their choosing, which shows that
 * framing does not depend on how reads fall. They cover answers out of order, errors, timeouts, a
 * closed pipe and handlers that make calls themselves. Calls that block run through std::async, so
 * that the test's own thread can play the browser.
 */
#include "app/shell/devtools.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace orlix::shell {
namespace {

using json::Value;

// The browser's side of the pipe, played by the test: it decides how the
// bytes it sends are cut into reads.
class FakeBrowserEnd {
 public:
  // Holds only a reference, so the FakeBrowserEnd must outlive the client that owns the pipe.
  class Pipe final : public DebugPipe {
   public:
    explicit Pipe(FakeBrowserEnd& b) : b_(b) {}
    // Returns bytes from one chunk at most, so the cuts made by Send reach the client as separate
    // reads. A chunk larger than the buffer is handed over in parts.
    Result<size_t> Read(char* buf, size_t n) override {
      std::unique_lock lock(b_.mu_);
      b_.cv_.wait(lock, [&] { return !b_.chunks_.empty() || b_.closed_; });
      // Chunks sent before Close are still delivered; only then does the read report the end.
      if (b_.chunks_.empty()) return size_t{0};
      std::string& c = b_.chunks_.front();
      size_t k = std::min(n, c.size());
      std::copy_n(c.data(), k, buf);
      c.erase(0, k);
      if (c.empty()) b_.chunks_.pop_front();
      return k;
    }
    Result<void> Write(std::string_view data) override {
      std::lock_guard lock(b_.mu_);
      if (b_.closed_) return Fail("closed");
      b_.written_.append(data);
      b_.cv_.notify_all();
      return {};
    }

   private:
    FakeBrowserEnd& b_;
  };

  std::unique_ptr<DebugPipe> MakePipe() { return std::make_unique<Pipe>(*this); }
  void Send(std::string bytes) {
    std::lock_guard lock(mu_);
    chunks_.push_back(std::move(bytes));
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // The next command the client wrote.
  Value NextCommand() {
    // Blocks until a whole command is there and removes it, so each call yields the next one. Text
    // that does not parse comes back as a null value.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return written_.find('\0') != std::string::npos; });
    size_t end = written_.find('\0');
    auto v = json::Parse(std::string_view(written_).substr(0, end));
    written_.erase(0, end + 1);
    return v.value_or(Value());
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  std::string written_;
  bool closed_ = false;
};

// The terminator is built by count, because appending the literal "\0" would add nothing.
std::string Msg(const Value& v) { return json::Dump(v) + std::string(1, '\0'); }

class DevtoolsClient : public ::testing::Test {
 protected:
  void TearDown() override {
    // The client's destructor joins its reader, which returns only once the pipe has ended, so the
    // order of these two steps matters.
    browser_.Close();
    dt_.reset();
  }
  void Open(std::function<void(const DevtoolsEvent&)> on_event = [](const DevtoolsEvent&) {}) {
    dt_ = std::make_unique<Devtools>(browser_.MakePipe(), std::move(on_event));
  }
  FakeBrowserEnd browser_;
  std::unique_ptr<Devtools> dt_;
};

TEST_F(DevtoolsClient, AnswersFindTheirCallsHoweverTheBytesAreCut) {
  Open();
  auto first = std::async([&] { return dt_->Call("A.one", {{"x", 1}}, "S1"); });
  auto second = std::async([&] { return dt_->Call("A.two"); });
  // The two calls race, so either may be written first. Each answer therefore echoes the method of
  // the command it belongs to, and the checks at the end hold in both cases.
  Value c1 = browser_.NextCommand(), c2 = browser_.NextCommand();
  EXPECT_EQ(c1.contains("sessionId") + c2.contains("sessionId"), 1) << "only the session's command names it";
  // The second answer first and in halves; then the first inside the same
  // read as an event.
  std::string a2 = Msg({{"id", c2["id"]}, {"result", {{"n", c2["method"]}}}});
  // The first piece holds no terminator, so the client must keep it and join it to the next read.
  browser_.Send(a2.substr(0, 5));
  browser_.Send(a2.substr(5));
  // One read with two messages: the client has to go on to the answer after handling the event.
  browser_.Send(Msg({{"method", "Some.event"}, {"params", {}}}) + Msg({{"id", c1["id"]}, {"result", {{"n", c1["method"]}}}}));
  auto r1 = first.get(), r2 = second.get();
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ((*r1)["n"], "A.one");
  EXPECT_EQ((*r2)["n"], "A.two");
}

TEST_F(DevtoolsClient, ErrorsTimeOutsAndAnEndedBrowserFailTheCall) {
  Open();
  auto failing = std::async([&] { return dt_->Call("Bad.call"); });
  Value c = browser_.NextCommand();
  browser_.Send("not json at all" + std::string(1, '\0'));  // skipped
  browser_.Send(Msg({{"id", c["id"]}, {"error", {{"code", -32000}, {"message", "No such thing"}}}}));
  auto r = failing.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "devtools: No such thing");

  auto slow = dt_->Call("Slow.call", Value::object(), {}, std::chrono::milliseconds(50));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().Kind(), kDevtoolsTimeout);
  // Takes the timed-out command off the pipe too; otherwise the next NextCommand would return it
  // instead of "Never.answered".
  Value late = browser_.NextCommand();
  browser_.Send(Msg({{"id", late["id"]}, {"result", {}}}));  // too late: nobody waits any more

  auto waiting = std::async([&] { return dt_->Call("Never.answered"); });
  // Waiting for the command to be written makes sure the call is in flight when the pipe closes.
  browser_.NextCommand();
  browser_.Close();
  EXPECT_FALSE(waiting.get()) << "a call in flight fails when the browser ends";
  EXPECT_TRUE(dt_->WaitClosedFor(std::chrono::seconds(10)));
  EXPECT_FALSE(dt_->Call("After.end")) << "and every later call fails at once";
}

TEST_F(DevtoolsClient, EventsComeInOrderAndAHandlerMayCall) {
  std::mutex mu;
  std::vector<std::string> seen;
  std::promise<Result<Value>> from_handler;
  Open([&](const DevtoolsEvent& ev) {
    {
      std::lock_guard lock(mu);
      seen.push_back(ev.method + "@" + ev.session);
    }
    // The handler blocks here until the test answers its command. If events ran on the reading
    // thread, that answer could not be read and the call would time out.
    if (ev.method == "E.3") from_handler.set_value(dt_->Call("From.handler"));
  });
  std::string burst;
  for (int i = 1; i <= 3; ++i) burst += Msg({{"method", "E." + std::to_string(i)}, {"params", {}}, {"sessionId", "S"}});
  browser_.Send(burst);
  Value c = browser_.NextCommand();
  EXPECT_EQ(c["method"], "From.handler");
  browser_.Send(Msg({{"id", c["id"]}, {"result", {{"ok", true}}}}));
  auto r = from_handler.get_future().get();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["ok"], true);
  // E.3 was recorded before the handler made its call, so all three entries are present by now.
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"E.1@S", "E.2@S", "E.3@S"}));
}

}  // namespace
}  // namespace orlix::shell

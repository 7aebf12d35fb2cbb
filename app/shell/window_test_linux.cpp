// The window shell with Debian's Chromium, headless, driven over our own
// debugging pipe: the test page is served from the carried files, calls go
// both ways, other origins and frames are refused, and closing is decided
// by the before-close hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/shell/browser.h"
#include "app/shell/shell.h"
#include "testing/shell/sockets.h"
#include "testing/spine/spine.h"

std::span<const orlix::shell::Asset> ShellTestPage();

namespace orlix::shell {
namespace {

using json::Value;
constexpr auto kPatience = std::chrono::seconds(60);  // a guard against hanging, not a speed goal

// What the test page reported and which methods it called.
class Page {
 public:
  void Add(const std::string& what, Value data) {
    std::lock_guard lock(mu_);
    reports_.emplace_back(what, std::move(data));
    cv_.notify_all();
  }
  void Called(const std::string& method) {
    std::lock_guard lock(mu_);
    methods_.push_back(method);
  }
  // The data of the `n`-th report named `what` (counting from 1).
  Value Wait(const std::string& what, int n = 1) {
    std::unique_lock lock(mu_);
    Value found;
    bool ok = cv_.wait_for(lock, kPatience, [&] {
      int seen = 0;
      for (const auto& [w, d] : reports_) {
        if (w == what && ++seen == n) {
          found = d;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(ok) << "the page never reported " << what << " #" << n;
    return found;
  }
  int Count(const std::string& what) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [w, d] : reports_) n += w == what;
    return n;
  }
  std::vector<std::string> Methods() {
    std::lock_guard lock(mu_);
    return methods_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Value>> reports_;
  std::vector<std::string> methods_;
};

class ShellWindow : public ::testing::Test {
 protected:
  ShellWindow() {
    o_.title = "ORLIX.net";
    o_.width = 1180;
    o_.height = 760;
    o_.minWidth = 980;
    o_.minHeight = 660;
    o_.assets = ShellTestPage();
    o_.userData = dir_.path() / "webview";
    o_.browser = "/usr/bin/chromium";
    o_.browserArgs = {"--headless=new"};
    o_.bind = [this](std::string_view method, const Value& args) -> Answer {
      page_.Called(std::string(method));
      if (method == "Report") {
        page_.Add(args.at(0).get<std::string>(), args.size() > 1 ? args[1] : Value());
        return Value();
      }
      if (method == "Echo") return args;
      if (method == "Fail") return std::unexpected("отказ: " + args.at(0).get<std::string>());
      if (method == "TryClose") {
        ctx_->Quit();
        return Value();
      }
      return std::unexpected("no method " + std::string(method));
    };
    o_.onStartup = [this](Context& c) {
      ctx_ = &c;
      c.Emit("hello", "before the page was ready");
    };
    o_.beforeClose = [this] {
      if (allow_close_) return true;
      ctx_->Emit("close-request", Value());
      return false;
    };
  }

  void Start() {
    runner_ = std::thread([this] { result_ = shell::Run(o_); });
  }
  Result<void> Finish() {
    runner_.join();
    return result_;
  }

  spine::TempDir dir_;
  Options o_;
  Page page_;
  Context* ctx_ = nullptr;
  std::atomic<bool> allow_close_{false};
  std::thread runner_;
  Result<void> result_;
};

TEST_F(ShellWindow, ThePageCallsAndIsCalledAndNothingElseGetsThrough) {
  Start();
  page_.Wait("steps-done");
  EXPECT_EQ(page_.Wait("hello"), "before the page was ready") << "an event from before the page was ready is delivered";
  EXPECT_EQ(page_.Wait("echo"), Value({{"same", true}})) << "nested JSON, Unicode and a 1 MiB text round-trip";
  EXPECT_EQ(page_.Wait("rejected"), "отказ: нет");
  EXPECT_EQ(page_.Wait("missing"), "no method Missing");
  Value fetches = page_.Wait("fetches");
  EXPECT_EQ(fetches["served"], Value({{"status", 200}, {"cache", "no-store"}, {"body", {{"served", true}}}}));
  EXPECT_EQ(fetches["missing"], 404);
  EXPECT_EQ(fetches["foreign"], "refused");
  EXPECT_EQ(fetches["lookalike"], "refused");
  page_.Wait("frame-called", 2);

  EXPECT_EQ(testing::ListeningOrOutside(::getpid()), std::vector<std::string>{})
      << "the browser neither listens nor reaches past loopback";

  // Closing, first refused: by the window's own request and by the page
  // leaving (the prompt a close raises).
  ctx_->Quit();
  EXPECT_EQ(page_.Wait("close-request"), Value({{"marker", true}}));
  ctx_->Emit("reload", Value());
  EXPECT_EQ(page_.Wait("close-request", 2), Value({{"marker", true}})) << "the page stayed";
  allow_close_ = true;
  ctx_->Quit();
  ASSERT_TRUE(Finish()) << result_.error().Text();

  EXPECT_EQ(page_.Count("ready"), 1) << "the page was never reloaded";
  for (const auto& m : page_.Methods()) EXPECT_NE(m, "Forbidden") << "a frame's call was dispatched";
}

TEST_F(ShellWindow, APromptTheHookAllowsEndsTheWindow) {
  Start();
  page_.Wait("steps-done");
  allow_close_ = true;
  ctx_->Emit("reload", Value());
  ASSERT_TRUE(Finish()) << result_.error().Text();
  EXPECT_EQ(page_.Count("ready"), 1);
}

TEST_F(ShellWindow, ASecondWindowWithTheSameIdHandsOverToTheFirst) {
  o_.singleInstanceId = "orlix.test.window." + dir_.path().filename().string();
  std::atomic<int> handed{0};
  o_.onSecondInstance = [&] { ++handed; allow_close_ = true; ctx_->Quit(); };
  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0700));
  Start();
  page_.Wait("ready");

  Options second = o_;
  second.browser = "/nonexistent/browser";  // never started: the first window shows itself instead
  EXPECT_TRUE(shell::Run(second));
  ASSERT_TRUE(Finish()) << result_.error().Text();
  EXPECT_EQ(handed, 1);
}

TEST(ShellBrowser, NoUsableBrowserIsAClearErrorNotAHang) {
  spine::TempDir dir;
  struct Case {
    const char* what;
    std::string browser;
  } cases[] = {
      {"a missing program", "/nonexistent/chromium"},
      {"a program that ends at once", "/bin/true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.browser = c.browser;
    o.userData = dir.path() / "webview";
    auto r = shell::Run(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(FindKind(r.error()), kNoBrowser) << r.error().Text();
  }

  std::string path = std::getenv("PATH");
  ::setenv("PATH", dir.path().c_str(), 1);
  auto found = FindBrowser();
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Kind(), kNoBrowser);
}

}  // namespace
}  // namespace orlix::shell

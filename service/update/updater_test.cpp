/*
 * Runs Updater against the servers of an UpdaterWorld and checks what it reports, requests, stores
 * and starts. The usual path is to publish a release list, call CheckNow to read it, call Download
 * to fetch and verify the installer, then call Install, which starts it through the replaceable
 * Run function; State shows the phase after a step. That order matters, since Download without a
 * known release and Install without a finished download both return errors. The waiting tests
 * drive a manual clock, and the concurrency tests hold a server reply open while a second thread
 * sits inside Download.
 */
#include "service/update/updater.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "common/fs.h"
#include "service/update/sys_testing.h"
#include "service/update/test_env.h"
#include "testing/installer-stub/record.h"

namespace orlix::update {
namespace {

using namespace std::chrono_literals;
using orlix::testing::Reply;

// The error_code overload makes a missing folder yield an empty list instead of an exception, so
// an empty result means "no files", not "the folder exists". Iteration order is unspecified, which
// is fine for comparing with a single expected name.
std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(fs::ToUtf8(e.path().filename()));
  return out;
}

// Binding to port 0 lets the system pick an unused port, and the acceptor closes on return, so
// nothing listens there and a connection attempt fails at transport level.
uint16_t ClosedPort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Run replaced by a recorder, for tests that are not about starting programs.
struct Recorder {
  std::mutex mu;
  std::vector<std::vector<std::string>> calls;
  // The returned function keeps a pointer to this recorder, so the recorder must still exist
  // whenever the function is called. It always reports success; a recorded call is the program
  // followed by its arguments.
  Updater::RunFunc Func() {
    return [this](const std::string& program, const std::vector<std::string>& args) -> Result<void> {
      std::lock_guard lock(mu);
      std::vector<std::string> call = {program};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(call);
      return {};
    };
  }
  // Takes the lock because Run may be called from a waiter or loop thread while the test thread
  // counts.
  size_t Count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
};

TEST(UpdaterCheck, TriesTheSourcesInOrder) {
  struct Case {
    const char* name;
    std::function<void(UpdaterWorld&, const std::string& good)> setup;
    // Requests expected at each source. A 0 behind the source that answered shows that the search
    // stopped there.
    size_t gh_hits, api1_hits, api2_hits;
    bool ok;
  } cases[] = {
      {"first source answers", [](UpdaterWorld& w, const std::string& good) { w.ServeList(good); }, 1, 0, 0, true},
      {"status other than 200",
       [](UpdaterWorld& w, const std::string& good) {
         w.gh.Route(UpdaterWorld::kGithubPath, Reply{.status = 403, .body = "rate limited"});
         w.api1.Route(UpdaterWorld::kApiPath, Reply{.body = good});
       },
       1, 1, 0, true},
      {"unparsable list, then a transport error",
       [](UpdaterWorld& w, const std::string& good) {
         w.ServeList("<html>");
         // Points the second source at a port nobody listens on. It is still tried, but the
         // request never reaches the api1 server, hence the expected 0 hits there and 1 at api2.
         w.env.settings.api_hosts[0] = "https://api1.test:" + std::to_string(ClosedPort());
         w.api2.Route(UpdaterWorld::kApiPath, Reply{.body = good});
       },
       1, 0, 1, true},
      {"list over 8 MiB is cut and fails to parse",
       [](UpdaterWorld& w, const std::string& good) {
         std::string huge = "[";
         while (huge.size() <= (8u << 20)) huge += "null,";
         w.ServeList(huge + "null]");
         w.api1.Route(UpdaterWorld::kApiPath, Reply{.body = good});
       },
       1, 1, 0, true},
      {"all fail",
       [](UpdaterWorld& w, const std::string&) {
         w.ServeList("[");
         w.api1.Route(UpdaterWorld::kApiPath, Reply{.status = 500});
         w.api2.Route(UpdaterWorld::kApiPath, Reply{.status = 503});
       },
       1, 1, 1, false},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    // 8 MiB through the emulator's sockets takes seconds; the logic is the same natively.
    if (std::string_view(c.name).starts_with("list over")) continue;
#endif
    UpdaterWorld w;
    std::string good = w.ListFor("1.1.0", std::string(64, 'c'), 42);
    // Routes and hosts have to be in place before New, as some cases edit the settings the updater
    // is built with.
    c.setup(w, good);
    auto u = w.New();
    auto r = u->CheckNow();
    EXPECT_EQ(w.gh.Hits(UpdaterWorld::kGithubPath), c.gh_hits) << c.name;
    EXPECT_EQ(w.api1.Hits(UpdaterWorld::kApiPath), c.api1_hits) << c.name;
    EXPECT_EQ(w.api2.Hits(UpdaterWorld::kApiPath), c.api2_hits) << c.name;
    // The check time is recorded for failed checks too, so this stands outside the branch below.
    EXPECT_EQ(r.state.checked_at, UnixMillis(w.clock.Now())) << c.name;
    if (c.ok) {
      EXPECT_FALSE(r.error) << c.name << ": " << r.error->Text();
      EXPECT_EQ(r.state.phase, "idle") << c.name;
      EXPECT_TRUE(r.state.available) << c.name;
      EXPECT_EQ(r.state.latest, "1.1.0") << c.name;
      EXPECT_EQ(r.state.notes, "Что нового") << c.name;
      EXPECT_EQ(r.state.size, 42) << c.name;
    } else {
      ASSERT_TRUE(r.error) << c.name;
      // With every source failing, the error kept is the one from the last source tried: api2 with
      // 503, not api1 with 500.
      EXPECT_EQ(r.error->Text(), w.env.settings.api_hosts[1] + UpdaterWorld::kApiPath + ": 503");
      EXPECT_EQ(r.state.phase, "error");
      EXPECT_EQ(r.state.error, "Не удалось проверить обновления");
      EXPECT_FALSE(r.state.available);
    }
    // CheckNow returns the same snapshot that State gives afterwards, on success and on failure.
    EXPECT_EQ(u->State(), r.state) << c.name;
  }
}

TEST(UpdaterCheck, SendsTheReleaseHeaders) {
  UpdaterWorld w;
  // An empty list is a valid answer, so the check succeeds on the first source and its request is
  // the first one recorded.
  w.ServeList("[]");
  auto u = w.New();
  ASSERT_FALSE(u->CheckNow().error);
  auto req = w.gh.Requests().at(0);
  EXPECT_EQ(req.target, "/repos/orlix-net/orlix-windows/releases?per_page=30");
  EXPECT_EQ(req.headers["accept"], "application/vnd.github+json");
  EXPECT_EQ(req.headers["user-agent"], "ORLIX.net-Windows/1.0.1");
}

TEST(UpdaterCheck, NothingNewerAndNewerThanDownloaded) {
  UpdaterWorld w;
  auto u = w.New();
  u->Run = Recorder().Func();
  // Only older or equal releases: not available, Latest is Current.
  w.ServeList(w.ListFor("1.0.1", std::string(64, 'd'), 5));
  auto none = u->CheckNow();
  ASSERT_FALSE(none.error);
  EXPECT_FALSE(none.state.available);
  EXPECT_EQ(none.state.latest, "1.0.1");
  // The list gives a size of 5 for 1.0.1, but a release that is not newer is not offered, so its
  // size is not reported.
  EXPECT_EQ(none.state.size, 0);
  EXPECT_EQ(none.state.phase, "idle");

  w.ServeList(w.PublishList("1.1.0", "installer one"));
  ASSERT_TRUE(u->CheckNow().state.available);
  ASSERT_TRUE(u->Download());
  EXPECT_EQ(u->CheckNow().state.phase, "ready");  // same release: the download stays

  w.ServeList(w.PublishList("1.2.0", "installer two"));
  // Finding 1.2.0 drops the "ready" state earned by 1.1.0. Install must refuse from here on, even
  // though an older installer was downloaded.
  auto newer = u->CheckNow();
  EXPECT_EQ(newer.state.phase, "idle");
  EXPECT_EQ(newer.state.latest, "1.2.0");
  EXPECT_EQ(u->Install(false).error().Text(), "обновление ещё не скачано");
  ASSERT_TRUE(u->Download());
  EXPECT_TRUE(std::filesystem::exists(u->InstallerPath("1.2.0")));
  // Downloading 1.2.0 removes the 1.1.0 installer, so old versions do not pile up.
  EXPECT_FALSE(std::filesystem::exists(u->InstallerPath("1.1.0")));
}

// Automatic updates are on unless the file holds exactly "0" once surrounding whitespace is
// trimmed: " 0\r\n" switches them off, while "00" and "off" leave them on.
TEST(UpdaterAuto, FlagFile) {
  struct Case {
    const char* content;  // null: no file
    bool want;
  } cases[] = {{nullptr, true}, {"0", false}, {" 0\r\n", false}, {"1", true}, {"off", true}, {"00", true}};
  for (const auto& c : cases) {
    UpdaterWorld w;
    if (c.content) {
      ASSERT_TRUE(fs::WriteFileAtomic(w.data_dir / "update-auto", c.content));
    }
    EXPECT_EQ(w.New()->State().auto_, c.want) << (c.content ? c.content : "(none)");
  }
  UpdaterWorld w;
  auto u = w.New();
  u->SetAuto(false);
  EXPECT_FALSE(u->State().auto_);
  EXPECT_EQ(*fs::ReadFile(w.data_dir / "update-auto", 10), "0");
  // A second updater on the same folder reads the flag back, which shows that the choice survives
  // a restart.
  EXPECT_FALSE(w.New()->State().auto_);
  u->SetAuto(true);
  EXPECT_EQ(*fs::ReadFile(w.data_dir / "update-auto", 10), "1");
  // A write that fails still switches in memory.
  UpdaterWorld gone;
  auto v = gone.New();
  // Removing the whole data folder is what makes the write in SetAuto fail.
  std::filesystem::remove_all(gone.data_dir);
  v->SetAuto(false);
  EXPECT_FALSE(v->State().auto_);
}

TEST(UpdaterDownload, FollowsTheRedirectAndVerifies) {
  UpdaterWorld w;
  const std::string payload(700000, 'p');
  w.ServeList(w.PublishList("1.1.0", payload));
  auto u = w.New();
  // No check has run yet, so there is no release to fetch.
  EXPECT_EQ(u->Download().error().Text(), "нет обновления");
  ASSERT_TRUE(u->CheckNow().state.available);
  // Something left over from before is wiped with the folder.
  std::filesystem::create_directories(w.data_dir / "update");
  ASSERT_TRUE(fs::WriteFileAtomic(w.data_dir / "update" / "stale.exe", "old"));
  auto r = u->Download();
  ASSERT_TRUE(r) << r.error().Text();
  auto st = u->State();
  EXPECT_EQ(st.phase, "ready");
  EXPECT_EQ(st.progress, 100);
  // Exact equality covers two things: stale.exe is gone, and no partial or temporary file is left
  // beside the installer.
  EXPECT_EQ(Entries(w.data_dir / "update"), std::vector<std::string>{"ORLIX.net-Setup-1.1.0.exe"});
  EXPECT_EQ(*fs::ReadFile(u->InstallerPath("1.1.0"), 1 << 20), payload);
  EXPECT_EQ(w.gh.Hits("/blob/1.1.0"), 1u);
  auto requests = w.gh.Requests();
  // The last request is the installer fetch, so the user agent is sent there as well and not just
  // on the list request.
  EXPECT_EQ(requests.back().headers["user-agent"], "ORLIX.net-Windows/1.0.1");
  // Already downloaded: nothing is fetched again.
  ASSERT_TRUE(u->Download());
  EXPECT_EQ(w.gh.Hits("/blob/1.1.0"), 1u);
}

// The cases first publish a proper release and then replace its blob route. The list keeps
// describing the original installer while the server delivers something else.
TEST(UpdaterDownload, FailuresLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<std::string(UpdaterWorld&)> publish;  // returns the list
    const char* error_prefix;
  } cases[] = {
      {"tampered installer",
       [](UpdaterWorld& w) {
         std::string list = w.PublishList("1.1.0", "the real installer");
         w.gh.Route("/blob/1.1.0", Reply{.body = "a tampered installer"});
         return list;
       },
       "checksum mismatch: "},
      {"missing asset",
       [](UpdaterWorld& w) {
         std::string list = w.PublishList("1.1.0", "x");
         w.gh.Route("/blob/1.1.0", Reply{.status = 404});
         return list;
       },
       "download: 404"},
      {"connection cut mid-body",
       [](UpdaterWorld& w) {
         std::string list = w.PublishList("1.1.0", "x");
         Reply lying{.body = "short"};
         // Promises 100 bytes but sends the 5 of "short". omit_length keeps the server from adding
         // a correct length of its own, so the client sees the body end early.
         lying.headers.emplace_back("Content-Length", "100");
         lying.omit_length = true;
         w.gh.Route("/blob/1.1.0", lying);
         return list;
       },
       "GET "},
  };
  for (const auto& c : cases) {
    UpdaterWorld w;
    w.ServeList(c.publish(w));
    auto u = w.New();
    ASSERT_TRUE(u->CheckNow().state.available) << c.name;
    auto r = u->Download();
    ASSERT_FALSE(r) << c.name;
    // rfind with position 0 can only match at the start, so this is a prefix test; the rest of the
    // message varies with the case.
    EXPECT_EQ(r.error().Text().rfind(c.error_prefix, 0), 0u) << c.name << ": " << r.error().Text();
    auto st = u->State();
    EXPECT_EQ(st.phase, "error") << c.name;
    EXPECT_EQ(st.error, "Не удалось скачать обновление") << c.name;
    EXPECT_LT(st.progress, 100) << c.name;
    // Holds whether the folder was emptied or removed, as Entries returns nothing for a missing
    // one.
    EXPECT_TRUE(Entries(w.data_dir / "update").empty()) << c.name;
    EXPECT_EQ(u->Install(false).error().Text(), "обновление ещё не скачано") << c.name;
  }
}

// The list carries size 0 and the reply has no length, so there is no total to compute a
// percentage from. Progress must still end at 100 once the download is complete.
TEST(UpdaterDownload, WithoutAnyKnownSizeProgressJumpsTo100) {
  UpdaterWorld w;
  Reply blob{.body = std::string(300000, 'q')};
  blob.omit_length = true;
  std::string list = w.PublishList("1.1.0", blob.body, 0);
  w.gh.Route("/blob/1.1.0", blob);
  w.ServeList(list);
  auto u = w.New();
  ASSERT_TRUE(u->CheckNow().state.available);
  ASSERT_TRUE(u->Download());
  EXPECT_EQ(u->State().progress, 100);
}

TEST(UpdaterDownload, IsSingleFlight) {
  UpdaterWorld w;
  std::string list = w.PublishList("1.1.0", "payload");
  std::mutex mu;
  std::condition_variable cv;
  // Both flags are guarded by mu. The waits test them as predicates, so a notification sent before
  // the other side starts waiting is not lost.
  bool entered = false, release = false;
  w.gh.Route("/blob/1.1.0", [&](const orlix::testing::Received&) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    // Waiting gives up mu, which lets the test thread see entered and later set release while this
    // request stays open.
    cv.wait(lock, [&] { return release; });
    return Reply{.body = "payload"};
  });
  w.ServeList(list);
  auto u = w.New();
  ASSERT_TRUE(u->CheckNow().state.available);
  std::thread first([&] { EXPECT_TRUE(u->Download()); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  EXPECT_EQ(u->State().phase, "downloading");
  // If this call started a second fetch, it would block in the handler above, because release is
  // set only further down, and the test would hang.
  EXPECT_TRUE(u->Download());  // returns at once: the first is still running
  EXPECT_EQ(u->CheckNow().state.phase, "downloading");  // a check does not hide it
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_EQ(w.gh.Hits("/blob/1.1.0"), 1u);
  EXPECT_EQ(u->State().phase, "ready");
}

TEST(UpdaterDownload, AReleaseReplacedMidwayIsNotKept) {
  UpdaterWorld w;
  std::string list = w.PublishList("1.1.0", "payload");
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  w.gh.Route("/blob/1.1.0", [&](const orlix::testing::Received&) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return Reply{.body = "payload"};
  });
  w.ServeList(list);
  auto u = w.New();
  ASSERT_TRUE(u->CheckNow().state.available);
  // Starts out as a success, so the later EXPECT_FALSE can pass only if Download really returned
  // an error. It is read after the join, when the thread no longer writes it.
  Result<void> first_result;
  std::thread first([&] { first_result = u->Download(); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  // The 1.1.0 request is still held open here, so the check replaces the known release while the
  // old one is being downloaded.
  w.ServeList(w.PublishList("1.2.0", "newer payload"));
  EXPECT_EQ(u->CheckNow().state.latest, "1.2.0");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_FALSE(first_result);
  // The outdated download returns an error to its caller, but the state is "idle" and not "error":
  // 1.2.0 is simply waiting to be downloaded.
  EXPECT_EQ(u->State().phase, "idle");
  EXPECT_EQ(u->Install(false).error().Text(), "обновление ещё не скачано");
  ASSERT_TRUE(u->Download());
  EXPECT_EQ(*fs::ReadFile(u->InstallerPath("1.2.0"), 100), "newer payload");
}

TEST(UpdaterDownload, BodyOver300MiBIsCutOff) {
#ifdef _WIN32
  GTEST_SKIP() << "300 MiB through the emulator takes too long; the logic is the same natively";
#endif
  UpdaterWorld w;
  std::string list = w.PublishList("1.1.0", "whatever", 0);
  // 0x12C00000 is 300 * 1048576 = 314572800 bytes, so the body is one byte over the limit, the
  // smallest size that must be refused.
  Reply huge{.generated_size = 0x12C00000 + 1};
  huge.omit_length = true;  // no length to refuse early: the cut happens while reading
  huge.piece = 1 << 20;
  w.gh.Route("/blob/1.1.0", huge);
  w.ServeList(list);
  auto u = w.New();
  ASSERT_TRUE(u->CheckNow().state.available);
  auto r = u->Download();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "download too large");
  EXPECT_TRUE(Entries(w.data_dir / "update").empty());
}

TEST(UpdaterInstall, VerifiesAgainBeforeStarting) {
  UpdaterWorld w;
  w.ServeList(w.PublishList("1.1.0", "installer"));
  auto u = w.New();
  Recorder rec;
  u->Run = rec.Func();
  EXPECT_EQ(u->Install(false).error().Text(), "обновление ещё не скачано");
  ASSERT_TRUE(u->CheckNow().state.available);
  ASSERT_TRUE(u->Download());

  // Alters the file after Download has verified it, so only a second checksum at install time can
  // notice.
  ASSERT_TRUE(fs::WriteFileAtomic(u->InstallerPath("1.1.0"), "installer, changed"));
  auto r = u->Install(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "checksum mismatch");
  EXPECT_EQ(u->State().phase, "error");
  EXPECT_EQ(u->State().error, "Файл обновления повреждён");
  EXPECT_EQ(rec.Count(), 0u);
  // The file is forgotten, so the next download fetches it again.
  ASSERT_TRUE(u->Download());
  // Two hits show a real second fetch; a download still counted as ready would have left this at
  // 1.
  EXPECT_EQ(w.gh.Hits("/blob/1.1.0"), 2u);
  ASSERT_TRUE(u->Install(false));
  EXPECT_EQ(u->State().phase, "installing");
  ASSERT_EQ(rec.Count(), 1u);
  EXPECT_EQ(rec.calls[0], (std::vector<std::string>{fs::ToUtf8(u->InstallerPath("1.1.0")), "/quiet", "/relaunch"}));

  // Swaps in a Run that fails. The updater is already in phase "installing" here, and a further
  // Install still goes through to Run.
  u->Run = [](const std::string&, const std::vector<std::string>&) -> Result<void> { return Fail("no such program"); };
  r = u->Install(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no such program");
  EXPECT_EQ(u->State().error, "Не удалось запустить установку");
}

TEST(UpdaterInstall, StartsTheDownloadedInstallerDetached) {
  UpdaterWorld w;
  auto stub = fs::ReadFile(TestProgramDir() / ProgramFile("installer_stub"), 64 << 20);
  ASSERT_TRUE(stub) << stub.error().Text();
  w.ServeList(w.PublishList("1.1.0", *stub));
  auto record = w.data_dir / "stub-record.json";
  // The stub finds its output path through this variable, which a child process inherits, so it
  // has to be set before Install.
  SetEnvironment(orlix::testing::kStubRecordVariable, fs::ToUtf8(record));
  auto u = w.New();
  ASSERT_TRUE(u->CheckNow().state.available);
  ASSERT_TRUE(u->Download());
  ASSERT_TRUE(u->Install(false));
  // Install returns without waiting for the installer to finish, so the record has to be waited
  // for.
  auto args = orlix::testing::WaitForRecordedArguments(record);
  ASSERT_TRUE(args) << "the installer did not run";
  // The program itself comes first, then the two switches. ASSERT stops the test before the
  // indexing below if the count differs.
  ASSERT_EQ(args->size(), 3u);
  EXPECT_EQ(std::filesystem::path(fs::FromUtf8((*args)[0])).filename(), "ORLIX.net-Setup-1.1.0.exe");
  EXPECT_EQ((*args)[1], "/quiet");
  EXPECT_EQ((*args)[2], "/relaunch");
}

TEST(UpdaterInstall, WhenIdleWaitsForTheTunnelToBeOff) {
  for (bool ever_idle : {true, false}) {
    UpdaterWorld w;
    w.ServeList(w.PublishList("1.1.0", "installer"));
    // Atomic because the waiter thread calls the idle callback while this thread reads the counter
    // and sets the flag.
    std::atomic<bool> idle{false};
    std::atomic<int> asked{0};
    auto u = w.New([&] {
      ++asked;
      return idle.load();
    });
    Recorder rec;
    u->Run = rec.Func();
    u->installWhenIdle({});  // nothing downloaded: returns at once
    EXPECT_EQ(asked, 0);
    ASSERT_TRUE(u->CheckNow().state.available);
    ASSERT_TRUE(u->Download());

    std::thread waiter([&] { u->installWhenIdle({}); });
    for (int poll = 1; poll <= 3; ++poll) {
      // Waits until the waiter has gone to sleep for the poll-th time. By then it has asked
      // exactly poll times, and advancing the clock cannot race with the question.
      w.clock.WaitForSleep(poll);
      EXPECT_EQ(asked, poll);
      // Set after the third question was answered with false, so the fourth is the first to see
      // true. That gives the 4 expected below.
      if (poll == 3 && ever_idle) idle = true;
      w.clock.Advance(30s);
    }
    if (!ever_idle) {
      // 5 h 59 min of polls in all, then it gives up quietly; the file stays.
      for (int poll = 4; poll <= 718; ++poll) {
        w.clock.WaitForSleep(poll);
        w.clock.Advance(30s);
      }
    }
    waiter.join();
    EXPECT_EQ(asked, ever_idle ? 4 : 718);
    EXPECT_EQ(rec.Count(), ever_idle ? 1u : 0u);
    if (ever_idle) {
      EXPECT_EQ(rec.calls[0].back(), "/relaunch-tray");
    } else {
      EXPECT_EQ(u->State().phase, "ready");
    }
  }
}

TEST(UpdaterLoop, ChecksAfterTwoMinutesThenEverySixHours) {
  UpdaterWorld w;
  w.ServeList(w.PublishList("1.1.0", "installer"));
  auto u = w.New();
  Recorder rec;
  u->Run = rec.Func();
  u->SetAuto(false);
  std::stop_source stop;
  std::thread loop([&] { u->Loop(stop.get_token()); });
  auto hits = [&] { return w.gh.Hits(UpdaterWorld::kGithubPath); };
  // The loop must already be asleep before the clock moves, or the advance would not count towards
  // its first two minutes.
  w.clock.WaitForSleep(1);
  w.clock.Advance(119s);
  EXPECT_EQ(hits(), 0u);
  w.clock.Advance(1s);  // auto off: the round passes without a check
  // The second sleep marks the end of the first round, so a check made in that round would already
  // show in hits.
  w.clock.WaitForSleep(2);
  EXPECT_EQ(hits(), 0u);
  u->SetAuto(true);
  // One second short of six hours: 6 * 3600 = 21600.
  w.clock.Advance(21599s);
  EXPECT_EQ(hits(), 0u);
  w.clock.Advance(1s);  // a check, a download and an install, idle being absent
  // The third sleep begins after the check, download and install are finished, so both the hits
  // and the recorder can be read now.
  w.clock.WaitForSleep(3);
  EXPECT_EQ(hits(), 1u);
  ASSERT_EQ(rec.Count(), 1u);
  EXPECT_EQ(rec.calls[0].back(), "/relaunch-tray");
  // The loop is asleep on a clock nobody advances any more, so the stop request has to wake it for
  // join to return.
  stop.request_stop();
  loop.join();
}

}  // namespace
}  // namespace orlix::update

/*
 * Drives the server with recording test components, first by calling HandleLine directly and then
 * over a real pipe. Make builds the server from factories whose components note their calls in a
 * shared Journal and take their behaviour from shared Knobs. A typical test sets knobs, sends a
 * request, compares the response text and then takes the journal to see which components were
 * touched. Resetting server_ runs its destructor, which waits for background tasks, so tests use
 * it to join work that a request left running. ConnectionTest adds a listener on its own pipe name
 * for framing, order and independence between clients.
 */
#include "service/server/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/fs.h"
#include "common/log.h"
#include "common/testing/fake_clock.h"
#include "service/ipc/line_reader.h"
#include "service/server/tg_files.h"
#include "testing/spine/spine.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orlix::server {
namespace {

using json::Value;

// What the test components saw; shared so it outlives the server.
struct Journal {
  // Components are called from the server's tasks as well as from the test's thread.
  std::mutex mu;
  std::vector<std::string> calls;
  void Add(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
  }
  // Empties the journal as it returns it, so each check sees only the calls made since the one
  // before.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
};

// Components read these at the time of a call, so a test can change behaviour between requests
// without building a new server. The plain fields are to be set while no task is reading them; the
// two flags for a held Connect are atomic because a test changes or polls them while Connect runs.
struct Knobs {
  std::string tunnel_state = "off";
  std::optional<std::string> tg_start_error;
  std::optional<std::string> discord_start_error;
  bool update_available = false;
  bool check_finds_update = false;
  std::optional<std::string> download_error;
  std::optional<std::string> collect_error;
  TelegramSettings tg_settings;
  // While set, Connect waits until it is cleared.
  std::atomic<bool> hold_connect{false};
  // Tells the test that a held Connect has really reached the tunnel.
  std::atomic<bool> connect_waiting{false};
  std::filesystem::path zapret_dir;
  std::function<bool()> idle;
};

// Keeps no connection state: Status repeats the knob whatever Connect or Disconnect did. The
// `since` values 1, 2 and 3 mark which of Status, Connect and Disconnect produced an answer.
class TestTunnel final : public TunnelManager {
 public:
  TestTunnel(Journal& j, Knobs& k) : j_(j), k_(k) {}
  ipc::Status Status() override { return ipc::Status{k_.tunnel_state, 1, "", "", 0, 0, 0, 0, "", "", ""}; }
  ipc::Status Connect(const ipc::ConnectParams& p) override {
    j_.Add("connect " + p.server);
    k_.connect_waiting = k_.hold_connect.load();
    while (k_.hold_connect) std::this_thread::yield();
    return ipc::Status{"on", 2, p.server, p.mode, 0, 0, 0, 0, "", "", ""};
  }
  ipc::Status Disconnect() override {
    j_.Add("disconnect");
    return ipc::Status{"off", 3, "", "", 0, 0, 0, 0, "", "", ""};
  }
  std::string PhysicalInterface() override { return "eth9"; }
  void Shutdown() override { j_.Add("tunnel shutdown"); }
  void Resume() override {}
  void SetOnStuck(std::function<void()>) override {}

 private:
  Journal& j_;
  Knobs& k_;
};

// Answers with the number of entries listed for each server, so "b":[{},{}] gives 2 and an empty
// list gives 0. The journal shows that the tunnel's interface name was handed on.
class TestProbe final : public LatencyProbe {
 public:
  explicit TestProbe(Journal& j) : j_(j) {}
  ipc::PingResult Many(const std::map<std::string, std::vector<Value>>& servers, const std::string& ifname) override {
    ipc::PingResult r;
    for (const auto& [id, obs] : servers) r[id] = static_cast<int64_t>(obs.size());
    j_.Add("ping via " + ifname);
    return r;
  }

 private:
  Journal& j_;
};

// Remembers that a start was asked for even when it failed, so State then gives "error" with its
// text and not "off". The server takes the Discord part of its answer from there.
class TestDiscord final : public DiscordRunner {
 public:
  TestDiscord(Journal& j, Knobs& k) : j_(j), k_(k) {}
  Result<void> Start() override {
    j_.Add("discord start");
    want_ = true;
    if (k_.discord_start_error) return Fail(*k_.discord_start_error);
    return {};
  }
  void Stop() override {
    j_.Add("discord stop");
    want_ = false;
  }
  RunState State() override {
    if (!want_) return {"off", ""};
    if (k_.discord_start_error) return {"error", *k_.discord_start_error};
    return {"on", ""};
  }

 private:
  Journal& j_;
  Knobs& k_;
  bool want_ = false;
};

// Has no error state of its own: after a failed Start it is simply not running. An "error" in the
// answer therefore has to come from the text the server kept.
class TestTelegram final : public TelegramProxy {
 public:
  TestTelegram(Journal& j, Knobs& k) : j_(j), k_(k) {}
  Result<void> Start() override {
    j_.Add("tg start");
    if (k_.tg_start_error) return Fail(*k_.tg_start_error);
    running_ = true;
    return {};
  }
  void Stop() override {
    j_.Add("tg stop");
    running_ = false;
  }
  bool Running() override { return running_; }
  std::string Link() override { return "tg://link"; }

 private:
  Journal& j_;
  Knobs& k_;
  bool running_ = false;
};

class TestUpdater final : public Updater {
 public:
  TestUpdater(Journal& j, Knobs& k) : j_(j), k_(k) {}
  ipc::UpdateState State() override {
    ipc::UpdateState s;
    s.current = "1.0.1";
    s.phase = "idle";
    s.available = k_.update_available;
    s.auto_ = auto_;
    return s;
  }
  ipc::UpdateState Check() override {
    j_.Add("check");
    // A find stays in the knob, so later State calls report the update as available too.
    if (k_.check_finds_update) k_.update_available = true;
    return State();
  }
  void SetAuto(bool on) override { auto_ = on; }
  Result<void> Download() override {
    j_.Add("download");
    if (k_.download_error) return Fail(*k_.download_error);
    return {};
  }
  Result<void> Install(bool automatic) override {
    j_.Add(automatic ? "install auto" : "install by user");
    return {};
  }
  // Returns at once instead of waiting for the stop token, so the update task ends by itself.
  void Loop(std::stop_token) override { j_.Add("loop"); }

 private:
  Journal& j_;
  Knobs& k_;
  std::atomic<bool> auto_{false};
};

class TestCollector final : public LogCollector {
 public:
  explicit TestCollector(Knobs& k) : k_(k) {}
  Result<std::string> Collect() override {
    if (k_.collect_error) return Fail(*k_.collect_error);
    return std::string("/data/report-1.zip");
  }

 private:
  Knobs& k_;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_ += line;
    });
  }
  void TearDown() override {
    // The server goes first, because its destructor waits for tasks that may still log through the
    // sink, which uses this fixture. It also cannot be left to the member destructors: log_mu_ and
    // log_ are declared after server_ and would be gone before it.
    server_.reset();
    log::SetSink({});
  }

  // May be called repeatedly in one test; the new server then replaces the old one, while the
  // knobs, the log and the data folder carry over.
  Server& Make() {
    ComponentFactories f;
    f.discord = [this](const std::filesystem::path& dir) {
      knobs_.zapret_dir = dir;
      return std::make_unique<TestDiscord>(journal_, knobs_);
    };
    f.telegram = [this](TelegramSettings s) {
      knobs_.tg_settings = s;
      return std::make_unique<TestTelegram>(journal_, knobs_);
    };
    f.updater = [this](UpdaterSettings s) {
      knobs_.idle = s.idle;
      return std::make_unique<TestUpdater>(journal_, knobs_);
    };
    f.log_collector = [this](const std::filesystem::path&, TunnelManager&) {
      return std::make_unique<TestCollector>(knobs_);
    };
    server_ = std::make_unique<Server>("1.0.1", dir_.path(), dir_.path() / "app",
                                       std::make_unique<TestTunnel>(journal_, knobs_),
                                       std::make_unique<TestProbe>(journal_), std::move(f), clock_);
    EXPECT_TRUE(server_->Init());
    // What Init itself called is set aside, so a test's journal starts empty.
    init_calls_ = journal_.Take();
    return *server_;
  }

  std::string Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }

  spine::TempDir dir_;
  FakeClock clock_;
  Journal journal_;
  Knobs knobs_;
  std::unique_ptr<Server> server_;
  std::vector<std::string> init_calls_;
  std::mutex log_mu_;
  std::string log_;
};

// The cases share one server and run in order: request 10 switches automatic updates on, which is
// why the answers to 12 and 13 say "auto":true. Request 17 shows two layers of escaping, where %q
// turns the control character into \x01 and JSON then doubles the backslash. Restart is not set
// here, so request 15 has no further effect.
TEST_F(ServerTest, AnswersEveryMethodOfTheTable) {
  Server& s = Make();
  struct Case {
    const char* request;
    const char* response;
    std::vector<std::string> calls;
  } cases[] = {
      {R"({"id":1,"method":"hello"})", R"({"id":1,"result":{"version":1,"serviceVersion":"1.0.1"}})", {}},
      {R"({"id":2,"method":"hello","params":[1,2]})", R"({"id":2,"result":{"version":1,"serviceVersion":"1.0.1"}})",
       {}},
      {R"({"id":3,"method":"status"})",
       R"({"id":3,"result":{"state":"off","since":1,"server":"","mode":"","rx":0,"tx":0,"rxRate":0,"txRate":0}})", {}},
      {R"({"id":4,"method":"connect"})", R"({"id":4,"error":"params: missing"})", {}},
      {R"({"id":5,"method":"connect","params":{"killSwitch":"yes"}})",
       R"({"id":5,"error":"params: killSwitch: expected a boolean"})", {}},
      {R"({"id":6,"method":"connect","params":{"server":"NL","mode":"proxy","outbounds":[{}]}})",
       R"({"id":6,"result":{"state":"on","since":2,"server":"NL","mode":"proxy","rx":0,"tx":0,"rxRate":0,"txRate":0}})",
       {"connect NL"}},
      {R"({"id":7,"method":"disconnect","params":{"x":1}})",
       R"({"id":7,"result":{"state":"off","since":3,"server":"","mode":"","rx":0,"tx":0,"rxRate":0,"txRate":0}})",
       {"disconnect"}},
      {R"({"id":8,"method":"ping","params":{"servers":{"b":[{},{}],"a":[]}}})", R"({"id":8,"result":{"a":0,"b":2}})",
       {"ping via eth9"}},
      {R"({"id":9,"method":"ping"})", R"({"id":9,"error":"params: missing"})", {}},
      {R"({"id":10,"method":"update.auto","params":{"on":true}})",
       R"({"id":10,"result":{"current":"1.0.1","available":false,"phase":"idle","progress":0,"auto":true}})", {}},
      {R"({"id":11,"method":"update.auto","params":{"on":"1"}})", R"({"id":11,"error":"params: on: expected a boolean"})",
       {}},
      {R"({"id":12,"method":"update.check"})",
       R"({"id":12,"result":{"current":"1.0.1","available":false,"phase":"idle","progress":0,"auto":true}})", {"check"}},
      {R"({"id":13,"method":"update.state"})",
       R"({"id":13,"result":{"current":"1.0.1","available":false,"phase":"idle","progress":0,"auto":true}})", {}},
      {R"({"id":14,"method":"logs.collect"})", R"({"id":14,"result":{"path":"/data/report-1.zip"}})", {}},
      {R"({"id":15,"method":"service.restart"})", R"({"id":15,"result":{"ok":true}})", {}},
      {R"({"id":16,"method":"Status"})", R"({"id":16,"error":"unknown method \"Status\""})", {}},
      {"{\"id\":17,\"method\":\"a\\u0001\\\"b\"}", R"({"id":17,"error":"unknown method \"a\\x01\\\"b\""})", {}},
      {R"({"id":-9223372036854775808})", R"({"id":-9223372036854775808,"error":"unknown method \"\""})", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.HandleLine(c.request), c.response) << c.request;
    EXPECT_EQ(journal_.Take(), c.calls) << c.request;
  }
  // Set after the table, since request 14 needs the collector to succeed.
  knobs_.collect_error = "create /data/report.zip: read-only file system";
  EXPECT_EQ(s.HandleLine(R"({"id":18,"method":"logs.collect"})"),
            R"({"id":18,"error":"create /data/report.zip: read-only file system"})");
  EXPECT_NE(Log().find(R"(connect "NL" mode=proxy ks=false ru=false ads=false split=(0))"), std::string::npos);
  EXPECT_NE(Log().find("disconnect"), std::string::npos);
}

// Covers broken JSON, JSON that is not an object, ids that are not whole numbers in range, and
// fields of the wrong type. Even where a usable id can be read, as in the line with ["hello"] as
// method, the answer carries 0.
TEST_F(ServerTest, LinesThatAreNoRequestGetBadRequestWithIdZero) {
  Server& s = Make();
  const char* lines[] = {
      "", "garbage", "{", R"({"id":1,"method":"hello")", R"({"id":1e400})", R"({"id":99999999999999999999})",
      R"({"id":"1","method":"hello"})", R"({"id":1,"method":["hello"]})", "[]", "null", "\xff\xfe",
      R"({"id":1.5,"method":"hello"})",
  };
  for (const char* line : lines) {
    bool bad = false;
    EXPECT_EQ(s.HandleLine(line, &bad), R"({"id":0,"error":"bad request"})") << line;
    EXPECT_TRUE(bad) << line;
  }
  // A hundred thousand open brackets must end in an ordinary error, not in exhausted stack space.
  std::string deep(100000, '[');
  EXPECT_EQ(s.HandleLine(R"({"id":1,"method":"bypass","params":)" + deep), R"({"id":0,"error":"bad request"})");
}

// The steps build on one another. The fourth start fails, and the next two requests repeat its
// error without any call to the proxy, so the server must have remembered it; {"tg":false} then
// clears it. A null value counts as not named, like an absent key.
TEST_F(ServerTest, BypassTouchesOnlyTheNamedHelpersAndKeepsTheTelegramError) {
  Server& s = Make();
  struct Step {
    const char* params;  // nullptr: no params
    std::optional<std::string> tg_error;
    const char* result;
    std::vector<std::string> calls;
  } steps[] = {
      {nullptr, std::nullopt, R"({"discord":"off","tg":"off"})", {}},
      {R"({"tg":true})", std::nullopt, R"({"discord":"off","tg":"on","tgLink":"tg://link"})", {"tg start"}},
      {R"({"tg":false})", std::nullopt, R"({"discord":"off","tg":"off"})", {"tg stop"}},
      {R"({"tg":true})", "listen tcp 127.0.0.1:1443: address already in use",
       R"({"discord":"off","tg":"error","tgError":"listen tcp 127.0.0.1:1443: address already in use"})",
       {"tg start"}},
      {nullptr, std::nullopt,
       R"({"discord":"off","tg":"error","tgError":"listen tcp 127.0.0.1:1443: address already in use"})", {}},
      {R"({})", std::nullopt,
       R"({"discord":"off","tg":"error","tgError":"listen tcp 127.0.0.1:1443: address already in use"})", {}},
      {R"({"tg":false})", std::nullopt, R"({"discord":"off","tg":"off"})", {"tg stop"}},
      {R"({"discord":true,"tg":null})", std::nullopt, R"({"discord":"on","tg":"off"})", {"discord start"}},
      {R"({"discord":false})", std::nullopt, R"({"discord":"off","tg":"off"})", {"discord stop"}},
  };
  int id = 0;
  for (const auto& st : steps) {
    // Matters only in steps that call Start; clearing it afterwards does not touch the error the
    // server has stored.
    knobs_.tg_start_error = st.tg_error;
    Value req{{"id", ++id}, {"method", "bypass"}};
    // Steps without params send no such key at all, which takes a different path from an empty
    // object but must change just as little.
    if (st.params != nullptr) req["params"] = *json::Parse(st.params);
    EXPECT_EQ(s.HandleLine(json::Dump(req)), Sprintf(R"({"id":%d,"result":%s})", id, st.result)) << id;
    EXPECT_EQ(journal_.Take(), st.calls) << id;
  }
  EXPECT_NE(Log().find("tgws: listen tcp 127.0.0.1:1443: address already in use"), std::string::npos);

  knobs_.discord_start_error = "zapret: winws2.exe missing";
  EXPECT_EQ(s.HandleLine(R"({"id":50,"method":"bypass","params":{"discord":true}})"),
            R"({"id":50,"result":{"discord":"error","discordError":"zapret: winws2.exe missing","tg":"off"}})");
  // The prefix appears twice because the log line adds one and the error text already begins with
  // one.
  EXPECT_NE(Log().find("zapret: zapret: winws2.exe missing"), std::string::npos);
  // Params that fail to decode are refused before any helper is started or stopped.
  EXPECT_EQ(s.HandleLine(R"({"id":51,"method":"bypass","params":{"tg":1}})"),
            R"({"id":51,"error":"params: tg: expected a boolean"})");
}

// The four cases are an update already known, one found by the check, none at all, and a failed
// download, after which nothing is installed.
TEST_F(ServerTest, InstallTaskChecksDownloadsAndInstallsOnlyWhenThereIsAnUpdate) {
  struct Case {
    bool available, check_finds;
    std::optional<std::string> download_error;
    std::vector<std::string> calls;
    const char* logged;
  } cases[] = {
      {true, false, std::nullopt, {"download", "install by user"}, nullptr},
      {false, true, std::nullopt, {"check", "download", "install by user"}, nullptr},
      {false, false, std::nullopt, {"check"}, nullptr},
      {true, false, "network down", {"download"}, "update download: network down"},
  };
  for (const auto& c : cases) {
    Make();
    // The knobs are set before the request, because the install task reads them from another
    // thread as soon as it starts.
    knobs_.update_available = c.available;
    knobs_.check_finds_update = c.check_finds;
    knobs_.download_error = c.download_error;
    server_->HandleLine(R"({"id":1,"method":"update.install"})");
    server_.reset();  // waits for the task
    EXPECT_EQ(journal_.Take(), c.calls);
    if (c.logged != nullptr) {
      EXPECT_NE(Log().find(c.logged), std::string::npos);
    }
  }
}

TEST_F(ServerTest, RestartRunsThreeHundredMillisecondsAfterTheAnswer) {
  Server& s = Make();
  std::atomic<int> restarts{0};
  s.Restart = [&] { restarts++; };
  EXPECT_EQ(s.HandleLine(R"({"id":1,"method":"service.restart"})"), R"({"id":1,"result":{"ok":true}})");
  // The task must already be asleep on the fake clock. Were the clock moved earlier, the sleep
  // would be counted from the later time and would not end after 300 ms in all.
  clock_.WaitForWaiters(1);
  clock_.Advance(std::chrono::milliseconds(299));
  EXPECT_EQ(restarts, 0);
  clock_.Advance(std::chrono::milliseconds(1));
  // Waits for the restart task, so the count is final, and does so while `restarts`, which the
  // task refers to, still exists.
  server_.reset();
  EXPECT_EQ(restarts, 1);
}

// Ports from 1025 to 65535 are accepted and surrounding white space is ignored, so " 2000 \n"
// gives 2000. A missing, empty, malformed or out-of-range file gives 1443.
TEST_F(ServerTest, InitReadsTheTelegramPortAndSecret) {
  struct Case {
    std::optional<std::string> port_file;
    int port;
  } ports[] = {
      {std::nullopt, 1443}, {"1024", 1443}, {"65536", 1443}, {" 2000 \n", 2000}, {"1025", 1025},
      {"65535", 65535},     {"12ab", 1443}, {"", 1443},      {"-5", 1443},      {"99999999999999999999", 1443},
  };
  for (const auto& c : ports) {
    // The first case needs the file to be absent, and no case may see the port of the one before.
    std::filesystem::remove(dir_.path() / "tg-port");
    if (c.port_file) {
      ASSERT_TRUE(fs::WriteFileAtomic(dir_.path() / "tg-port", *c.port_file));
    }
    Make();
    EXPECT_EQ(knobs_.tg_settings.port, c.port) << c.port_file.value_or("<none>");
  }

  // 32 hex digits make 16 bytes, so the last pair, FF, is byte 15. Upper case is valid and is not
  // rewritten.
  const std::string upper = "00112233445566778899AABBCCDDEEFF";
  ASSERT_TRUE(fs::WriteFileAtomic(dir_.path() / "tg-secret", upper));
  Make();
  EXPECT_EQ(knobs_.tg_settings.secret[15], 0xff);
  EXPECT_EQ(*fs::ReadFile(dir_.path() / "tg-secret", 100), upper);  // accepted unchanged

  // Too short with 28 digits, the right length but not hex, and empty: each is replaced by a new
  // secret of 32 lower-case digits.
  for (const char* bad : {"0011223344556677889900112233", "zz112233445566778899aabbccddeeff", ""}) {
    ASSERT_TRUE(fs::WriteFileAtomic(dir_.path() / "tg-secret", bad));
    Make();
    std::string stored = *fs::ReadFile(dir_.path() / "tg-secret", 100);
    EXPECT_EQ(stored.size(), 32u) << bad;
    EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos) << stored;
    EXPECT_NE(stored, bad);
#ifndef _WIN32
    struct stat st{};
    ::stat((dir_.path() / "tg-secret").c_str(), &st);
    // Only the owner may read or write the new secret, whatever mode the replaced file had.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  }

  // The callback given to the proxy stores the port in the file that Init reads at the next start.
  knobs_.tg_settings.on_port(1450);
  EXPECT_EQ(*fs::ReadFile(dir_.path() / "tg-port", 100), "1450");
  EXPECT_EQ(knobs_.zapret_dir, dir_.path() / "app" / "zapret");
}

// Init stops only the Discord runner; neither the proxy nor the tunnel is called. Idle is
// evaluated on each call, so changing the knob changes its answer, and "connecting" counts as busy
// just like "on".
TEST_F(ServerTest, InitStopsLeftoverBypassProcessesAndIdleFollowsTheTunnel) {
  Make();
  EXPECT_EQ(init_calls_, std::vector<std::string>{"discord stop"});
  EXPECT_TRUE(knobs_.idle());
  knobs_.tunnel_state = "error";
  EXPECT_TRUE(knobs_.idle());
  knobs_.tunnel_state = "on";
  EXPECT_FALSE(knobs_.idle());
  knobs_.tunnel_state = "connecting";
  EXPECT_FALSE(knobs_.idle());
}

TEST_F(ServerTest, CloseStopsEveryComponentAndTheListener) {
  Server& s = Make();
  s.Pipe = spine::TestPipeName();
  ASSERT_TRUE(s.Listen());
  s.StartUpdates(std::stop_token());
  // Proves that the pipe accepts connections before Close, so the later refusal means something.
  ASSERT_TRUE(ipc::DialPipe(s.Pipe, std::chrono::seconds(2)));
  s.Close();
  // Wine retires a closed pipe instance asynchronously; a loaded machine can
  // still see it for a moment.
  bool refused = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !refused && std::chrono::steady_clock::now() < until;) {
    refused = !ipc::DialPipe(s.Pipe, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(refused);
  auto calls = journal_.Take();
  // The update loop notes its call from its own task, so its place in the list, or whether it is
  // there yet, depends on timing. The remaining order is fixed by Close.
  std::erase(calls, "loop");
  EXPECT_EQ(calls, (std::vector<std::string>{"discord stop", "tg stop", "tunnel shutdown"}));
  s.Close();  // twice is harmless
}

// ---- the connection loop over the real transport ----

class ConnectionTest : public ServerTest {
 protected:
  // Each connection test starts with a server already listening on a test pipe, not on the
  // product's.
  void SetUp() override {
    ServerTest::SetUp();
    Server& s = Make();
    s.Pipe = spine::TestPipeName();
    ASSERT_TRUE(s.Listen());
  }
  // Returns null after recording the failure when the pipe cannot be reached in two seconds.
  std::unique_ptr<ipc::PipeConn> Dial() {
    auto c = ipc::DialPipe(server_->Pipe, std::chrono::seconds(2));
    EXPECT_TRUE(c) << c.error().Text();
    return c ? std::move(*c) : nullptr;
  }
  // The reader lives for one call, and whatever it buffered past the first line is lost with it.
  // Use this only where one line is sent and one answer is due.
  static std::string Exchange(ipc::PipeConn& c, std::string_view line) {
    EXPECT_TRUE(c.Write(line));
    ipc::LineReader r(c, 4096, 1 << 20);
    auto got = r.Next();
    if (!got || !*got) return "<closed>";
    return std::string(**got);
  }
};

// Every third line is no request, so good and bad answers are mixed within the server's write
// batches. A bad line is answered with id 0, so only its position shows which line it belongs to.
TEST_F(ConnectionTest, ServesPipelinedLinesInOrderAndDropsCarriageReturns) {
  auto c = Dial();
  std::string batch;
  const int n = 3000;
  for (int i = 1; i <= n; ++i) {
    batch += i % 3 == 0 ? "not json\r\n" : Sprintf("{\"id\":%d,\"method\":\"hello\"}\r\n", i);
  }
  // Writing happens in a thread of its own: if the test sent everything before reading, the server
  // could stall on unread answers and stop reading, and both sides would wait for each other.
  std::thread writer([&] { EXPECT_TRUE(c->Write(batch)); });
  ipc::LineReader r(*c, 4096, 1 << 20);
  for (int i = 1; i <= n; ++i) {
    auto line = r.Next();
    ASSERT_TRUE(line && *line);
    std::string want = i % 3 == 0 ? R"({"id":0,"error":"bad request"})"
                                  : Sprintf(R"({"id":%d,"result":{"version":1,"serviceVersion":"1.0.1"}})", i);
    ASSERT_EQ(**line, want);
  }
  writer.join();
}

TEST_F(ConnectionTest, AcceptsASixteenMebibyteLineAndClosesOnALongerOne) {
  // `total` is the length without the line feed, as the server counts it. The 2 taken off is for
  // the closing quote and brace, and the x's fill the rest.
  auto make = [](size_t total) {
    std::string head = R"({"id":5,"method":"hello","params":")";
    std::string line = head + std::string(total - head.size() - 2, 'x') + "\"}";
    EXPECT_EQ(line.size(), total);
    return line + "\n";
  };
  auto ok = Dial();
  auto big = Dial();
  auto other = Dial();
  EXPECT_EQ(Exchange(*ok, make(kMaxRequestLine)), R"({"id":5,"result":{"version":1,"serviceVersion":"1.0.1"}})");
  // One byte more: that connection is closed without an answer ...
  std::string too_long = make(kMaxRequestLine + 1);
  // The server gives up on this line, so the write may fail or block, and its result is ignored.
  // Interrupt below releases a blocked writer so that join returns.
  std::thread writer([&] { (void)big->Write(too_long); });
  ipc::LineReader r(*big, 4096, 1 << 20);
  auto got = r.Next();
  // Either a read error or the end of the stream counts as closed.
  EXPECT_TRUE(!got || !*got);
  big->Interrupt();
  writer.join();
  // ... and the others are still served.
  EXPECT_EQ(Exchange(*other, "{\"id\":6,\"method\":\"hello\"}\n"),
            R"({"id":6,"result":{"version":1,"serviceVersion":"1.0.1"}})");
}

TEST_F(ConnectionTest, ASlowMethodOnOneConnectionDoesNotHoldUpAnother) {
  auto slow = Dial();
  auto other = Dial();
  // Set before the request is sent, or Connect could run through without stopping.
  knobs_.hold_connect = true;
  ASSERT_TRUE(slow->Write("{\"id\":1,\"method\":\"connect\",\"params\":{\"server\":\"NL\"}}\n"));
  while (!knobs_.connect_waiting) std::this_thread::yield();
  EXPECT_EQ(Exchange(*other, "{\"id\":2,\"method\":\"hello\"}\n"),
            R"({"id":2,"result":{"version":1,"serviceVersion":"1.0.1"}})");
  // Connect must be let go before teardown, because the server's destructor waits for this
  // connection's task.
  knobs_.hold_connect = false;
  ipc::LineReader r(*slow, 4096, 1 << 20);
  auto line = r.Next();
  ASSERT_TRUE(line && *line);
  EXPECT_TRUE((**line).starts_with(R"({"id":1,"result":{"state":"on")")) << **line;
}

// 20000 requests of 27 bytes each are 540,000 bytes, and every answer is longer than its request.
// As nobody reads the answers, that connection's task gets stuck in its write, while the other
// client must still be served.
TEST_F(ConnectionTest, AClientThatNeverReadsBlocksOnlyItself) {
  auto silent = Dial();
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "{\"id\":1,\"method\":\"status\"}\n";
  std::thread writer([&] { (void)silent->Write(flood); });  // stalls once both buffers are full
  auto other = Dial();
  // Repeated so that some of the exchanges fall in the time when the flooded connection has
  // stalled.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(Exchange(*other, "{\"id\":2,\"method\":\"hello\"}\n"),
              R"({"id":2,"result":{"version":1,"serviceVersion":"1.0.1"}})");
  }
  // Wakes the writer if it is still blocked; without this, join might not return.
  silent->Interrupt();
  writer.join();
}

}  // namespace
}  // namespace orlix::server

/*
 * Drives an App from tests and checks what it did to its surroundings. One desktop per process is
 * created before the tests and closed after them; links the App opens land in a record file that
 * is polled here. A World joins two API hosts to one fake backend, builds Apps that resolve names
 * from a fixed table, and logs the answers their page would get. The service double runs one
 * accepting thread plus one thread per connection, which share a mutex-guarded state with the
 * test, so a test can hold a call, look at it and let it go.
 */
#include "app/app/app_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/system/system.h"
#include "service/ipc/line_reader.h"
#include "service/ipc/pipe.h"
#include "service/ipc/records.h"
#include "testing/spine/spine.h"

namespace orlix::app::testing {

void RecordingWindow::record(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

// The request is noted before an answer is looked for, so a dialog nobody queued an answer for
// still shows up in Dialogs(). Answers leave the queue in the order they were queued.
Result<std::string> RecordingWindow::dialog(const shell::FileDialog& d) {
  std::lock_guard lock(mu_);
  dialogs_.push_back(d);
  if (answers_.empty()) return std::string();
  auto a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

void RecordingWindow::QueueDialogAnswer(Result<std::string> answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

std::vector<std::string> RecordingWindow::Calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<shell::FileDialog> RecordingWindow::Dialogs() {
  std::lock_guard lock(mu_);
  return dialogs_;
}

std::string RecordingWindow::Clipboard() {
  std::lock_guard lock(mu_);
  return clipboard_;
}

std::filesystem::path Desktop::dataDir() const { return system::appDataDir(); }
std::filesystem::path Desktop::desktopDir() const { return system::desktopDir(); }

namespace {

// The desktop is made before the first test, on the main thread, while no
// other thread runs: the environment reaches every thread and program
// started after.
class DesktopFirst : public ::testing::Environment {
 public:
  void SetUp() override { Desktop::Get(); }
  void TearDown() override { Desktop::Get().Close(); }
};
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest takes
// ownership of the environment object and deletes it.
[[maybe_unused]] auto* const kDesktopFirst = ::testing::AddGlobalTestEnvironment(new DesktopFirst);

}  // namespace

// The object is never deleted, so no destructor runs at exit; Close() does the cleanup from
// TearDown.
Desktop& Desktop::Get() {
  static Desktop* desktop = new Desktop();
  return *desktop;
}

std::filesystem::path Desktop::recordFile() const { return root_ / "opened.txt"; }

// Reads the record afresh on each call. A file that does not exist yet gives an empty list.
std::vector<std::string> Desktop::Opened() {
  std::ifstream in(recordFile(), std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    // getline drops only the "\n", so a record ending in "\r\n" would otherwise keep its "\r" and
    // match no target.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

void Desktop::ClearOpened() {
  std::error_code ec;
  std::filesystem::remove(recordFile(), ec);
}

// Compares whole lines and rereads the file each round, since another program writes it.
bool Desktop::WaitOpened(const std::string& target) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& t : Opened()) {
      if (t == target) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The same address is set in SetOurProxy; change both together.
bool Desktop::ProxyIsOurs() { return system::systemProxyIsOurs("127.0.0.1:10809"); }

void Desktop::SetForeignProxy(const std::string& address) {
  auto r = system::setSystemProxy(true, address);
  // ASSERT leaves only this function, so the calling test goes on after a failure unless it checks
  // for one.
  ASSERT_TRUE(r) << r.error().Text();
}

void Desktop::SetOurProxy() { SetForeignProxy("127.0.0.1:10809"); }

void Desktop::ClearProxy() {
  auto r = system::setSystemProxy(false, "");
  ASSERT_TRUE(r) << r.error().Text();
}

// Errors go to `ec`, so a data or log folder that does not exist just gives an empty loop.
void Desktop::ResetAppData() {
  std::error_code ec;
  // The log folder is made once per process: it stays, its files go.
  const auto logs = system::appLogPath().parent_path();
  for (const auto& e : std::filesystem::directory_iterator(dataDir(), ec)) {
    if (e.path() != logs) std::filesystem::remove_all(e.path(), ec);
  }
  for (const auto& e : std::filesystem::directory_iterator(logs, ec)) std::filesystem::remove_all(e.path(), ec);
  (void)system::saveSession(std::nullopt);
}

std::string NoServicePipe() { return spine::TestPipeName() + "-none"; }

json::Value ConnectOptions(const std::string& mode) {
  return {{"mode", mode},         {"killSwitch", false}, {"ruDirect", false}, {"adBlock", false},
          {"splitMode", "off"},   {"splitApps", json::Value::array()}};
}

// `done` is tried before the first sleep. If it turns true on its third try, the wait is two
// sleeps, about 20 ms; time spent inside `done` comes on top of the 10 s.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Both hosts hand requests to the same backend, so its state is the same whichever host the App
// reaches. The handlers keep `this`, so the World must outlive their use.
World::World() {
  hosts.ServeA([this](const api::Received& r) { return backend.Handle(r); });
  hosts.ServeB([this](const api::Received& r) { return backend.Handle(r); });
}

Options World::AppOptions(const std::string& pipe, Endpoints endpoints) {
  Options o;
  o.pipe = pipe;
  o.endpoints = std::move(endpoints);
  o.api.settings.apiHosts = {api::kHostA, api::kHostB};
  o.api.settings.resolvers = {"https://127.0.0.1:" + std::to_string(hosts.doh->Port()) + "/dns-query?type=A&name="};
  o.api.settings.botUrl = "https://t.me/test_bot";
  // Lookups here come from this table. The "ads" names cover an unspecified IPv4 address, an
  // unspecified IPv6 one, no address, and a real-looking address mixed with 0.0.0.0.
  o.api.systemResolver = std::make_shared<net::FixedResolver>(std::map<std::string, std::vector<std::string>>{
      {api::kHostA, {hosts.addrA}},
      {api::kHostB, {hosts.addrB}},
      {"localhost", {"127.0.0.1"}},
      {"ads.zero.test", {"0.0.0.0"}},
      {"ads.zero6.test", {"::"}},
      {"ads.empty.test", {}},
      {"ads.open.test", {"192.0.2.10", "0.0.0.0"}},
  });
  o.api.extraRootCaPem = hosts.ca.CertPem();
  o.api.timeout = std::chrono::seconds(10);
  return o;
}

std::unique_ptr<App> World::MakeApp(const std::string& pipe, bool start, Endpoints endpoints) {
  auto app = NewApp("1.0.1", AppOptions(pipe, std::move(endpoints)));
  if (start) app->startup(window);
  return app;
}

// The call runs before `mu` is taken, so one that blocks does not stop other threads from calling.
// A rejection is logged too, then fails the test without ending it and yields a null value.
json::Value World::Ok(App& app, std::string_view method, json::Value args) {
  auto r = app.Call(method, args);
  std::lock_guard lock(mu);
  pageSaw += r ? json::Dump(*r) : r.error();
  pageSaw += "\n";
  EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error());
  return r ? *r : json::Value();
}

std::string World::Rejected(App& app, std::string_view method, json::Value args) {
  auto r = app.Call(method, args);
  std::lock_guard lock(mu);
  pageSaw += r ? json::Dump(*r) : r.error();
  pageSaw += "\n";
  EXPECT_FALSE(r.has_value()) << method << " answered " << (r ? json::Dump(*r) : "");
  return r ? "" : r.error();
}

std::string World::PageSaw() {
  std::lock_guard lock(mu);
  return pageSaw;
}

}  // namespace orlix::app::testing

namespace orlix::app::testing {

// Shared by the test and the service threads; `mu` guards the tables, the lists and `ending`.
struct StandInService::State {
  std::mutex mu;
  std::condition_variable changed;
  std::map<std::string, json::Value> answers;
  std::set<std::string> held;
  // Counts calls between arrival and answer, whether or not their method is held.
  std::map<std::string, int> waiting;
  std::vector<std::string> calls;
  std::map<std::string, json::Value> params;
  bool ending = false;
  std::unique_ptr<ipc::PipeListener> listener;
  std::vector<std::shared_ptr<ipc::PipeConn>> conns;
  std::thread accepter;
  std::vector<std::thread> threads;  // one per connection

  // Answers one connection's requests strictly in turn: a held call also delays later ones on that
  // connection, while other connections go on. A failed read, the end of input or an undecodable
  // request ends it without a reply.
  void Serve(ipc::PipeConn& conn) {
    ipc::LineReader reader(conn, 4096, 1 << 20);
    for (;;) {
      auto line = reader.Next();
      if (!line || !*line) return;
      ipc::Request req;
      if (!json::DecodeText(**line, req)) return;
      ipc::Response resp{req.id, {}, ""};
      {
        std::unique_lock lock(mu);
        calls.push_back(req.method);
        params[req.method] = req.params;
        ++waiting[req.method];
        changed.notify_all();
        // The wait gives up `mu`, so Release and other connections can proceed. The call is
        // already recorded by now, so a held one appears in Calls().
        changed.wait(lock, [&] { return ending || !held.count(req.method); });
        --waiting[req.method];
        if (ending) return;
        // Looked up after the wait, so an Answer set while the call was held is the one it gets.
        auto it = answers.find(req.method);
        if (it != answers.end()) resp.result = it->second;
        else resp.error = "unknown method " + req.method;
      }
      std::string out = json::Dump(ToJson(resp)) + "\n";
      if (!conn.Write(out)) return;
    }
  }
};

StandInService::StandInService() : pipe_(spine::TestPipeName()), state_(std::make_shared<State>()) {
  auto ln = ipc::ListenPipe(pipe_, {});
  EXPECT_TRUE(ln) << (ln ? "" : ln.error().Text());
  if (!ln) return;
  state_->listener = std::move(*ln);
  state_->accepter = std::thread([s = state_] {
    for (;;) {
      auto c = s->listener->Accept();
      if (!c) return;
      std::shared_ptr<ipc::PipeConn> conn(std::move(*c));
      std::lock_guard lock(s->mu);
      // Checked under the lock: a connection is either listed before the destructor interrupts the
      // list, or dropped here.
      if (s->ending) return;
      s->conns.push_back(conn);
      s->threads.emplace_back([s, conn] { s->Serve(*conn); });
    }
  });
}

// The accepter is joined first, after which no connection thread can be added. Those are then
// joined without `mu`, because Serve needs it to finish.
StandInService::~StandInService() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mu);
    state_->ending = true;
    state_->changed.notify_all();
    if (state_->listener) state_->listener->Close();
    for (auto& c : state_->conns) c->Interrupt();
  }
  if (state_->accepter.joinable()) state_->accepter.join();
  {
    std::lock_guard lock(state_->mu);
    threads.swap(state_->threads);
  }
  for (auto& t : threads) t.join();
  spine::RemovePipeLeftovers(pipe_);
}

void StandInService::Answer(const std::string& method, json::Value result) {
  std::lock_guard lock(state_->mu);
  state_->answers[method] = std::move(result);
}

void StandInService::Hold(const std::string& method) {
  std::lock_guard lock(state_->mu);
  state_->held.insert(method);
}

void StandInService::Release(const std::string& method) {
  std::lock_guard lock(state_->mu);
  state_->held.erase(method);
  // Calls of different methods wait on one condition variable, so wake them all; each checks its
  // own method again.
  state_->changed.notify_all();
}

bool StandInService::Holding(const std::string& method) {
  std::lock_guard lock(state_->mu);
  // Both tests are needed. After Release the count may still be 1 until the woken thread gets the
  // lock, but the method is no longer held, so this is false at once.
  return state_->held.count(method) && state_->waiting[method] > 0;
}

std::vector<std::string> StandInService::Calls() {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

json::Value StandInService::LastParams(const std::string& method) {
  std::lock_guard lock(state_->mu);
  auto it = state_->params.find(method);
  return it == state_->params.end() ? json::Value() : it->second;
}

}  // namespace orlix::app::testing

/*
 * Turns request lines from a pipe into calls on the tunnel, the probe, the bypass helpers, the
 * updater and the log collector, and their results into response lines. Listen starts a task that
 * accepts connections; each connection has a task of its own that reads lines and passes them
 * through HandleLine to dispatch. Init must come before Listen and StartUpdates, because it
 * creates the components these use. All background work goes through spawn, whose count the
 * destructor waits on.
 */
#include "service/server/server.h"

#include <thread>

#include "common/detached.h"
#include "common/format.h"
#include "common/log.h"
#include "service/ipc/line_reader.h"
#include "service/server/tg_files.h"

namespace orlix::server {

namespace {

constexpr auto kRestartDelay = std::chrono::milliseconds(300);

// Params of a method that needs them; the decoder's text on failure.
template <class P>
Result<P> DecodeParams(const json::Value& params) {
  P p;
  if (params.is_null()) return Fail("params: missing");
  if (auto r = json::DecodeValue(params, p); !r) return Fail(Errorf("params: %w", r.error()));
  return p;
}

}  // namespace

Server::Server(std::string version, std::filesystem::path data_dir, std::filesystem::path app_dir,
               std::unique_ptr<TunnelManager> tun, std::unique_ptr<LatencyProbe> probe, ComponentFactories factories,
               Clock& clock)
    : Version(std::move(version)),
      DataDir(std::move(data_dir)),
      AppDir(std::move(app_dir)),
      clock_(clock),
      tun_(std::move(tun)),
      probe_(std::move(probe)),
      factories_(std::move(factories)) {}

// The order matters: closing the listener makes Accept return, and interrupting the connections
// wakes tasks blocked on a read or write. The pointers in the set stay valid during the loop,
// because a task erases its connection under the same mutex before letting go of it.
Server::~Server() {
  {
    std::lock_guard lock(listener_mu_);
    if (listener_) listener_->Close();
  }
  std::unique_lock lock(tasks_->mu);
  tasks_->ending = true;
  for (ipc::PipeConn* c : tasks_->conns) c->Interrupt();
  // Looks again now and then: under Wine, with many processes busy, an
  // untimed wait here was seen to sleep through the last task's signal.
  while (!tasks_->done.wait_for(lock, std::chrono::milliseconds(100), [&] { return tasks_->running == 0; })) {
  }
}

Result<void> Server::Init() {
  zapret_ = factories_.discord(AppDir / "zapret");
  // Also ends bypass processes that an earlier service process left behind.
  zapret_->Stop();

  auto secret = LoadTelegramSecret(DataDir);
  if (!secret) return Fail(secret.error());
  TelegramSettings tg;
  tg.secret = *secret;
  tg.port = ReadTelegramPort(DataDir);
  tg.on_port = [dir = DataDir](int port) { WriteTelegramPort(dir, port); };
  tg_ = factories_.telegram(std::move(tg));

  UpdaterSettings us;
  us.current_version = Version;
  us.data_dir = DataDir;
  // The updater calls this while the tunnel must still exist. Members are destroyed in reverse
  // order, so upd_ and logs_, declared after tun_, go before it.
  us.idle = [this] {
    std::string state = tun_->Status().state;
    return state == "off" || state == "error";
  };
  upd_ = factories_.updater(std::move(us));
  logs_ = factories_.log_collector(DataDir, *tun_);
  return {};
}

void Server::StartUpdates(std::stop_token stop) {
  spawn([this, stop] { upd_->Loop(stop); });
}

Result<void> Server::Listen() {
  auto ln = ipc::ListenPipe(Pipe.empty() ? ipc::kPipeName : Pipe, PipeAccess);
  if (!ln) return Fail(ln.error());
  {
    std::lock_guard lock(listener_mu_);
    listener_ = std::move(*ln);
  }
  spawn([this] { acceptLoop(); });
  return {};
}

void Server::Close() {
  {
    std::lock_guard lock(listener_mu_);
    if (listener_) listener_->Close();
  }
  if (zapret_) zapret_->Stop();
  if (tg_) {
    std::lock_guard lock(tg_mu_);
    tg_->Stop();
  }
  tun_->Shutdown();
}

// The count rises before the thread starts, so the destructor cannot miss a task that has yet to
// run. The thread holds its own share of tasks_, not the server's.
void Server::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(tasks_->mu);
    ++tasks_->running;
  }
  RunDetached([tasks = tasks_, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(tasks->mu);
    if (--tasks->running == 0) tasks->done.notify_all();
  });
}

void Server::acceptLoop() {
  ipc::PipeListener* ln;
  {
    std::lock_guard lock(listener_mu_);
    // Accept blocks, so it runs without the lock; otherwise Close could not get in to end it. The
    // pointer stays good because Close leaves the listener allocated and the destructor waits for
    // this task.
    ln = listener_.get();
  }
  for (;;) {
    auto conn = ln->Accept();
    if (!conn) return;  // the listener was closed
    std::shared_ptr<ipc::PipeConn> c(std::move(*conn));
    {
      std::lock_guard lock(tasks_->mu);
      // Checked under the mutex the destructor holds while interrupting: a connection is either in
      // the set by then or dropped here.
      if (tasks_->ending) return;
      tasks_->conns.insert(c.get());
    }
    spawn([this, c] {
      serve(*c);
      std::lock_guard lock(tasks_->mu);
      tasks_->conns.erase(c.get());
    });
  }
}

void Server::serve(ipc::PipeConn& conn) {
  ipc::LineReader reader(conn, kInitialLineBuffer, kMaxRequestLine);
  // Answers to requests that arrived together leave together, a bounded
  // amount at a time; each is still one line, in request order.
  constexpr size_t kWriteBatch = 64 * 1024;
  std::string out;
  bool all_bad = true;
  for (;;) {
    auto line = reader.Next();
    if (!line || !*line) return;  // read error, end of stream or an overlong line
    std::string_view text = **line;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    bool bad = false;
    out += HandleLine(text, &bad);
    out.push_back('\n');
    all_bad = all_bad && bad;
    // Answers are held back only while another complete line is waiting; with none, the client may
    // itself be waiting for this answer. The size is tested after appending, so a batch can exceed
    // the limit by part of one answer.
    if (out.size() < kWriteBatch && reader.HasBufferedLine()) continue;
    // A lost "bad request" answer is ignored; a lost answer to a request ends the connection.
    if (auto w = conn.Write(out); !w && !all_bad) return;
    out.clear();
    all_bad = true;
  }
}

// Only a line that fails to decode is `bad`; it is answered with id 0, as in {"id":0,"error":"bad
// request"}. An unknown method or wrong params is a proper request, and its error carries the
// request's own id.
std::string Server::HandleLine(std::string_view line, bool* bad) {
  ipc::Request req;
  auto parsed = json::DecodeText(line, req);
  if (bad != nullptr) *bad = !parsed;
  if (!parsed) return json::Dump(ToJson(ipc::Response{0, {}, "bad request"}));
  ipc::Response resp{req.id, {}, ""};
  auto r = dispatch(req);
  if (r) resp.result = std::move(*r);
  else resp.error = r.error().Text();
  return json::Dump(ToJson(resp));
}

Result<json::Value> Server::dispatch(const ipc::Request& req) {
  const std::string& m = req.method;
  if (m == "ping") {
    auto p = DecodeParams<ipc::PingParams>(req.params);
    if (!p) return Fail(p.error());
    return json::Encode(probe_->Many(p->servers, tun_->PhysicalInterface()));
  }
  if (m == "hello") return ToJson(ipc::Hello{ipc::kProtocolVersion, Version});
  if (m == "bypass") return bypass(req.params);
  if (m == "status") return ToJson(tun_->Status());
  if (m == "connect") {
    auto p = DecodeParams<ipc::ConnectParams>(req.params);
    if (!p) return Fail(p.error());
    log::Printf("connect %q mode=%s ks=%v ru=%v ads=%v split=%s(%d)", p->server, p->mode, p->kill_switch,
                p->ru_direct, p->ad_block, p->split.mode, p->split.apps.size());
    return ToJson(tun_->Connect(*p));
  }
  if (m == "disconnect") {
    log::Line("disconnect");
    return ToJson(tun_->Disconnect());
  }
  if (m == "update.auto") {
    auto p = DecodeParams<ipc::UpdateAuto>(req.params);
    if (!p) return Fail(p.error());
    upd_->SetAuto(p->on);
    return ToJson(upd_->State());
  }
  if (m == "logs.collect") {
    auto path = logs_->Collect();
    if (!path) return Fail(path.error());
    return json::Value{{"path", *path}};
  }
  if (m == "update.check") return ToJson(upd_->Check());
  if (m == "update.state") return ToJson(upd_->State());
  if (m == "update.install") {
    // Download and install run in their own task, so the answer shows the state at this moment and
    // may not reflect the install yet.
    spawn([this] { installTask(); });
    return ToJson(upd_->State());
  }
  if (m == "service.restart") {
    // The delay gives the connection's task time to send the answer before the process restarts.
    // Without a Restart function the answer is the same and nothing happens.
    if (Restart) {
      spawn([this] {
        clock_.Sleep(kRestartDelay);
        Restart();
      });
    }
    return json::Value{{"ok", true}};
  }
  return Fail(Sprintf("unknown method %q", m));
}

Result<json::Value> Server::bypass(const json::Value& params) {
  ipc::BypassParams p;
  if (!params.is_null()) {
    auto decoded = DecodeParams<ipc::BypassParams>(params);
    if (!decoded) return Fail(decoded.error());
    p = *decoded;
  }
  if (p.discord) {
    if (*p.discord) {
      // A failed start does not fail the request; the error reaches the client through State
      // below.
      if (auto r = zapret_->Start(); !r) log::Printf("zapret: %v", r.error());
    } else {
      zapret_->Stop();
    }
  }
  ipc::BypassStatus st;
  auto discord = zapret_->State();
  st.discord = discord.state;
  st.discord_error = discord.error;
  // Held from the start or stop to the end of the report, so another connection cannot change the
  // proxy in between.
  std::lock_guard lock(tg_mu_);
  if (p.tg) {
    if (*p.tg) {
      if (auto r = tg_->Start(); !r) {
        tg_error_ = r.error().Text();
        log::Printf("tgws: %v", r.error());
      } else {
        tg_error_.clear();
      }
    } else {
      tg_->Stop();
      tg_error_.clear();
    }
  }
  if (tg_->Running()) {
    st.tg = "on";
    st.tg_link = tg_->Link();
  } else if (!tg_error_.empty()) {
    st.tg = "error";
    st.tg_error = tg_error_;
  } else {
    st.tg = "off";
  }
  return ToJson(st);
}

void Server::installTask() {
  // Check is called only when no update is known yet; if it finds none either, the task ends.
  if (!upd_->State().available && !upd_->Check().available) return;
  if (auto r = upd_->Download(); !r) {
    log::Printf("update download: %v", r.error());
    return;
  }
  if (auto r = upd_->Install(false); !r) log::Printf("update install: %v", r.error());
}

}  // namespace orlix::server

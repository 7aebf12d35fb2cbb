/*
 * Matches commands sent to the browser with the answers that come back, and hands its events to a
 * handler. A call registers a slot under a fresh id, writes its message and sleeps until the
 * reader thread fills that slot. The reader cuts the byte stream into messages and queues events,
 * which a second thread delivers one by one. The slots, the queue and the closed flag share one
 * mutex and one condition variable, so every waiter tests its own condition. When the pipe ends,
 * the reader fails all open calls and lets the dispatcher finish the queue.
 */
#include "app/shell/devtools.h"

#include "common/format.h"

namespace orlix::shell {

namespace {

// A message larger than this is not one the browser sends in earnest; the
// pipe is then treated as broken rather than grown without bound.
constexpr size_t kMaxMessage = 512u << 20;

}  // namespace

Devtools::Devtools(std::unique_ptr<DebugPipe> pipe, std::function<void(const DevtoolsEvent&)> on_event)
    : pipe_(std::move(pipe)), on_event_(std::move(on_event)) {
  // The threads start last, when the other members are ready. A handler may therefore run before
  // the constructor has returned.
  reader_ = std::thread([this] { readLoop(); });
  dispatcher_ = std::thread([this] { eventLoop(); });
}

Devtools::~Devtools() {
  // The reader ends first, because it is what sets closed_ and so lets the dispatcher return.
  // Destroying the client from inside a handler would make the dispatcher join itself.
  reader_.join();
  dispatcher_.join();
}

Result<int64_t> Devtools::send(std::string_view method, json::Value params, std::string_view session,
                               bool answered) {
  int64_t id;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(Sprintf("devtools %s: the browser has ended", method));
    id = ++last_id_;
    // The slot exists before the message is written, so even an immediate answer finds it. Without
    // a slot, as for Post, the answer is dropped in handle.
    if (answered) pending_[id] = std::make_shared<Pending>();
  }
  json::Value msg = json::Value::object();
  msg["id"] = id;
  msg["method"] = method;
  msg["params"] = std::move(params);
  if (!session.empty()) msg["sessionId"] = session;
  std::string text = json::Dump(msg);
  text.push_back('\0');
  // A lock of its own keeps messages whole without holding mu_ during a write that may block, so
  // the reader can go on delivering answers. mu_ may be taken while holding this lock, never the
  // other way round.
  std::lock_guard lock(write_mu_);
  if (auto r = pipe_->Write(text); !r) {
    std::lock_guard l(mu_);
    pending_.erase(id);
    return Fail(Errorf("devtools %s: %w", method, r.error()));
  }
  return id;
}

Result<json::Value> Devtools::Call(std::string_view method, json::Value params, std::string_view session,
                                   std::chrono::milliseconds timeout) {
  auto id = send(method, std::move(params), session, true);
  if (!id) return Fail(id.error());
  std::unique_lock lock(mu_);
  // The shared pointer keeps the slot alive after it leaves the map. If the answer or the pipe's
  // end came first, the slot is already done and the wait returns at once.
  auto slot = pending_[*id];
  bool done = cv_.wait_for(lock, timeout, [&] { return slot->done; });
  // After a timeout this also makes a late answer find no slot, so it is ignored.
  pending_.erase(*id);
  if (!done) return Fail(Errorf("devtools %s: no answer within %v", method, timeout).WithKind(kDevtoolsTimeout));
  return std::move(slot->result);
}

void Devtools::Post(std::string_view method, json::Value params, std::string_view session) {
  (void)send(method, std::move(params), session, false);
}

bool Devtools::WaitClosedFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return closed_; });
}

bool Devtools::Closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

void Devtools::readLoop() {
  std::string buf;
  // Bytes before this offset are known to hold no NUL, so a long message arriving in pieces is not
  // searched again from its start. For "ab\0cd" handle gets "ab", "cd" stays in the buffer, and
  // the next search begins at offset 2.
  size_t scanned = 0;
  char chunk[64 * 1024];
  for (;;) {
    auto n = pipe_->Read(chunk, sizeof chunk);
    if (!n || *n == 0) break;
    buf.append(chunk, *n);
    size_t start = 0, end;
    while ((end = buf.find('\0', scanned)) != std::string::npos) {
      handle(std::string_view(buf).substr(start, end - start));
      start = end + 1;
      scanned = start;
    }
    buf.erase(0, start);
    scanned = buf.size();
    if (buf.size() > kMaxMessage) break;
  }
  std::lock_guard lock(mu_);
  // Set under the same lock that fails the open slots, so send cannot add a slot afterwards that
  // nobody would complete.
  closed_ = true;
  for (auto& [id, slot] : pending_) {
    slot->done = true;
    slot->result = Fail("devtools: the browser has ended");
  }
  cv_.notify_all();
}

void Devtools::handle(std::string_view text) {
  auto msg = json::Parse(text);
  if (!msg || !msg->is_object()) return;  // not a message of the protocol: nothing waits on it
  auto id = msg->find("id");
  if (id != msg->end()) {
    if (!id->is_number_integer()) return;
    std::lock_guard lock(mu_);
    auto it = pending_.find(id->get<int64_t>());
    if (it == pending_.end()) return;
    auto& slot = *it->second;
    slot.done = true;
    if (auto err = msg->find("error"); err != msg->end()) {
      std::string text = err->is_object() && err->contains("message") && (*err)["message"].is_string()
                             ? (*err)["message"].get<std::string>()
                             : json::Dump(*err);
      slot.result = Fail(Sprintf("devtools: %s", text));
    } else if (auto res = msg->find("result"); res != msg->end()) {
      slot.result = std::move(*res);
    } else {
      // An answer with neither error nor result still counts as success, with an empty object.
      slot.result = json::Value::object();
    }
    cv_.notify_all();
    return;
  }
  auto method = msg->find("method");
  if (method == msg->end() || !method->is_string()) return;
  DevtoolsEvent ev{method->get<std::string>(), json::Value::object(), {}};
  if (auto p = msg->find("params"); p != msg->end()) ev.params = std::move(*p);
  if (auto s = msg->find("sessionId"); s != msg->end() && s->is_string()) ev.session = s->get<std::string>();
  std::lock_guard lock(mu_);
  events_.push_back(std::move(ev));
  cv_.notify_all();
}

void Devtools::eventLoop() {
  for (;;) {
    DevtoolsEvent ev;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !events_.empty() || closed_; });
      // The queue is tested before closed_, so events received before the end are still delivered.
      if (events_.empty()) return;
      ev = std::move(events_.front());
      events_.pop_front();
    }
    // Called without the lock, so the handler may use Call; later events wait in the queue
    // meanwhile.
    on_event_(ev);
  }
}

}  // namespace orlix::shell

/*
 * Answers backend calls from in-memory maps, so tests can script accounts, tokens, bot logins and
 * broken replies. Handle is the entry point: it records the request, lets Route build the answer,
 * and then either returns it or parks it at a Gate. The setters and Route share that state under
 * mu_. Route, IssueToken and AccountOfToken take no lock themselves and rely on Handle holding
 * mu_, because std::mutex can't be locked twice by one thread.
 */
#include "testing/backend/fake_backend.h"

#include <random>

namespace orlix::testing {
namespace {

using Json = FakeBackend::Json;

Reply JsonReply(const Json& v, int status = 200) { return Reply{.status = status, .body = v.dump()}; }

// Splits the query at '&' and returns the text after "key=" of the first match, without
// percent-decoding. For "action=create&session=bot-1" and key "session", the first pair ends at
// 13, the search resumes at 14 and "bot-1" comes back. A missing key and an empty value both give
// "".
std::string QueryValue(const std::string& query, const std::string& key) {
  size_t at = 0;
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    std::string pair = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return "";
}

}  // namespace

// Works on either side of the request's arrival. If Handle has stored a reply, it goes out now; if
// not, open_ alone makes Handle return the next reply directly. The answer is sent after mu_ is
// released, so the sink runs without the gate's lock.
void Gate::Open() {
  std::optional<Reply> reply;
  {
    std::lock_guard lock(mu_);
    open_ = true;
    reply = reply_;
  }
  if (reply) deferred_->Answer(std::move(*reply));
}

bool Gate::Holding() const { return deferred_->Holding(); }

void FakeBackend::AddAccount(Account a) {
  std::lock_guard lock(mu_);
  // std::move is only a cast here, so siteName is still intact when it is read as the key. An
  // account with the same name is replaced.
  accounts_[a.siteName] = std::move(a);
}

void FakeBackend::ConfirmBot(const std::string& sessionId, const std::string& siteName) {
  std::lock_guard lock(mu_);
  bots_[sessionId] = siteName;
}

std::shared_ptr<Gate> FakeBackend::Hold(const std::string& path) {
  auto gate = std::make_shared<Gate>();
  std::lock_guard lock(mu_);
  // Gates queue per path and each stops one request: two calls for the same path hold the next two
  // requests, in order.
  holds_[path].push_back(gate);
  return gate;
}

void FakeBackend::SetServers(Json servers) {
  std::lock_guard lock(mu_);
  servers_ = std::move(servers);
}

void FakeBackend::SetAppConfig(std::vector<std::string> apiHosts, std::string motd) {
  std::lock_guard lock(mu_);
  apiHosts_ = std::move(apiHosts);
  motd_ = std::move(motd);
}

void FakeBackend::SetUser(Json user) {
  std::lock_guard lock(mu_);
  user_ = std::move(user);
}

void FakeBackend::Kick(bool on, bool byStatus) {
  std::lock_guard lock(mu_);
  kicked_ = on;
  kickByStatus_ = byStatus;
}

void FakeBackend::RequireAuth(bool on) {
  std::lock_guard lock(mu_);
  requireAuth_ = on;
}

void FakeBackend::SetRaw(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mu_);
  raw_[path] = {status, std::move(body)};
}

void FakeBackend::SetPicture(const std::string& id, const std::string& version, std::string bytes, int status) {
  std::lock_guard lock(mu_);
  pictures_[id + "?v=" + version] = {status, std::move(bytes)};
}

std::string FakeBackend::TokenOf(const std::string& siteName) {
  std::lock_guard lock(mu_);
  // An unknown site name yields "", and operator[] leaves an empty entry behind for it.
  return lastToken_[siteName];
}

std::set<std::string> FakeBackend::Devices(const std::string& siteName) {
  std::lock_guard lock(mu_);
  return devices_[siteName];
}

std::vector<Received> FakeBackend::Requests(const std::string& path) {
  std::lock_guard lock(mu_);
  std::vector<Received> out;
  for (const auto& r : requests_) {
    // With no '?', find gives npos and substr keeps the whole target, so "/a" and "/a?x=1" both
    // match the path "/a".
    if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
  }
  return out;
}

std::vector<Received> FakeBackend::AllRequests() {
  std::lock_guard lock(mu_);
  return requests_;
}

// Makes "tok-" plus 32 random hex digits. Earlier tokens stay in tokens_ and keep working, so
// signing in again does not sign out another device; only lastToken_ moves on.
std::string FakeBackend::IssueToken(const Account& a) {
  std::random_device rd;
  char hex[33];
  for (int i = 0; i < 32; ++i) hex[i] = "0123456789abcdef"[rd() % 16];
  hex[32] = 0;
  std::string token = std::string("tok-") + hex;
  tokens_[token] = a.siteName;
  lastToken_[a.siteName] = token;
  return token;
}

Json FakeBackend::AccountAnswer(const Account& a, const std::string& token) {
  return Json{{"success", true},
              {"appToken", token},
              {"user", {{"siteName", a.siteName}, {"tgUsername", a.tgUsername}, {"telegramId", a.telegramId}}}};
}

// Returns a copy of the account, or nullopt when the header is absent or the token unknown. The
// final at() finds its entry because tokens are issued only for stored accounts, and accounts are
// not removed. The lower-case name relies on the server having lowered the header names.
std::optional<FakeBackend::Account> FakeBackend::AccountOfToken(const Received& r) {
  auto h = r.headers.find("x-app-token");
  if (h == r.headers.end()) return std::nullopt;
  auto t = tokens_.find(h->second);
  if (t == tokens_.end()) return std::nullopt;
  return accounts_.at(t->second);
}

Reply FakeBackend::Handle(const Received& r) {
  const std::string path = r.target.substr(0, r.target.find('?'));
  // An empty body becomes JSON null, and the false argument makes malformed text a discarded value
  // instead of an exception.
  Json body = Json::parse(r.body.empty() ? "null" : r.body, nullptr, false);
  std::shared_ptr<Gate> gate;
  Reply reply;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(r);
    // The answer is computed on arrival, even for a request about to be held. State changed while
    // it waits, such as a Kick, does not alter the stored reply.
    reply = Route(r, path, body);
    if (auto it = holds_.find(path); it != holds_.end() && !it->second.empty()) {
      gate = it->second.front();
      it->second.pop_front();
    }
  }
  if (!gate) return reply;
  // The gate's lock settles a race with Open: either open_ is already set and the reply returns at
  // once, or reply_ is stored before Open looks for it.
  std::lock_guard lock(gate->mu_);
  if (gate->open_) return reply;
  gate->reply_ = std::move(reply);
  return Reply{.deferred = gate->deferred_};
}

Reply FakeBackend::Route(const Received& r, const std::string& path, const Json& body) {
  const std::string query = r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1);
  if (path == "/api/auth/login") {
    std::string login = body.value("identifier", "");
    auto it = accounts_.find(login);
    if (it == accounts_.end()) {
      // The site name is tried first, then the Telegram name. The scan does not stop at a match,
      // so with a shared tgUsername the last account in site name order is taken.
      for (auto a = accounts_.begin(); a != accounts_.end(); ++a) {
        if (a->second.tgUsername == login) it = a;
      }
    }
    if (it == accounts_.end() || it->second.password != body.value("password", "")) {
      return JsonReply({{"success", false}, {"message", "Неверный логин или пароль"}});
    }
    return JsonReply(AccountAnswer(it->second, IssueToken(it->second)));
  }
  if (path == "/api/auth/register") {
    std::string site = body.value("siteName", "");
    if (accounts_.count(site)) return JsonReply({{"success", false}, {"message", "Имя уже занято"}});
    std::string tg = body.value("tgUsername", "");
    // A "-" stands for no Telegram name and is stored as "". Registration hands out no token; the
    // client has to log in afterwards.
    accounts_[site] = Account{site, tg == "-" ? "" : tg, body.value("password", ""), 0};
    return JsonReply({{"success", true}});
  }
  if (path == "/api/auth/telegram" && r.method == "GET") {
    std::string action = QueryValue(query, "action");
    if (action == "create") {
      std::string id = "bot-" + std::to_string(++nextBot_);
      // An empty site name marks the session as waiting. ConfirmBot fills it in, and until then
      // polls answer confirmed=false. Ids start at "bot-1".
      bots_[id] = "";
      return JsonReply({{"success", true}, {"sessionId", id}, {"botUrl", "https://t.me/test_bot?start=login_" + id}});
    }
    auto it = bots_.find(QueryValue(query, "session"));
    if (it == bots_.end()) return JsonReply({{"success", false}, {"message", "Сессия не найдена"}});
    if (it->second.empty()) return JsonReply({{"success", true}, {"confirmed", false}});
    // The session stays in bots_ once confirmed, so every further poll signs in again with a fresh
    // token. at() throws if ConfirmBot named an account that does not exist.
    const Account& a = accounts_.at(it->second);
    Json answer = AccountAnswer(a, IssueToken(a));
    answer["confirmed"] = true;
    return JsonReply(answer);
  }
  if (path == "/api/auth/telegram") {
    auto a = AccountOfToken(r);
    if (!a) return JsonReply({{"success", false}}, 401);
    std::string action = body.value("action", "");
    std::string hwid = body.value("hwid", "");
    // Devices form a set, so registering twice or removing an absent id changes nothing. Other
    // actions also answer success.
    if (action == "register_device") devices_[a->siteName].insert(hwid);
    if (action == "unregister_device") devices_[a->siteName].erase(hwid);
    return JsonReply({{"success", true}});
  }
  if (path == "/api/v1/client/handshake") {
    auto a = AccountOfToken(r);
    // A kick by status comes before the token check and hits every caller. A kick in the body
    // reaches only callers with a valid token, and only while requireAuth_ is off.
    if (kicked_ && kickByStatus_) return JsonReply({{"error", "kicked"}}, 401);
    if (!a || requireAuth_) return JsonReply({{"authenticated", false}, {"requiresAuth", true}});
    Json answer = {{"authenticated", true},
                   {"kicked", kicked_},
                   {"requiresAuth", true},
                   {"user", user_},
                   {"servers", servers_},
                   {"appConfig", {{"apiHosts", apiHosts_}, {"motd", motd_}}}};
    return JsonReply(answer);
  }
  if (path.rfind("/api/v1/client/cat-market/img/", 0) == 0) {
    // Rebuilds the key that SetPicture stores: id "cat1" with version "3" is kept as "cat1?v=3",
    // so the query must be exactly "v=3" to find it.
    std::string key = path.substr(std::string("/api/v1/client/cat-market/img/").size()) + "?" + query;
    auto it = pictures_.find(key);
    if (it == pictures_.end()) return Reply{.status = 404, .body = "not found", .contentType = "text/plain"};
    return Reply{.status = it->second.first, .body = it->second.second, .contentType = "image/webp"};
  }
  if (path == "/api/v1/client/casino" || path == "/api/v1/client/cat-skins" || path == "/api/v1/client/cat-market") {
    // The market is open without a token; the other two answer 403 before raw_ is consulted, so
    // SetRaw can't replace that refusal.
    const bool needsToken = path != "/api/v1/client/cat-market";
    if (needsToken && !AccountOfToken(r)) return JsonReply({{"error", "auth"}}, 403);
    auto it = raw_.find(path);
    if (it != raw_.end()) return Reply{.status = it->second.first, .body = it->second.second};
    // Without a raw answer the request is echoed back, which lets a test see what the client sent.
    return JsonReply({{"path", path}, {"method", r.method}, {"request", body}});
  }
  return Reply{.status = 404, .body = "{}"};
}

}  // namespace orlix::testing

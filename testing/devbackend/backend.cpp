/*
 * Answers the backend's HTTP requests and keeps the accounts, tokens and pending bot logins behind
 * them. Handle splits the target, parses the body, takes mu_ and calls one route, which finds its
 * account through accountOfToken or findAccount. Routes and helpers rely on that lock and do not
 * take it again; the exception is the bot page, which is sent off before it. Changes are made in
 * memory first and reach the state file when save is called. The constructor restores that file
 * through load, and Seed then adds the accounts it lacks.
 */
#include "testing/devbackend/backend.h"

#include "common/crypto/encoding.h"
#include "common/crypto/hash.h"
#include "common/crypto/random.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/net/url.h"
#include "common/strings.h"
#include "testing/devbackend/request.h"

namespace orlix::devbackend {

using json::Value;

Result<void> FromJson(const Value& v, AccountSeed& a) {
  auto r = json::ObjectReader(v)
               .Require("siteName", a.siteName)
               .Get("tgUsername", a.tgUsername)
               .Require("password", a.password)
               .Get("telegramId", a.telegramId)
               .Get("subscriptionDays", a.subscriptionDays)
               .Get("deviceLimit", a.deviceLimit)
               .Get("devices", a.devices)
               .Get("usedTrafficBytes", a.usedTrafficBytes)
               .Get("trafficLimitBytes", a.trafficLimitBytes)
               .Finish();
  if (!r) return r;
  // Stops a seed with an empty name, which would become an empty key in the account map, or with
  // an empty password.
  if (a.siteName.empty() || a.password.empty()) return Fail("an account needs a site name and a password");
  return {};
}

Value ToJson(const AccountSeed& a) {
  return json::ObjectWriter()
      .Set("siteName", a.siteName)
      .SetOmitEmpty("tgUsername", a.tgUsername)
      .Set("password", a.password)
      .SetOmitEmpty("telegramId", a.telegramId)
      .Set("subscriptionDays", a.subscriptionDays)
      .Set("deviceLimit", a.deviceLimit)
      .SetOmitEmpty("devices", a.devices)
      .SetOmitEmpty("usedTrafficBytes", a.usedTrafficBytes)
      .SetOmitEmpty("trafficLimitBytes", a.trafficLimitBytes)
      .Take();
}

// rng_ reads the seed from options_, not from the moved parameter. This works because options_ is
// declared before rng_ and so is initialised first.
Backend::Backend(Options options) : options_(std::move(options)), rng_(options_.seed) {
  std::lock_guard lock(mu_);
  load();
}

Result<void> Backend::Seed(const std::vector<AccountSeed>& seeds) {
  std::lock_guard lock(mu_);
  for (const auto& s : seeds) {
    // An account restored from the store keeps its password, devices and remaining time, whatever
    // the seed says. If a name occurs twice in the list, the first entry wins.
    if (accounts_.contains(s.siteName)) continue;
    Account a;
    a.siteName = s.siteName;
    a.tgUsername = s.tgUsername;
    a.salt = randomHex(16);
    a.passwordHash = passwordHash(a.salt, s.password);
    a.telegramId = s.telegramId;
    // Negative days put the end in the past: -1 gives an account that ran out 86400 seconds ago.
    a.expireAt = nowSeconds() + s.subscriptionDays * 86400;
    a.deviceLimit = s.deviceLimit;
    a.devices = s.devices;
    a.usedTrafficBytes = s.usedTrafficBytes;
    a.trafficLimitBytes = s.trafficLimitBytes;
    // std::move is only a cast, so the key is still read from an intact siteName before the
    // assignment empties a.
    accounts_[a.siteName] = std::move(a);
  }
  save();
  return {};
}

// Routes by exact path and method; a known path with the wrong method falls through to the 404 at
// the end.
Reply Backend::Handle(const Received& r) {
  const size_t q = r.target.find('?');
  // Without a "?" q is npos, and substr then returns the whole target as the path.
  const std::string path = r.target.substr(0, q);
  const std::string query = q == std::string::npos ? "" : r.target.substr(q + 1);
  // This must come before the lock, as a POST leads to ConfirmBot, which locks mu_. It must also
  // precede the JSON parsing, because the bot page posts a form.
  if (path == "/bot" && (r.method == "GET" || r.method == "POST")) return botPage(r, query);
  // An empty body counts as an empty object, so routes are handed an object in every case.
  Value body = Value::object();
  if (!r.body.empty()) {
    auto parsed = json::Parse(r.body);
    if (!parsed || !parsed->is_object()) return Answer({{"success", false}, {"message", "Некорректный запрос"}}, 400);
    body = std::move(*parsed);
  }
  // Held until the route returns, so requests are handled one at a time and account pointers stay
  // usable throughout.
  std::lock_guard lock(mu_);
  const bool get = r.method == "GET", post = r.method == "POST";
  if (post && path == "/api/auth/login") return login(body);
  if (post && path == "/api/auth/register") return registerAccount(body);
  if ((get || post) && path == "/api/auth/telegram") return telegram(r, query, body);
  if (post && path == "/api/v1/client/handshake") return handshake(r, body);
  if (get && path == "/api/v1/client/casino") return casinoState(r, query);
  if (post && path == "/api/v1/client/casino") return casinoSpin(r, body);
  if (get && path == "/api/v1/client/cat-market") return Answer(catalogue_.ToJson());
  if (post && path == "/api/v1/client/cat-skins") return catShop(r, body);
  if (get && path == "/api/v1/client/releases") return releases();
  if (get && path == "/repos/orlix-net/orlix-windows/releases") return releases();
  if (get && path == "/dns-query") return dnsQuery(query);
  if (get && (path == "/" || path == "/app")) return SitePage();
  // Pictures: every skin of this market is one the page carries.
  return Answer({{"success", false}, {"message", "not found"}}, 404);
}

Reply Backend::dnsQuery(const std::string& query) {
  // Trailing dots are dropped before the lookup, so "example.com." finds the entry "example.com".
  // The answer carries the shortened name.
  std::string name = QueryValue(query, "name");
  while (!name.empty() && name.back() == '.') name.pop_back();
  auto it = options_.dnsNames.find(name);
  if (it == options_.dnsNames.end()) return Answer({{"Status", 3}});
  return Answer({{"Status", 0}, {"Answer", Value::array({{{"name", name}, {"type", 1}, {"TTL", 60}, {"data", it->second}}})}});
}

Reply Backend::releases() {
  // Only the running version: a development run never offers an installer.
  const std::string tag = "v" + options_.releaseVersion;
  return Answer(Value::array({{{"tag_name", tag},
                               {"name", "ORLIX.net " + options_.releaseVersion},
                               {"body", "Сборка разработки"},
                               {"draft", false},
                               {"prerelease", false},
                               {"author", {{"login", "orlix-net"}}},
                               {"assets", Value::array()}}}));
}

// Goes from header to token to site name to account, and a miss at any step gives null. The
// pointer leads into accounts_, so use it only while mu_ is held.
Backend::Account* Backend::accountOfToken(const Received& r) {
  auto h = r.headers.find("x-app-token");
  if (h == r.headers.end()) return nullptr;
  auto t = tokens_.find(h->second);
  if (t == tokens_.end()) return nullptr;
  auto a = accounts_.find(t->second);
  return a == accounts_.end() ? nullptr : &a->second;
}

// Scans all accounts because the map's keys keep their case while logins ignore it: "@Demo" finds
// the site name "demo" or the Telegram name "DEMO". A lone "@" finds nothing.
Backend::Account* Backend::findAccount(std::string_view login) {
  std::string name = ToLower(login);
  if (name.starts_with("@")) name.erase(0, 1);
  if (name.empty()) return nullptr;
  for (auto& [site, a] : accounts_) {
    if (ToLower(site) == name || (!a.tgUsername.empty() && ToLower(a.tgUsername) == name)) return &a;
  }
  return nullptr;
}

// Does not save; the caller does. Earlier tokens remain, so an account can be signed in on several
// devices at once.
std::string Backend::issueToken(const Account& a) {
  std::string token = randomHex(24);
  tokens_[token] = a.siteName;
  return token;
}

Value Backend::accountAnswer(const Account& a, const std::string& token) {
  return {{"success", true},
          {"appToken", token},
          {"user",
           {{"siteName", a.siteName},
            {"tgUsername", a.tgUsername},
            {"telegramChatId", a.telegramId},
            {"telegramId", a.telegramId}}}};
}

int64_t Backend::nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(options_.clock->Now().time_since_epoch()).count();
}

// The end itself is already outside: when expireAt equals now, the subscription has run out.
bool Backend::active(const Account& a) { return a.expireAt > nowSeconds(); }

int64_t Backend::hoursLeft(const Account& a) {
  int64_t left = a.expireAt - nowSeconds();
  // Rounds down to whole hours: 7199 seconds left give 1, and anything under an hour gives 0.
  return left > 0 ? left / 3600 : 0;
}

// Negative hours charge the account. The end moves from where it stands, not from now, and the
// caller has to save.
void Backend::addHours(Account& a, int64_t hours) { a.expireAt += hours * 3600; }

// Not a plain query: a false result also records this moment as the last payment. Refused attempts
// leave the mark alone, so after a payment at 5000 ms one at 5999 is refused and one at 6000
// passes. Zero means no payment yet.
bool Backend::busyPaying(Account& a) {
  const int64_t now = UnixMillis(options_.clock->Now());
  if (a.lastPaidMs != 0 && now - a.lastPaidMs < 1000) return true;
  a.lastPaidMs = now;
  return false;
}

// Tokens, salts and bot-login ids come from the system's random source, never
// from the seeded generator of the games.
std::string Backend::randomHex(size_t bytes) {
  crypto::Bytes b(bytes);
  if (!crypto::RandomFill(b)) {
    std::random_device rd;  // the kernel's source as well, by another way
    for (auto& x : b) x = static_cast<uint8_t>(rd());
  }
  // Each byte becomes two characters, so the 24 bytes of a token give 48.
  return crypto::HexEncode(b);
}

std::string Backend::passwordHash(const std::string& salt, std::string_view password) {
  // The salt goes in as its hex text, ahead of the password. Changing this order or form would
  // make every stored hash fail to match.
  return crypto::HexEncode(crypto::Sha256(salt + std::string(password)));
}

std::optional<SysTime> Backend::SubscriptionEnd(const std::string& siteName) {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(siteName);
  if (it == accounts_.end()) return std::nullopt;
  return SysTime(std::chrono::seconds(it->second.expireAt));
}

// Returns a copy of the ids, which the caller can read after the lock is released.
std::set<std::string> Backend::Devices(const std::string& siteName) {
  std::lock_guard lock(mu_);
  std::set<std::string> out;
  if (auto it = accounts_.find(siteName); it != accounts_.end())
    for (const auto& [hwid, model] : it->second.devices) out.insert(hwid);
  return out;
}

// The store as a file: accounts and tokens, so that a session survives a
// restart of the development backend. Pending bot logins do not.
void Backend::load() {
  if (options_.stateFile.empty()) return;
  // The read limit is 16 MiB.
  auto text = fs::ReadFile(options_.stateFile, 16 << 20);
  if (!text) return;  // a first run
  auto doc = json::Parse(*text);
  if (!doc || !doc->is_object()) {
    log::Printf("devbackend: ignoring unreadable store %s", fs::ToUtf8(options_.stateFile));
    return;
  }
  // Fields read with at are required and throw when absent; those read with value fall back to a
  // default, so a store written without them still loads. A wrong type throws in both cases.
  try {
    for (const auto& v : doc->value("accounts", Value::array())) {
      Account a;
      a.siteName = v.at("siteName").get<std::string>();
      a.tgUsername = v.value("tgUsername", "");
      a.salt = v.at("salt").get<std::string>();
      a.passwordHash = v.at("passwordHash").get<std::string>();
      a.telegramId = v.value("telegramId", int64_t{0});
      a.expireAt = v.at("expireAt").get<int64_t>();
      a.deviceLimit = v.value("deviceLimit", int64_t{3});
      a.devices = v.value("devices", std::map<std::string, std::string>{});
      a.usedTrafficBytes = v.value("usedTrafficBytes", int64_t{0});
      a.trafficLimitBytes = v.value("trafficLimitBytes", int64_t{0});
      a.owned = v.value("owned", std::set<std::string>{});
      a.spinsDay = v.value("spinsDay", int64_t{0});
      a.spinsUsed = v.value("spinsUsed", 0);
      accounts_[a.siteName] = std::move(a);
    }
    tokens_ = doc->value("tokens", std::map<std::string, std::string>{});
  } catch (const Value::exception& e) {
    log::Printf("devbackend: ignoring damaged store %s: %s", fs::ToUtf8(options_.stateFile), e.what());
    // Accounts read before the error are dropped too, so the backend starts empty rather than with
    // half a store. The next save then replaces the file.
    accounts_.clear();
    tokens_.clear();
  }
}

// Rewrites the whole store on each call, with mu_ held by the caller. A new Account field that
// should survive a restart has to be added both here and in load; lastPaidMs is in neither.
void Backend::save() {
  if (options_.stateFile.empty()) return;
  Value list = Value::array();
  for (const auto& [name, a] : accounts_) {
    list.push_back({{"siteName", a.siteName},
                    {"tgUsername", a.tgUsername},
                    {"salt", a.salt},
                    {"passwordHash", a.passwordHash},
                    {"telegramId", a.telegramId},
                    {"expireAt", a.expireAt},
                    {"deviceLimit", a.deviceLimit},
                    {"devices", a.devices},
                    {"usedTrafficBytes", a.usedTrafficBytes},
                    {"trafficLimitBytes", a.trafficLimitBytes},
                    {"owned", a.owned},
                    {"spinsDay", a.spinsDay},
                    {"spinsUsed", a.spinsUsed}});
  }
  Value doc{{"accounts", list}, {"tokens", tokens_}};
  // A failed write is only logged: the request still succeeds and the change lives on in memory.
  if (auto w = fs::WriteFileAtomic(options_.stateFile, json::DumpIndented(doc, 1)); !w)
    log::Printf("devbackend: saving the store: %v", w.error());
}

}  // namespace orlix::devbackend

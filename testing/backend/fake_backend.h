#pragma once
// The product's backend as the app's tests meet it: accounts that sign in by
// password or through the Telegram bot, tokens checked on every call that
// needs one, the handshake with its servers, device registrations, the
// casino, the cat market and its pictures. Serve it with an TestHttpServer:
//   TestHttpServer server(cert, key, [&](const Received& r) { return backend.Handle(r); }, ...);

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/https/server.h"

namespace orlix::testing {

// A request the backend holds: it answers as usual once the gate opens.
class Gate {
 public:
  void Open();
  // True while a request waits at the gate.
  bool Holding() const;

 private:
  friend class FakeBackend;
  mutable std::mutex mu_;
  std::shared_ptr<Deferred> deferred_ = std::make_shared<Deferred>();
  std::optional<Reply> reply_;
  bool open_ = false;
};

class FakeBackend {
 public:
  using Json = nlohmann::ordered_json;

  struct Account {
    std::string siteName;
    std::string tgUsername;
    std::string password;
    int64_t telegramId = 0;
  };

  // The handler of the server's requests.
  Reply Handle(const Received& r);

  void AddAccount(Account a);
  // The bot login `sessionId` is confirmed for the account of `siteName`.
  void ConfirmBot(const std::string& sessionId, const std::string& siteName);
  // The next request for `path` (without its query) waits at the gate.
  std::shared_ptr<Gate> Hold(const std::string& path);

  // What the handshake tells a signed-in device.
  void SetServers(Json servers);
  void SetAppConfig(std::vector<std::string> apiHosts, std::string motd);
  void SetUser(Json user);
  // The handshake answers "kicked" in its body (or with 401 when `byStatus`).
  void Kick(bool on, bool byStatus = false);
  // The handshake answers not authenticated while requiring it.
  void RequireAuth(bool on);
  // The body and status of the casino, market or shop answers, by path.
  void SetRaw(const std::string& path, int status, std::string body);
  void SetPicture(const std::string& id, const std::string& version, std::string bytes, int status = 200);

  // The token handed out at the last sign-in of `siteName`.
  std::string TokenOf(const std::string& siteName);
  // Device ids registered for `siteName`'s account now.
  std::set<std::string> Devices(const std::string& siteName);
  std::vector<Received> Requests(const std::string& path);
  std::vector<Received> AllRequests();

 private:
  Reply Route(const Received& r, const std::string& path, const Json& body);
  Json AccountAnswer(const Account& a, const std::string& token);
  std::optional<Account> AccountOfToken(const Received& r);
  std::string IssueToken(const Account& a);

  std::mutex mu_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> tokens_;  // token -> site name
  std::map<std::string, std::string> lastToken_;
  std::map<std::string, std::string> bots_;  // bot session id -> confirmed site name, or ""
  int nextBot_ = 0;
  std::map<std::string, std::deque<std::shared_ptr<Gate>>> holds_;
  Json servers_ = Json::array();
  std::vector<std::string> apiHosts_;
  std::string motd_;
  Json user_ = Json::object();
  bool kicked_ = false, kickByStatus_ = false, requireAuth_ = false;
  std::map<std::string, std::pair<int, std::string>> raw_;
  std::map<std::string, std::pair<int, std::string>> pictures_;
  std::map<std::string, std::set<std::string>> devices_;
  std::vector<Received> requests_;
};

}  // namespace orlix::testing

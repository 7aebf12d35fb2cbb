#pragma once
// The desktop app's client of the product's backend: one HTTPS request per
// call, tried on each API host in turn, then once more over addresses from
// DNS-over-HTTPS when the system could not reach any host. The host that
// answers moves to the front so that later calls try it first.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/records.h"
#include "app/netfix/doh.h"
#include "app/netfix/settings.h"
#include "common/error.h"
#include "common/json.h"
#include "common/net/http_client.h"
#include "common/net/resolver.h"

namespace orlix::api {

// Answers larger than this are refused.
inline constexpr size_t kMaxAnswer = 8 << 20;

struct Options {
  netfix::Settings settings = netfix::BuiltinSettings();
  // The process's DNS-over-HTTPS state; made from settings.resolvers if null.
  std::shared_ptr<netfix::DoH> doh;
  // The first pass's resolver; null means the system's.
  std::shared_ptr<net::Resolver> systemResolver;
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};
  netfix::DoHClientOptions dohClient;
  std::string extraRootCaPem;  // tests only: also trusted by both passes
};

struct Answer {
  std::string body;
  int status = 0;
};

struct BotLogin {
  std::string sessionId;
  std::string botUrl;
};

struct BotCheck {
  Session session;
  bool confirmed = false;
};

class API {
 public:
  API(std::string_view version, std::string_view deviceModel, Options options);

  // Replaces the host list with the bare names among `hosts`; a list with
  // none leaves it as it is.
  void SetHosts(const std::vector<std::string>& hosts);
  std::string Host();
  std::vector<std::string> Hosts();
  const std::string& UserAgent() const { return ua_; }

  // One backend call. `cancel` makes an outstanding call return at once with
  // the caller's error; an empty token means not cancellable. `body` is sent
  // as JSON when given; `token` goes only in "X-App-Token".
  Result<Answer> doContext(std::stop_token cancel, std::string_view method, std::string_view path,
                           const std::optional<json::Value>& body, std::string_view token);

  Result<Session> Login(std::string_view login, std::string_view password);
  Result<void> Register(std::string_view siteName, std::string_view tgUsername, std::string_view password);
  Result<BotLogin> TGCreate(std::stop_token cancel);
  Result<BotCheck> TGCheck(std::stop_token cancel, std::string_view sessionId);
  Result<api::Handshake> Handshake(const Session& s, std::string_view hwid, std::string_view clientVersion,
                               std::string_view deviceModel, std::string_view osVersion);
  Result<json::Value> RegisterDevice(const Session& s, std::string_view hwid, std::string_view deviceModel,
                                     std::string_view osVersion);
  void UnregisterDevice(const Session& s, std::string_view hwid);
  Result<std::string> CasinoState(const Session& s);
  Result<std::string> CasinoSpin(const Session& s, int64_t stake);
  Result<std::string> CatMarket();
  Result<std::string> CatShop(const Session& s, std::string_view action, std::string_view skinId,
                              std::string_view boxId, int64_t expectedHours);
  // A market picture; the caller checks its status and contents.
  Result<Answer> CatPicture(std::string_view pictureId, std::string_view pictureVersion);

 private:
  Result<json::Value> deviceAction(const Session& s, std::string_view action, std::string_view hwid,
                                   std::string_view deviceModel, std::string_view osVersion);
  void moveToFront(const std::string& host);

  const std::string ua_;
  const std::string botUrl_;
  std::mutex mu_;  // guards hosts_; never held across network activity
  std::vector<std::string> hosts_;
  std::unique_ptr<net::Client> http_;
  std::unique_ptr<net::Client> doh_;
};

std::unique_ptr<API> NewAPI(std::string_view version, std::string_view deviceModel, Options options = {});

// The error of an answer that is not JSON of the expected shape.
Error BadAnswer();

// Decodes a JSON answer into `out`, or BadAnswer().
template <class T>
Result<void> decode(std::string_view bytes, T& out) {
  if (!json::DecodeText(bytes, out)) return Fail(BadAnswer());
  return {};
}

}  // namespace orlix::api

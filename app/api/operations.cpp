/*
 * Turns each backend operation into one doContext call and the answer into a typed result, raw
 * JSON text or an error. A method builds its body or query, adds the session's token where the
 * operation takes one, and then applies its own rules to the status and the content. The sign-in
 * and device calls go by the JSON alone, the handshake and the shop give some statuses a meaning,
 * and the casino passes the body on whatever the status. Login and the bot check share one answer
 * shape and one conversion to a Session.
 */
#include "app/api/api.h"

#include "common/format.h"
#include "common/net/url.h"
#include "common/strings.h"

namespace orlix::api {
namespace {

// Serves login, registration and the bot check alike. Fields missing from an answer keep these
// defaults, so an answer without `success` is taken as a refusal.
struct AccountAnswer {
  bool success = false;
  bool confirmed = false;
  std::string message;
  std::string appToken;
  apiUser user;
};

Result<void> FromJson(const json::Value& v, AccountAnswer& a) {
  return json::ObjectReader(v)
      .Get("success", a.success)
      .Get("confirmed", a.confirmed)
      .Get("message", a.message)
      .Get("appToken", a.appToken)
      .Get("user", a.user)
      .Finish();
}
[[maybe_unused]] json::Value ToJson(const AccountAnswer& a) {
  return json::ObjectWriter().Set("success", a.success).Set("message", a.message).Take();
}

struct BotStartAnswer {
  bool success = false;
  std::string message;
  std::string sessionId;
  std::string botUrl;
};

Result<void> FromJson(const json::Value& v, BotStartAnswer& a) {
  return json::ObjectReader(v)
      .Get("success", a.success)
      .Get("message", a.message)
      .Get("sessionId", a.sessionId)
      .Get("botUrl", a.botUrl)
      .Finish();
}
[[maybe_unused]] json::Value ToJson(const BotStartAnswer& a) {
  return json::ObjectWriter().Set("success", a.success).Set("sessionId", a.sessionId).Take();
}

// Takes off one '@' only, and only at the very start, so surrounding spaces must be trimmed
// before.
std::string_view WithoutAt(std::string_view name) {
  if (name.starts_with('@')) name.remove_prefix(1);
  return name;
}

bool Blank(std::string_view s) { return TrimSpace(s).empty(); }

// The backend's own refusal text when it gave one.
Error Refusal(const std::string& message, std::string_view fallback) {
  // Blankness is judged on the trimmed text, but the message is passed on untrimmed: "   " gives
  // the fallback, " x " stays " x ".
  return Error(Blank(message) ? std::string(fallback) : message);
}

Session sessionFrom(const AccountAnswer& a, std::string_view via) {
  Session s;
  s.username = std::string(WithoutAt(TrimSpace(a.user.tgUsername)));
  // Reached also when the Telegram name was just "@" or spaces, since the test comes after both
  // are removed.
  if (s.username.empty()) s.username = std::string(WithoutAt(TrimSpace(a.user.siteName)));
  s.siteName = a.user.siteName;
  // A positive chat id wins: chat 9 with user 4 gives 9, chat 0 with user 42 gives 42.
  s.telegramId = a.user.telegramChatId > 0 ? a.user.telegramChatId : a.user.telegramId;
  s.appToken = a.appToken;
  s.via = std::string(via);
  return s;
}

}  // namespace

Result<Session> API::Login(std::string_view login, std::string_view password) {
  // The login is trimmed; the password goes out exactly as typed, because spaces may belong to it.
  json::Value body = json::ObjectWriter().Set("identifier", TrimSpace(login)).Set("password", password).Take();
  auto res = doContext({}, "POST", "/api/auth/login", body, "");
  if (!res) return Fail(res.error());
  AccountAnswer a;
  // The status is not consulted, so a refusal sent with an error status still shows the backend's
  // own message.
  if (auto r = decode(res->body, a); !r) return Fail(r.error());
  if (!a.success) return Fail(Refusal(a.message, "Неверный логин или пароль"));
  return sessionFrom(a, "site");
}

Result<void> API::Register(std::string_view siteName, std::string_view tgUsername, std::string_view password) {
  json::Value body =
      json::ObjectWriter().Set("siteName", siteName).Set("tgUsername", tgUsername).Set("password", password).Take();
  auto res = doContext({}, "POST", "/api/auth/register", body, "");
  if (!res) return Fail(res.error());
  AccountAnswer a;
  if (auto r = decode(res->body, a); !r) return Fail(r.error());
  if (!a.success) return Fail(Refusal(a.message, "Не удалось зарегистрироваться"));
  return {};
}

Result<BotLogin> API::TGCreate(std::stop_token cancel) {
  auto res = doContext(cancel, "GET", "/api/auth/telegram?action=create&app=true", std::nullopt, "");
  if (!res) return Fail(res.error());
  BotStartAnswer a;
  if (auto r = decode(res->body, a); !r) return Fail(r.error());
  if (!a.success || a.sessionId.empty()) return Fail(Refusal(a.message, "Не удалось начать вход"));
  if (a.botUrl.empty()) a.botUrl = botUrl_ + "?start=login_" + a.sessionId;
  return BotLogin{a.sessionId, a.botUrl};
}

Result<BotCheck> API::TGCheck(std::stop_token cancel, std::string_view sessionId) {
  auto res = doContext(cancel, "GET", "/api/auth/telegram?action=check&session=" + net::QueryEscape(sessionId),
                       std::nullopt, "");
  if (!res) return Fail(res.error());
  AccountAnswer a;
  if (auto r = decode(res->body, a); !r) return Fail(r.error());
  // Not an error: the caller gets an unconfirmed result with an empty session, and a token in such
  // an answer is dropped.
  if (!a.success || !a.confirmed) return BotCheck{};
  return BotCheck{sessionFrom(a, "tg"), true};
}

Result<api::Handshake> API::Handshake(const Session& s, std::string_view hwid, std::string_view clientVersion,
                                      std::string_view deviceModel, std::string_view osVersion) {
  json::ObjectWriter w;
  w.Set("hwid", hwid)
      .Set("clientVersion", clientVersion)
      .Set("platform", "windows")
      .Set("deviceModel", deviceModel)
      .Set("osVersion", osVersion)
      .Set("userAgent", ua_);
  if (!s.username.empty()) {
    // '@' has to go first, or the "orlix_" test would miss "@orlix_name". What is left may be
    // empty, as with "orlix_", and is sent all the same.
    std::string_view name = WithoutAt(s.username);
    if (name.starts_with("orlix_")) name.remove_prefix(6);
    w.Set("username", name);
  }
  // Zero and negative ids are left out of the request, not sent as they are.
  if (s.telegramId > 0) w.Set("telegramId", s.telegramId);
  auto res = doContext({}, "POST", "/api/v1/client/handshake", w.Take(), s.appToken);
  if (!res) return Fail(res.error());
  // Checked before decoding, because an error page such as "bad gateway" is not JSON and would be
  // reported as a bad answer.
  if (res->status >= 500) return Fail(Errorf("Сервер ORLIX.net недоступен (%d)", res->status));
  // A refused token is a successful result with `kicked` set, so callers must look at that flag
  // before using the other fields. The body is not read.
  if (res->status == 401 || res->status == 403) {
    api::Handshake kicked;
    kicked.kicked = true;
    return kicked;
  }
  api::Handshake h;
  if (auto r = decode(res->body, h); !r) return Fail(r.error());
  return h;
}

// Shared by registering and unregistering. Unlike the handshake it keeps an "orlix_" prefix in the
// name and sends telegramId even when it is zero or negative. The status is ignored; the answer
// only has to decode into a map with string keys.
Result<json::Value> API::deviceAction(const Session& s, std::string_view action, std::string_view hwid,
                                      std::string_view deviceModel, std::string_view osVersion) {
  json::Value body = json::ObjectWriter()
                         .Set("action", action)
                         .Set("username", WithoutAt(s.username))
                         .Set("telegramId", s.telegramId)
                         .Set("hwid", hwid)
                         .Set("platform", "Windows")
                         .Set("deviceModel", deviceModel)
                         .Set("osVersion", osVersion)
                         .Set("userAgent", ua_)
                         .Take();
  auto res = doContext({}, "POST", "/api/auth/telegram", body, s.appToken);
  if (!res) return Fail(res.error());
  std::map<std::string, json::Value> answer;
  if (auto r = decode(res->body, answer); !r) return Fail(r.error());
  return json::Encode(answer);
}

Result<json::Value> API::RegisterDevice(const Session& s, std::string_view hwid, std::string_view deviceModel,
                                        std::string_view osVersion) {
  return deviceAction(s, "register_device", hwid, deviceModel, osVersion);
}

// The outcome is dropped, so a caller cannot tell whether the backend took the request, yet it
// still waits for the call to end.
void API::UnregisterDevice(const Session& s, std::string_view hwid) {
  (void)deviceAction(s, "unregister_device", hwid, "", "");
}

Result<std::string> API::CasinoState(const Session& s) {
  auto res = doContext({}, "GET", Sprintf("/api/v1/client/casino?telegramId=%d", s.telegramId), std::nullopt,
                       s.appToken);
  if (!res) return Fail(res.error());
  // Moved out because the body belongs to `res` and would otherwise be copied, up to 8 MiB of it.
  return std::move(res->body);
}

Result<std::string> API::CasinoSpin(const Session& s, int64_t stake) {
  json::Value body = json::ObjectWriter().Set("telegramId", s.telegramId).Set("stake", stake).Take();
  auto res = doContext({}, "POST", "/api/v1/client/casino", body, s.appToken);
  if (!res) return Fail(res.error());
  // Neither status nor JSON is checked: a 500 with {"balance":1} comes back as that text, and
  // judging it is up to the caller.
  return std::move(res->body);
}

Result<std::string> API::CatMarket() {
  auto res = doContext({}, "GET", "/api/v1/client/cat-market", std::nullopt, "");
  if (!res) return Fail(res.error());
  // Only 200 will do; a 404, or even a 204, becomes "HTTP" and its number.
  if (res->status != 200) return Fail(Errorf("HTTP %d", res->status));
  return std::move(res->body);
}

Result<std::string> API::CatShop(const Session& s, std::string_view action, std::string_view skinId,
                                 std::string_view boxId, int64_t expectedHours) {
  json::ObjectWriter w;
  // The name is sent as the session holds it, with its '@' if there is one.
  w.Set("telegramId", s.telegramId).Set("username", s.username).Set("action", action);
  // An action outside "buy", "sell" and "open", such as "state", sends none of the three extra
  // values; arguments that do not fit the action are silently left out.
  if (action == "buy" || action == "sell") w.Set("skin", skinId).Set("expectedHours", expectedHours);
  if (action == "open") w.Set("box", boxId).Set("expectedHours", expectedHours);
  auto res = doContext({}, "POST", "/api/v1/client/cat-skins", w.Take(), s.appToken);
  if (!res) return Fail(res.error());
  // Stands in for the backend's body, so that callers find the refusal in the same JSON form as
  // other shop answers.
  if (res->status == 403) return std::string(R"({"reason":"auth"})");
  return std::move(res->body);
}

// For example "../../auth/x?y" is sent as "..%2F..%2Fauth%2Fx%3Fy", which stays one path segment.
Result<Answer> API::CatPicture(std::string_view pictureId, std::string_view pictureVersion) {
  // Both parts come from the market's answer: escaped so that they cannot
  // reach another path of the backend.
  return doContext({}, "GET",
                   "/api/v1/client/cat-market/img/" + net::PathEscape(pictureId) + "?v=" +
                       net::QueryEscape(pictureVersion),
                   std::nullopt, "");
}

}  // namespace orlix::api

#pragma once
// The records exchanged with the backend and the signed-in session.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orlix::api {

// The signed-in user. Its JSON form is the session file's; the web UI gets
// it without the token.
struct Session {
  std::string username;  // without a leading "@"
  std::string siteName;
  int64_t telegramId = 0;  // chat id if positive, else user id; 0 when unknown
  std::string appToken;
  std::string via;  // "site" or "tg"
};
json::Value ToJson(const Session& s);
Result<void> FromJson(const json::Value& v, Session& s);

// The account inside login and bot-login answers.
struct apiUser {
  std::string siteName;
  std::string tgUsername;
  int64_t telegramChatId = 0;
  int64_t telegramId = 0;
};
json::Value ToJson(const apiUser& u);
Result<void> FromJson(const json::Value& v, apiUser& u);

struct HSUser {
  std::string status;
  std::string expireAt;  // passed through unparsed
  int64_t deviceLimit = 0;
  int64_t activeDevices = 0;
  int64_t usedTrafficBytes = 0;
  int64_t trafficLimitBytes = 0;
};
json::Value ToJson(const HSUser& u);
Result<void> FromJson(const json::Value& v, HSUser& u);

struct HSTabs {
  bool ai = false;
  bool games = false;
};
json::Value ToJson(const HSTabs& t);
Result<void> FromJson(const json::Value& v, HSTabs& t);

struct HSServer {
  std::string id;
  std::string name;
  // The server's proxy-engine outbound, handed to the service unchanged.
  json::Value outboundConfig;
  std::optional<HSTabs> tabs;
};
json::Value ToJson(const HSServer& s);
Result<void> FromJson(const json::Value& v, HSServer& s);

struct AppConfig {
  std::vector<std::string> apiHosts;
  std::string motd;
};
json::Value ToJson(const AppConfig& c);
Result<void> FromJson(const json::Value& v, AppConfig& c);

struct Handshake {
  bool authenticated = false;
  bool kicked = false;
  bool requiresAuth = false;
  std::optional<HSUser> user;
  std::vector<HSServer> servers;
  AppConfig appConfig;
};
json::Value ToJson(const Handshake& h);
Result<void> FromJson(const json::Value& v, Handshake& h);

}  // namespace orlix::api

#pragma once
// The records the page gets from the bound operations and the connect
// options it sends, with their JSON keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/api/records.h"
#include "app/app/servers.h"
#include "common/error.h"
#include "common/json.h"

namespace orlix::app {

struct Info {
  std::string version;
  std::string device;
  std::string os;
  json::Value settings = json::Value::object();  // the document itself, not its text
  bool autorun = false;
  std::optional<api::Session> session;  // without its token; null when signed out
  std::string service;                  // "ok", "old", "missing"
  std::string host;
  bool updated = false;
  bool connect = false;
};
json::Value ToJson(const Info& i);
Result<void> FromJson(const json::Value& v, Info& i);

struct Account {
  std::string username;
  std::string via;
  std::string status;
  std::string expireAt;
  int64_t deviceLimit = 0;
  int64_t activeDevices = 0;
  int64_t usedBytes = 0;
  int64_t limitBytes = 0;
  std::vector<Server> servers;  // null when empty
  std::string motd;
  bool kicked = false;
};
json::Value ToJson(const Account& a);
Result<void> FromJson(const json::Value& v, Account& a);

struct TGStart {
  std::string sessionId;
  std::string botUrl;
};
json::Value ToJson(const TGStart& t);
Result<void> FromJson(const json::Value& v, TGStart& t);

struct ConnectOpts {
  std::string mode;  // "proxy" or "tun"
  bool killSwitch = false;
  bool ruDirect = false;
  bool adBlock = false;
  std::string splitMode;  // "off", "bypass", "only"
  std::vector<std::string> splitApps;
};
// Every key but splitApps must be there, with a known mode and split mode.
Result<void> FromJson(const json::Value& v, ConnectOpts& o);
json::Value ToJson(const ConnectOpts& o);

// The session as the page may see it: the token's key stays, its value goes.
api::Session withoutToken(api::Session s);

}  // namespace orlix::app

#pragma once
// What the page shows of the handshake's servers: names without their flags,
// a country code from the flag or from the name, and the mobile white-list
// mark. Each name is read once per handshake.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/records.h"
#include "common/error.h"
#include "common/json.h"

namespace orlix::app {

struct NameSplit {
  std::string country;  // two capital letters, or empty
  std::string name;     // the display name
};

// The first flag (a pair of regional indicators) gives the country; every
// flag leaves the name, which is then trimmed of " |·-" and has its white
// space runs made single blanks. Without a flag the name decides the country.
NameSplit splitFlag(std::string_view name);

// The country whose name (Russian or English) a lowercase display name
// contains, or empty.
std::string countryByName(std::string_view lowerName);

// A server for mobile networks whose operators let only white-listed
// addresses through.
bool isWL(std::string_view name);

// A server of the account as the page gets it.
struct Server {
  std::string id;
  std::string name;
  std::string country;
  bool ai = false;
  bool games = false;
  bool mobile = false;  // left out when false
};
json::Value ToJson(const Server& s);
Result<void> FromJson(const json::Value& v, Server& s);

// A handshake server the app can connect to, with its parsed name.
struct KnownServer {
  api::HSServer hs;
  std::string displayName;
};

struct ServerTable {
  std::vector<Server> list;                   // in handshake order, duplicates kept
  std::map<std::string, KnownServer> byId;    // a later duplicate id wins
};

// Servers without an outbound definition are left out of both.
ServerTable serverTable(const std::vector<api::HSServer>& servers);

}  // namespace orlix::app

#pragma once
// The backend's addresses as the product ships them, in one place so that a
// build or a test can point the app somewhere else.

#include <string>
#include <vector>

namespace orlix::netfix {

struct Settings {
  // API host names, preferred first: bare names, no scheme, port or path.
  std::vector<std::string> apiHosts;
  // DNS-over-HTTPS JSON resolvers, asked in order; the host name is
  // appended to each prefix unchanged. Addressed by IP literal so that
  // reaching them needs no name resolution.
  std::vector<std::string> resolvers;
  // The product's Telegram bot, the base of the fallback bot-login link.
  std::string botUrl;
  // The product's site.
  std::string site;
};

inline Settings BuiltinSettings() {
  return Settings{
      .apiHosts = {"api.orlix.net", "api2.orlix.net"},
      .resolvers = {"https://1.1.1.1/dns-query?type=A&name=", "https://8.8.8.8/resolve?type=A&name="},
      .botUrl = "https://t.me/orlix_net_bot",
      .site = "https://orlix.net",
  };
}

}  // namespace orlix::netfix

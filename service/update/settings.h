#pragma once
// Where releases are published and who may publish them: one place for the
// build, handed to the updater so that tests can point it at local servers.

#include <string>
#include <vector>

namespace orlix::update {

struct Settings {
  // The GitHub REST API that lists the repository's releases.
  std::string github_api = "https://api.github.com";
  std::string owner = "orlix-net";
  std::string repository = "orlix-windows";
  // The repository's web address; installers are downloaded under it.
  std::string web = "https://github.com/orlix-net/orlix-windows";
  // The product's API hosts (scheme and host) that mirror the release list.
  std::vector<std::string> api_hosts = {"https://api.orlix.net", "https://api2.orlix.net"};
  // The only account whose releases and uploads are accepted.
  std::string publisher_login = "orlix-net";

  // Every download address must begin with this.
  std::string DownloadPrefix() const { return web + "/releases/download/"; }
  // The release lists in the order they are tried.
  std::vector<std::string> Sources() const {
    std::vector<std::string> out = {github_api + "/repos/" + owner + "/" + repository + "/releases?per_page=30"};
    for (const auto& h : api_hosts) out.push_back(h + "/api/v1/client/releases");
    return out;
  }
};

// The settings with every release source and the download address moved to
// one server ("https://host:port"), as a test or a development machine
// publishes releases. Anything but an https address leaves them as they are.
inline Settings WithReleaseServer(Settings s, const std::string& server) {
  if (!server.starts_with("https://") || server.size() == 8) return s;
  s.github_api = server;
  s.web = server + "/" + s.owner + "/" + s.repository;
  s.api_hosts = {server};
  return s;
}

}  // namespace orlix::update

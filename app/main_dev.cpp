/*
 * Turns a JSON settings document into DevSettings, or into an error that names what was wrong.
 * DevelopmentSettings finds the file through the environment variable, reads it and passes the
 * text to ParseDevSettings, putting the variable's name before any error. The parsed values rest
 * in a Document while they are checked, and DevSettings is filled after the last check, so a
 * caller gets a full set or an error.
 */
#include "app/main_dev.h"

#include <cstdlib>
#include <map>
#include <set>

#include "common/format.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/net/resolver.h"

namespace orlix::app {
namespace {

// Every key must be one of these: a misspelt key would otherwise leave a
// product endpoint (a public resolver, say) in place.
const std::set<std::string, std::less<>> kKeys = {"apiHosts", "resolvers",       "hosts",           "botUrl",
                                                  "site",     "caFile",          "speedTestOrigin", "browserDebugPort"};

struct Document {
  std::vector<std::string> apiHosts, resolvers;
  std::map<std::string, std::vector<std::string>> hosts;
  std::string botUrl, site, caFile, speedTestOrigin;
  // Absent and 0 differ: absent adds no browser argument, 0 adds --remote-debugging-port=0.
  std::optional<int64_t> browserDebugPort;
};

Result<void> Check(bool ok, std::string_view what) {
  if (!ok) return Fail(Sprintf("development settings: %s", what));
  return {};
}

}  // namespace

Result<DevSettings> ParseDevSettings(std::string_view text) {
  auto v = json::Parse(text);
  if (!v || !v->is_object()) return Fail("development settings: not a JSON object");
  // Checked ahead of the reader, so a misspelt key is reported by its own name and not as a
  // missing required one.
  for (const auto& [key, value] : v->items())
    if (!kKeys.contains(key)) return Fail(Sprintf("development settings: unknown key %q", key));
  Document d;
  auto read = json::ObjectReader(*v)
                  .Require("apiHosts", d.apiHosts)
                  .Require("resolvers", d.resolvers)
                  .Get("hosts", d.hosts)
                  .Require("botUrl", d.botUrl)
                  .Require("site", d.site)
                  .Require("caFile", d.caFile)
                  .Require("speedTestOrigin", d.speedTestOrigin)
                  .Get("browserDebugPort", d.browserDebugPort)
                  .Finish();
  if (!read) return Fail(Errorf("development settings: %v", read.error()));
  bool hostsOk = !d.apiHosts.empty();
  // An empty list leaves hostsOk false from the start. "localhost:4443" passes, "localhost/api"
  // fails at the slash.
  for (const auto& h : d.apiHosts) hostsOk = hostsOk && !h.empty() && h.find_first_of("/?#@ ") == std::string::npos;
  if (auto r = Check(hostsOk, "apiHosts: want host or host:port names"); !r) return Fail(r.error());
  // An empty list passes, since the key is required but not its contents.
  for (const auto& r : d.resolvers)
    if (auto c = Check(r.starts_with("https://"), "resolvers: want https addresses"); !c) return Fail(c.error());
  for (const auto& url : {d.site, d.botUrl, d.speedTestOrigin})
    if (auto c = Check(url.starts_with("https://") || url.starts_with("http://"), "site, botUrl, speedTestOrigin: want http(s) addresses"); !c)
      return Fail(c.error());
  // The port is read as int64_t, so 70000 arrives whole and is refused here instead of being cut
  // to 16 bits.
  const bool portOk = !d.browserDebugPort || (*d.browserDebugPort >= 0 && *d.browserDebugPort <= 65535);
  if (auto c = Check(portOk, "browserDebugPort: want a port"); !c) return Fail(c.error());
  auto ca = fs::ReadFile(fs::FromUtf8(d.caFile), 1 << 20);
  if (!ca) return Fail(Errorf("development settings: caFile: %v", ca.error()));
  // Looks for the opening line; the certificate's body is not parsed here.
  if (auto c = Check(ca->find("-----BEGIN CERTIFICATE-----") != std::string::npos, "caFile: no PEM certificate"); !c)
    return Fail(c.error());

  DevSettings s;
  s.options.api.settings.apiHosts = d.apiHosts;
  s.options.api.settings.resolvers = d.resolvers;
  s.options.api.settings.botUrl = d.botUrl;
  s.options.api.settings.site = d.site;
  // Only the names of the table resolve: nothing of a development run asks
  // the system's resolver, which might send the name out.
  s.options.api.systemResolver = std::make_shared<net::FixedResolver>(d.hosts);
  s.options.api.extraRootCaPem = *ca;
  s.options.endpoints.speedTestOrigin = d.speedTestOrigin;
  // 0: the browser picks one and names it in DevToolsActivePort of its profile.
  if (d.browserDebugPort) s.browserArgs.push_back(Sprintf("--remote-debugging-port=%d", *d.browserDebugPort));
  return s;
}

Result<std::optional<DevSettings>> DevelopmentSettings() {
  // This is no template, so both branches must compile in either build. With the constant false,
  // the variable is not even read.
  if constexpr (!ORLIX_DEVELOPMENT_SETTINGS) {
    return std::nullopt;
  } else {
    const char* file = std::getenv(kDevSettingsVariable);
    // A variable set to nothing counts as unset.
    if (file == nullptr || *file == '\0') return std::nullopt;
    auto text = fs::ReadFile(fs::FromUtf8(file), 1 << 20);
    if (!text) return Fail(Errorf("%s: %v", kDevSettingsVariable, text.error()));
    auto s = ParseDevSettings(*text);
    if (!s) return Fail(Errorf("%s: %v", kDevSettingsVariable, s.error()));
    return std::optional<DevSettings>(std::move(*s));
  }
}

}  // namespace orlix::app

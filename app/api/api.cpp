/*
 * Carries a backend call over HTTPS and hides from the caller which host answered. A call copies
 * the host list, walks it with the ordinary client, then again with the DNS-over-HTTPS client, and
 * stops at the first host that sends a response head, whatever its status. Failures before a head
 * are logged and classed, and the classes become one user message once both passes are spent.
 * Concurrent calls share the host list, which is read and replaced only under the mutex.
 */
#include "app/api/api.h"

#include <algorithm>

#include "common/format.h"
#include "common/log.h"
#include "common/net/url.h"
#include "common/strings.h"
#include "app/netfix/reason.h"

namespace orlix::api {
namespace {

Error ContextCanceled() { return Error("context canceled").WithKind("canceled"); }

// Without a '?' find() gives npos and the whole path stays;
// "/api/auth/telegram?action=check&session=x" is cut to "/api/auth/telegram".
std::string_view PathOnly(std::string_view path) { return path.substr(0, path.find('?')); }

// The error text without the client's "METHOD URL: " lead, which would put
// the query (a bot-login session id, say) into the log.
std::string_view WithoutRequestLead(const Error& err, const net::Request& req) {
  std::string_view text = err.Text();
  const std::string lead = req.method + " " + req.url + ": ";
  if (text.starts_with(lead)) text.remove_prefix(lead.size());
  return text;
}

std::unique_ptr<net::Client> FirstPassClient(const Options& o) {
  net::ClientOptions c;
  c.timeout = o.timeout;
  c.resolver = o.systemResolver;
  c.extra_root_ca_pem = o.extraRootCaPem;
  return std::make_unique<net::Client>(std::move(c));
}

}  // namespace

Error BadAnswer() { return Error("Некорректный ответ сервера"); }

API::API(std::string_view version, std::string_view deviceModel, Options options)
    : ua_(Sprintf("ORLIX.net App/%s (Windows; %s)", version, deviceModel)),
      botUrl_(options.settings.botUrl),
      hosts_(options.settings.apiHosts),
      http_(FirstPassClient(options)) {
  auto doh = options.doh ? options.doh : std::make_shared<netfix::DoH>(options.settings.resolvers, options.extraRootCaPem);
  netfix::DoHClientOptions d = options.dohClient;
  // Roots set for the DNS-over-HTTPS client itself win over the general ones.
  if (d.extraRootCaPem.empty()) d.extraRootCaPem = options.extraRootCaPem;
  doh_ = netfix::newDoHClient(std::move(doh), std::move(d));
}

std::unique_ptr<API> NewAPI(std::string_view version, std::string_view deviceModel, Options options) {
  return std::make_unique<API>(version, deviceModel, std::move(options));
}

void API::SetHosts(const std::vector<std::string>& hosts) {
  std::vector<std::string> kept;
  for (const auto& h : hosts) {
    std::string_view name = TrimSpace(h);
    // Beyond a scheme, a port or a path, these would move a request to
    // another host or path than "https://" + name + path says.
    if (name.empty() || name.find_first_of("/:?#@\\ \t\r\n") != std::string_view::npos) continue;
    kept.emplace_back(name);
  }
  if (kept.empty()) return;
  std::lock_guard lock(mu_);
  hosts_ = std::move(kept);
}

std::string API::Host() {
  std::lock_guard lock(mu_);
  return hosts_.empty() ? std::string() : hosts_.front();
}

std::vector<std::string> API::Hosts() {
  std::lock_guard lock(mu_);
  return hosts_;
}

// Works on the current list, not on a caller's copy: {a, b, c} with c gives {c, a, b}, and repeats
// of the host shrink to one entry.
void API::moveToFront(const std::string& host) {
  std::lock_guard lock(mu_);
  std::vector<std::string> next{host};
  for (const auto& h : hosts_) {
    if (h != host) next.push_back(h);
  }
  hosts_ = std::move(next);
}

Result<Answer> API::doContext(std::stop_token cancel, std::string_view method, std::string_view path,
                              const std::optional<json::Value>& body, std::string_view token) {
  net::Request req;
  req.method = std::string(method);
  req.cancel = cancel;
  req.headers = {{"Accept", "application/json"}, {"User-Agent", ua_}};
  if (body) {
    req.body = json::Dump(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  if (!token.empty()) req.headers.emplace_back("X-App-Token", std::string(token));

  // A copy, so the lock is free during the requests and another call's reordering cannot disturb
  // these loops.
  const std::vector<std::string> hosts = Hosts();
  std::vector<std::string> classes;
  for (int pass = 1; pass <= 2; ++pass) {
    net::Client& client = pass == 1 ? *http_ : *doh_;
    for (const auto& host : hosts) {
      req.url = "https://" + host + std::string(path);
      if (auto u = net::ParseUrl(req.url); !u) return Fail(u.error());
      bool answered = false;
      int status = 0;
      std::string got;
      auto res = client.Stream(
          req,
          [&](const net::Response& head) -> Result<void> {
            // Set before the size check, so that an oversized answer counts as a bad answer and
            // not as an unreachable host.
            answered = true;
            status = head.status;
            // Announced as too large: no need to read it first.
            if (head.content_length && *head.content_length > kMaxAnswer) return Fail(BadAnswer());
            return {};
          },
          [&](std::string_view chunk) -> Result<void> {
            // Catches bodies that announced no length: exactly 8388608 bytes pass, one more is
            // refused.
            if (got.size() + chunk.size() > kMaxAnswer) return Fail(BadAnswer());
            got.append(chunk);
            return {};
          });
      // Comes before any look at the result: a cancelled call is neither logged as a host failure
      // nor carried on to the next host.
      if (cancel.stop_requested()) return Fail(ContextCanceled());
      if (!res && !answered) {
        // Nothing came back: a failure of the way there, not of the backend.
        const Error& err = res.error();
        std::string_view why = netfix::netReason(err);
        classes.emplace_back(why);
        log::Printf("api %s %s via %s (pass %d): %s: %s", method, PathOnly(path), host, pass, why,
                    WithoutRequestLead(err, req));
        continue;
      }
      // The head came but the body broke off or was refused. Going on would send the request again
      // after a backend had already answered it.
      if (!res) return Fail(BadAnswer());
      if (pass == 2) log::Printf("api %s via %s answered over DNS-over-HTTPS", PathOnly(path), host);
      if (host != hosts.front()) moveToFront(host);
      return Answer{std::move(got), status};
    }
  }
  // Holds one class per host and pass; an empty host list arrives here with none.
  return Fail(netfix::netError(classes));
}

}  // namespace orlix::api

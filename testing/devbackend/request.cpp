/*
 * Helpers for request handlers that share no state: the readers turn a missing or ill-typed JSON
 * field, or an absent query key, into an empty result instead of an exception, and the builders
 * wrap JSON or markup into a reply.
 */
#include "testing/devbackend/request.h"

#include <ctime>

#include "common/net/url.h"

namespace orlix::devbackend {

std::string Text(const json::Value& body, std::string_view key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<int64_t> Integer(const json::Value& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  // A JSON number may be unsigned and as large as 2^64-1; 9223372036854775808 is one past
  // INT64_MAX and would turn negative in the conversion below, so it counts as no integer.
  if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

std::string QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    // The first pair with an '=' wins, and the key is compared still escaped: for key a,
    // "a&a=5&a=6" skips the bare a and gives 5. A value that fails to unescape gives "".
    if (pair.substr(0, eq) == key && eq != std::string_view::npos) {
      return net::QueryUnescape(pair.substr(eq + 1)).value_or("");
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

std::string UtcText(int64_t unixSeconds) {
  std::time_t t = unixSeconds;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

testing::Reply Answer(const json::Value& v, int status) { return testing::Reply{.status = status, .body = json::Dump(v)}; }

testing::Reply Html(int status, const std::string& title, const std::string& inner) {
  return testing::Reply{.status = status,
                        .body = "<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><title>" + title +
                                "</title><body style=\"font-family:sans-serif;background:#0c0a12;color:#eee;"
                                "padding:40px;max-width:640px\"><h1>" + title + "</h1>" + inner + "</body></html>",
                        .contentType = "text/html; charset=utf-8"};
}

testing::Reply SitePage() {
  return Html(200, "ORLIX.net · сервер разработки",
              "<p>Личный кабинет здесь не настоящий: это бэкенд для разработки, он живёт, пока работает "
              "<code>scripts/run</code>.</p>");
}

}  // namespace orlix::devbackend

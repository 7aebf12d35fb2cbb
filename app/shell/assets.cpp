/*
 * Decides what a paused browser request gets and packs that answer for the debugging protocol.
 * ReplyFor maps a URL to a carried file or an error status, and FulfilParams turns the result into
 * JSON.
 */
#include "app/shell/assets.h"

#include "app/shell/arguments.h"
#include "common/crypto/encoding.h"

namespace orlix::shell {

std::optional<AssetReply> ReplyFor(std::span<const Asset> assets, std::string_view url, std::string_view method) {
  if (url.substr(0, kOrigin.size()) != kOrigin) return std::nullopt;
  std::string_view rest = url.substr(kOrigin.size());
  // "https://orlix.app.evil.example/" shares the prefix but not the origin.
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  if (!rest.empty()) rest.remove_prefix(1);
  // "index.html?v=2#top" becomes "index.html"; with neither mark present, npos keeps the entire
  // string.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) rest = "index.html";
  // Tested after the origin, so a POST to another origin gets no reply at all rather than a 405.
  if (method != "GET" && method != "HEAD") return AssetReply{405, "text/plain; charset=utf-8", "method not allowed"};
  for (const auto& a : assets) {
    // Paths are compared as they stand, so "cats/../index.html" finds nothing.
    if (a.path == rest) return AssetReply{200, a.mime, method == "HEAD" ? std::string_view() : a.data};
  }
  return AssetReply{404, "text/plain; charset=utf-8", "not found"};
}

json::Value FulfilParams(std::string_view request_id, const AssetReply& reply) {
  json::Value headers = json::Value::array();
  headers.push_back({{"name", "Content-Type"}, {"value", reply.mime}});
  headers.push_back({{"name", "Cache-Control"}, {"value", "no-store"}});
  headers.push_back({{"name", "X-Content-Type-Options"}, {"value", "nosniff"}});
  json::Value p = json::Value::object();
  p["requestId"] = request_id;
  p["responseCode"] = reply.status;
  p["responseHeaders"] = std::move(headers);
  // The protocol takes the body as base64, which lets binary files travel in JSON.
  p["body"] = crypto::Base64Encode(crypto::AsBytes(reply.body));
  return p;
}

}  // namespace orlix::shell

/*
 * Turns the JSON of a stream configuration into a StreamSettings, stopping at the first value that
 * does not fit. ParseStreamSettings picks transport and security, then passes wsSettings and
 * tlsSettings to their parsers whatever it picked, so a mistake in an unused section still fails
 * the whole parse. The parsers write straight into the struct, whose defaults stand where a member
 * is absent or null. The path in `where` grows on the way down, so an error names the element at
 * fault.
 */
#include "engine/transport/stream_settings.h"

#include "common/format.h"
#include "common/strings.h"

namespace orlix::engine::transport {

namespace {

std::string At(std::string_view where, std::string_view key) { return std::string(where) + "." + std::string(key); }

Error Expected(std::string_view where, std::string_view what) { return Errorf("%s: expected %s", where, what); }

// Reads an optional string member.
Result<void> GetString(const json::Value& obj, std::string_view where, const char* key, std::string& out) {
  auto it = obj.find(key);
  // Leaves `out` untouched, so the caller puts its default there first. An empty string does count
  // as a value and overwrites that default.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail(Expected(At(where, key), "a string"));
  out = it->get<std::string>();
  return {};
}

Result<void> ParseWebSocket(const json::Value& v, std::string_view where, WebSocketSettings& ws) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(Expected(where, "an object"));
  if (auto r = GetString(v, where, "path", ws.path); !r) return r;
  // An explicit "" has replaced the default by now, and front() below needs at least one
  // character. A path "chat" becomes "/chat".
  if (ws.path.empty()) ws.path = "/";
  if (ws.path.front() != '/') ws.path.insert(ws.path.begin(), '/');
  for (char c : ws.path) {
    // Spaces and control characters would break the HTTP request line. Without the cast, a UTF-8
    // byte such as 0xC3 is negative where char is signed and would be refused as well.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return Fail(Errorf("%s.path: invalid character", where));
  }
  auto h = v.find("headers");
  if (h != v.end() && !h->is_null()) {
    std::string hw = At(where, "headers");
    if (!h->is_object()) return Fail(Expected(hw, "an object"));
    for (auto it = h->begin(); it != h->end(); ++it) {
      if (!it->is_string()) return Fail(Expected(At(hw, it.key()), "a string"));
      const std::string& name = it.key();
      std::string value = it->get<std::string>();
      bool bad_name = name.empty() || name.find_first_of(" \t\r\n:") != std::string::npos;
      // A line break inside a name or value would end the header line early and turn the rest into
      // another header.
      if (bad_name || value.find_first_of("\r\n") != std::string::npos)
        return Fail(Errorf("%s: invalid header", At(hw, name)));
      std::string lower = ToLower(name);
      // The lowered copy serves only the comparisons; the map keeps the name as written. Upgrade,
      // Connection and Sec-WebSocket-* belong to the WebSocket handshake itself, so configured
      // ones are dropped without an error.
      if (lower == "host") {
        ws.host = value;
      } else if (lower != "upgrade" && lower != "connection" && lower.rfind("sec-websocket-", 0) != 0) {
        ws.headers[name] = value;
      }
    }
  }
  return {};
}

Result<void> ParseTls(const json::Value& v, std::string_view where, TlsSettings& tls) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(Expected(where, "an object"));
  if (auto r = GetString(v, where, "serverName", tls.server_name); !r) return r;
  auto ai = v.find("allowInsecure");
  if (ai != v.end() && !ai->is_null()) {
    if (!ai->is_boolean()) return Fail(Expected(At(where, "allowInsecure"), "a boolean"));
    tls.allow_insecure = ai->get<bool>();
  }
  auto alpn = v.find("alpn");
  if (alpn != v.end() && !alpn->is_null()) {
    if (!alpn->is_array()) return Fail(Expected(At(where, "alpn"), "a list"));
    for (size_t i = 0; i < alpn->size(); ++i) {
      const auto& e = (*alpn)[i];
      std::string ew = Sprintf("%s.alpn[%d]", where, i);
      if (!e.is_string()) return Fail(Expected(ew, "a string"));
      std::string p = e.get<std::string>();
      // ALPN sends each name behind a one-byte length, hence 1 to 255 bytes.
      if (p.empty() || p.size() > 255) return Fail(Errorf("%s: invalid protocol name", ew));
      tls.alpn.push_back(p);
    }
  }
  auto certs = v.find("certificates");
  if (certs != v.end() && !certs->is_null()) {
    std::string cw = At(where, "certificates");
    if (!certs->is_array()) return Fail(Expected(cw, "a list"));
    for (size_t i = 0; i < certs->size(); ++i) {
      const auto& c = (*certs)[i];
      std::string ew = Sprintf("%s[%d]", cw, i);
      if (!c.is_object()) return Fail(Expected(ew, "an object"));
      std::string usage;
      if (auto r = GetString(c, ew, "usage", usage); !r) return r;
      // An entry without a usage is skipped too, before its certificate is looked at.
      if (usage != "verify") continue;  // server-side usages mean nothing to a client
      auto lines = c.find("certificate");
      if (lines == c.end() || !lines->is_array()) return Fail(Expected(At(ew, "certificate"), "a list"));
      std::string pem;
      for (const auto& l : *lines) {
        if (!l.is_string()) return Fail(Expected(At(ew, "certificate"), "a list of strings"));
        // The list holds the PEM text line by line; PEM needs the breaks put back.
        pem += l.get<std::string>() + "\n";
      }
      tls.verify_pems.push_back(pem);
    }
  }
  return {};
}

}  // namespace

Result<StreamSettings> ParseStreamSettings(const json::Value& v, std::string_view where) {
  StreamSettings s;
  if (v.is_null()) return s;
  if (!v.is_object()) return Fail(Expected(where, "an object"));
  std::string network = "tcp", security = "none";
  if (auto r = GetString(v, where, "network", network); !r) return Fail(r.error());
  if (auto r = GetString(v, where, "security", security); !r) return Fail(r.error());
  // An empty string selects the default here and for security below. Matching is case-sensitive,
  // so "WS" is refused.
  if (network == "tcp" || network == "raw" || network.empty()) {
    s.network = StreamSettings::Network::kTcp;
  } else if (network == "ws" || network == "websocket") {
    s.network = StreamSettings::Network::kWebSocket;
  } else {
    return Fail(Errorf("%s.network: unsupported transport %q", where, network));
  }
  if (security == "none" || security.empty()) {
    s.security = StreamSettings::Security::kNone;
  } else if (security == "tls") {
    s.security = StreamSettings::Security::kTls;
  } else {
    return Fail(Errorf("%s.security: unsupported security %q", where, security));
  }
  // Returns a reference, so the null standing for an absent member must outlive the call, hence
  // static. Both parsers return at once on null.
  auto member = [&](const char* key) -> const json::Value& {
    static const json::Value kNull;
    auto it = v.find(key);
    return it == v.end() ? kNull : *it;
  };
  if (auto r = ParseWebSocket(member("wsSettings"), At(where, "wsSettings"), s.ws); !r) return Fail(r.error());
  if (auto r = ParseTls(member("tlsSettings"), At(where, "tlsSettings"), s.tls); !r) return Fail(r.error());
  return s;
}

}  // namespace orlix::engine::transport

/*
 * Turns the JSON of one outbound into a ServerConfig, or into an error that names the path of the
 * offending value. ParseServer finds the protocol first, then hands the settings to ParseVnext or
 * ParseServers, and last reads the stream settings. The helpers pass the path along as text and
 * stop at the first error. Only the first server and its first user are used.
 */
#include "common/format.h"
#include "engine/protocols/protocols.h"

namespace orlix::engine::protocols {

namespace {

using json::Value;

// The two forms chain into paths: At("outbounds[0]", "settings") gives "outbounds[0].settings",
// and the index form turns "users" into "users[0]".
std::string At(std::string_view where, std::string_view key) { return std::string(where) + "." + std::string(key); }
std::string At(std::string_view where, size_t i) { return std::string(where) + "[" + std::to_string(i) + "]"; }
Error Expected(std::string_view where, std::string_view what) { return Errorf("%s: expected %s", where, what); }

// A missing key and an explicit null look the same to callers. The reference points into obj or to
// the static null, so obj must outlive it.
const Value& Member(const Value& obj, const char* key) {
  static const Value kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// An absent optional value comes back as an empty string, which callers take as the default. An
// empty string also passes as a required value, so callers that need text test for it themselves.
Result<std::string> String(const Value& obj, std::string_view where, const char* key, bool required) {
  const Value& v = Member(obj, key);
  if (v.is_null()) {
    if (required) return Fail(Errorf("%s: missing", At(where, key)));
    return std::string();
  }
  if (!v.is_string()) return Fail(Expected(At(where, key), "a string"));
  return v.get<std::string>();
}

// The first element of a list of objects under `key`.
Result<const Value*> FirstObject(const Value& obj, std::string_view where, const char* key) {
  const Value& list = Member(obj, key);
  std::string w = At(where, key);
  if (list.is_null()) return Fail(Errorf("%s: missing", w));
  if (!list.is_array()) return Fail(Expected(w, "a list"));
  if (list.empty()) return Fail(Errorf("%s: empty", w));
  // Checks every element although only the first is used, so a malformed later entry is still
  // reported with its index.
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object()) return Fail(Expected(At(w, i), "an object"));
  }
  // Points into the caller's JSON, which must stay alive and unchanged while the result is in use.
  return &list[0];
}

// "address" and "port" of a server entry.
Result<void> Endpoint(const Value& server, std::string_view where, ServerConfig& c) {
  auto address = String(server, where, "address", true);
  if (!address) return Fail(address.error());
  if (address->empty() || address->size() > 255) return Fail(Errorf("%s: invalid address", At(where, "address")));
  c.address = Address::FromHost(*address);
  const Value& port = Member(server, "port");
  if (port.is_null()) return Fail(Errorf("%s: missing", At(where, "port")));
  // The range is checked on the 64-bit value, before the cast below: 65536 would otherwise become
  // 0 there.
  if (!port.is_number_integer() || port.get<int64_t>() < 1 || port.get<int64_t>() > 65535)
    return Fail(Expected(At(where, "port"), "a port number (1-65535)"));
  c.port = static_cast<uint16_t>(port.get<int64_t>());
  return {};
}

// An absent value and "none" both mean no encoding. Any other unknown name is an error, so a
// typing mistake doesn't quietly switch the encoding off.
Result<void> PacketEncodingOf(const Value& user, std::string_view where, ServerConfig& c) {
  auto pe = String(user, where, "packetEncoding", false);
  if (!pe) return Fail(pe.error());
  if (*pe == "xudp") {
    c.packet_encoding = PacketEncoding::kXudp;
  } else if (pe->empty() || *pe == "none") {
    c.packet_encoding = PacketEncoding::kNone;
  } else {
    return Fail(Errorf("%s: unsupported packet encoding %q", At(where, "packetEncoding"), *pe));
  }
  return {};
}

// Shared by VLESS and VMess, whose users both carry an id and a packet encoding.
Result<void> UserId(const Value& user, std::string_view where, ServerConfig& c) {
  auto id = String(user, where, "id", true);
  if (!id) return Fail(id.error());
  auto uuid = ParseUuid(*id);
  if (!uuid) return Fail(Errorf("%s: not a UUID", At(where, "id")));
  c.id = *uuid;
  return PacketEncodingOf(user, where, c);
}

Result<void> ParseVnext(const Value& settings, std::string_view where, ServerConfig& c) {
  auto server = FirstObject(settings, where, "vnext");
  if (!server) return Fail(server.error());
  std::string sw = At(At(where, "vnext"), 0);
  // Fills the address and port in c directly. On an error c may be partly filled, which does no
  // harm because ParseServer then discards it.
  if (auto r = Endpoint(**server, sw, c); !r) return r;
  auto user = FirstObject(**server, sw, "users");
  if (!user) return Fail(user.error());
  std::string uw = At(At(sw, "users"), 0);
  if (auto r = UserId(**user, uw, c); !r) return r;
  // VLESS ends in this branch. A non-empty flow is refused instead of ignored, so a configuration
  // that depends on one fails at load time.
  if (c.protocol == Protocol::kVless) {
    auto enc = String(**user, uw, "encryption", false);
    if (!enc) return Fail(enc.error());
    if (!enc->empty() && *enc != "none") return Fail(Errorf("%s: must be \"none\"", At(uw, "encryption")));
    auto flow = String(**user, uw, "flow", false);
    if (!flow) return Fail(flow.error());
    if (!flow->empty()) return Fail(Errorf("%s: unsupported flow %q", At(uw, "flow"), *flow));
    return {};
  }
  const Value& alter = Member(**user, "alterId");
  // alterId may be left out, which counts as 0; any other integer is refused because only the AEAD
  // header is supported.
  if (!alter.is_null()) {
    if (!alter.is_number_integer()) return Fail(Expected(At(uw, "alterId"), "an integer"));
    if (alter.get<int64_t>() != 0) return Fail(Errorf("%s: only 0 (AEAD header) is supported", At(uw, "alterId")));
  }
  auto sec = String(**user, uw, "security", false);
  if (!sec) return Fail(sec.error());
  // "auto" isn't negotiated or chosen by hardware: like an absent value, it means AES-128-GCM.
  if (sec->empty() || *sec == "auto" || *sec == "aes-128-gcm") {
    c.vmess_security = vmess::Security::kAes128Gcm;
  } else if (*sec == "chacha20-poly1305") {
    c.vmess_security = vmess::Security::kChaCha20Poly1305;
  } else if (*sec == "none") {
    c.vmess_security = vmess::Security::kNone;
  } else {
    return Fail(Errorf("%s: unsupported security %q", At(uw, "security"), *sec));
  }
  return {};
}

Result<void> ParseServers(const Value& settings, std::string_view where, ServerConfig& c) {
  auto server = FirstObject(settings, where, "servers");
  if (!server) return Fail(server.error());
  std::string sw = At(At(where, "servers"), 0);
  if (auto r = Endpoint(**server, sw, c); !r) return r;
  // Reads c.protocol, so ParseServer must have set it before this call.
  switch (c.protocol) {
    case Protocol::kTrojan: {
      auto pw = String(**server, sw, "password", true);
      if (!pw) return Fail(pw.error());
      if (pw->empty()) return Fail(Errorf("%s: empty", At(sw, "password")));
      c.password = *pw;
      return {};
    }
    case Protocol::kShadowsocks: {
      auto method = String(**server, sw, "method", true);
      if (!method) return Fail(method.error());
      // The method is looked up before the password is read, so an unknown cipher is the error
      // reported when both are wrong.
      auto m = shadowsocks::FindMethod(*method);
      if (!m) return Fail(Errorf("%s: unsupported method %q", At(sw, "method"), *method));
      c.method = *m;
      auto pw = String(**server, sw, "password", true);
      if (!pw) return Fail(pw.error());
      if (pw->empty()) return Fail(Errorf("%s: empty", At(sw, "password")));
      c.password = *pw;
      return {};
    }
    default: {  // socks, http: optional users[0] with user and pass
      const Value& users = Member(**server, "users");
      if (users.is_null()) return {};
      if (!users.is_array()) return Fail(Expected(At(sw, "users"), "a list"));
      // No users, or an empty list, leaves user and password empty. The HTTP outbound then sends
      // no Proxy-Authorization header.
      if (users.empty()) return {};
      std::string uw = At(At(sw, "users"), 0);
      if (!users[0].is_object()) return Fail(Expected(uw, "an object"));
      auto user = String(users[0], uw, "user", true);
      if (!user) return Fail(user.error());
      // Only the user name is required here; a missing pass becomes an empty password.
      auto pass = String(users[0], uw, "pass", false);
      if (!pass) return Fail(pass.error());
      // SOCKS5 password authentication sends each length in one byte, so 255 is its limit. HTTP
      // puts both in a header and has no such bound.
      if (c.protocol == Protocol::kSocks && (user->size() > 255 || pass->size() > 255))
        return Fail(Errorf("%s: user and pass must be at most 255 bytes", uw));
      c.user = *user;
      c.password = *pass;
      return {};
    }
  }
}

struct Known {
  std::string_view name;
  Protocol protocol;
};
// The single list of supported names: both IsServerProtocol and ParseServer search it. A protocol
// added here also needs a branch in the settings parsers, or it falls into the socks and http
// default.
constexpr Known kProtocols[] = {{"vless", Protocol::kVless},   {"vmess", Protocol::kVmess},
                                {"trojan", Protocol::kTrojan}, {"shadowsocks", Protocol::kShadowsocks},
                                {"socks", Protocol::kSocks},   {"http", Protocol::kHttp}};

}  // namespace

// The comparison is exact, so "VLESS" isn't recognised.
bool IsServerProtocol(std::string_view protocol) {
  for (const auto& k : kProtocols) {
    if (k.name == protocol) return true;
  }
  return false;
}

Result<std::shared_ptr<const ServerConfig>> ParseServer(const json::Value& outbound, std::string_view where) {
  if (!outbound.is_object()) return Fail(Expected(where, "an object"));
  auto name = String(outbound, where, "protocol", true);
  if (!name) return Fail(name.error());
  // Built as a mutable object and returned as a pointer to const, so holders can share it without
  // changing it.
  auto c = std::make_shared<ServerConfig>();
  bool known = false;
  for (const auto& k : kProtocols) {
    if (k.name == *name) {
      c->protocol = k.protocol;
      known = true;
    }
  }
  if (!known) return Fail(Errorf("%s: unknown server protocol %q", At(where, "protocol"), *name));

  const Value& settings = Member(outbound, "settings");
  std::string sw = At(where, "settings");
  if (settings.is_null()) return Fail(Errorf("%s: missing", sw));
  if (!settings.is_object()) return Fail(Expected(sw, "an object"));
  // VLESS and VMess keep their server under "vnext", the other four under "servers". Both parsers
  // put sw in front of the paths in their errors.
  auto r = c->protocol == Protocol::kVless || c->protocol == Protocol::kVmess ? ParseVnext(settings, sw, *c)
                                                                             : ParseServers(settings, sw, *c);
  if (!r) return Fail(r.error());

  // A missing streamSettings isn't an error at this point; it reaches the parser as null, and the
  // parser decides.
  auto stream = transport::ParseStreamSettings(Member(outbound, "streamSettings"), At(where, "streamSettings"));
  if (!stream) return Fail(stream.error());
  c->stream = std::move(*stream);
  return std::shared_ptr<const ServerConfig>(std::move(c));
}

}  // namespace orlix::engine::protocols

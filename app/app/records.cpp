/*
 * Converts the page's records to and from JSON objects, one chained call per key, so a key renamed
 * in a writer has to be renamed in its reader too. The plain records rely on the reader's own
 * checks alone. ConnectOpts is stricter: it steers the connection, so its reader also refuses
 * nulls and unknown words before the options are used.
 */
#include "app/app/records.h"

#include "common/format.h"

namespace orlix::app {

using json::ObjectWriter;

// The session is written as it stands, so it has to go through withoutToken before it is put in
// the record.
json::Value ToJson(const Info& i) {
  return ObjectWriter()
      .Set("version", i.version)
      .Set("device", i.device)
      .Set("os", i.os)
      .Set("settings", i.settings)
      .Set("autorun", i.autorun)
      .Set("session", i.session ? ToJson(*i.session) : json::Value())
      .Set("service", i.service)
      .Set("host", i.host)
      .Set("updated", i.updated)
      .Set("connect", i.connect)
      .Take();
}

Result<void> FromJson(const json::Value& v, Info& i) {
  return json::ObjectReader(v)
      .Get("version", i.version)
      .Get("device", i.device)
      .Get("os", i.os)
      .Get("settings", i.settings)
      .Get("autorun", i.autorun)
      .Get("session", i.session)
      .Get("service", i.service)
      .Get("host", i.host)
      .Get("updated", i.updated)
      .Get("connect", i.connect)
      .Finish();
}

// An empty server list is written as null rather than [], so whoever reads the key must accept
// both.
json::Value ToJson(const Account& a) {
  return ObjectWriter()
      .Set("username", a.username)
      .Set("via", a.via)
      .Set("status", a.status)
      .Set("expireAt", a.expireAt)
      .Set("deviceLimit", a.deviceLimit)
      .Set("activeDevices", a.activeDevices)
      .Set("usedBytes", a.usedBytes)
      .Set("limitBytes", a.limitBytes)
      .Set("servers", a.servers.empty() ? json::Value() : json::Encode(a.servers))
      .Set("motd", a.motd)
      .Set("kicked", a.kicked)
      .Take();
}

Result<void> FromJson(const json::Value& v, Account& a) {
  return json::ObjectReader(v)
      .Get("username", a.username)
      .Get("via", a.via)
      .Get("status", a.status)
      .Get("expireAt", a.expireAt)
      .Get("deviceLimit", a.deviceLimit)
      .Get("activeDevices", a.activeDevices)
      .Get("usedBytes", a.usedBytes)
      .Get("limitBytes", a.limitBytes)
      .Get("servers", a.servers)
      .Get("motd", a.motd)
      .Get("kicked", a.kicked)
      .Finish();
}

json::Value ToJson(const TGStart& t) {
  return ObjectWriter().Set("sessionId", t.sessionId).Set("botUrl", t.botUrl).Take();
}

Result<void> FromJson(const json::Value& v, TGStart& t) {
  return json::ObjectReader(v).Get("sessionId", t.sessionId).Get("botUrl", t.botUrl).Finish();
}

namespace {

// Matches the whole value, letter case included: "TUN" is refused where "tun" is known. The error
// names the key and the value.
Result<void> OneOf(std::string_view key, const std::string& value, std::initializer_list<std::string_view> known) {
  for (std::string_view k : known) {
    if (value == k) return {};
  }
  return Fail(Errorf("%s: unknown value %q", key, value));
}

}  // namespace

// Checks in three steps, the presence of keys, then nulls, then known words, and returns the first
// failure. The fields are filled before the last two steps, so after a failure the options may
// hold refused values and must not be used.
Result<void> FromJson(const json::Value& v, ConnectOpts& o) {
  auto r = json::ObjectReader(v)
               .Require("mode", o.mode)
               .Require("killSwitch", o.killSwitch)
               .Require("ruDirect", o.ruDirect)
               .Require("adBlock", o.adBlock)
               .Require("splitMode", o.splitMode)
               .Get("splitApps", o.splitApps)
               .Finish();
  // This return has to come before the loop below, since at() throws for a key that is not there.
  if (!r) return r;
  // A null is not a value of its key: Require lets it through untouched.
  for (const char* key : {"mode", "killSwitch", "ruDirect", "adBlock", "splitMode"}) {
    // Without this, "killSwitch": null would pass and silently leave the switch at its default of
    // false.
    if (v.at(key).is_null()) return Fail(Errorf("%s: missing", key));
  }
  if (auto m = OneOf("mode", o.mode, {"proxy", "tun"}); !m) return m;
  return OneOf("splitMode", o.splitMode, {"off", "bypass", "only"});
}

json::Value ToJson(const ConnectOpts& o) {
  return ObjectWriter()
      .Set("mode", o.mode)
      .Set("killSwitch", o.killSwitch)
      .Set("ruDirect", o.ruDirect)
      .Set("adBlock", o.adBlock)
      .Set("splitMode", o.splitMode)
      .Set("splitApps", o.splitApps)
      .Take();
}

// Works on its own copy, so the session kept for later requests still has its token.
api::Session withoutToken(api::Session s) {
  s.appToken.clear();
  return s;
}

}  // namespace orlix::app

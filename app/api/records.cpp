/*
 * Turns the backend's records and the saved session into JSON and back, with one ToJson and one
 * FromJson for each struct. ToJson gathers the members in an ObjectWriter and hands over the
 * finished value with Take; FromJson asks an ObjectReader for the same keys, fills the caller's
 * struct in place and reports the outcome through Finish. The two halves of a pair are tied only
 * by their key strings, so a key renamed in one has to be renamed in the other.
 */
#include "app/api/records.h"

namespace orlix::api {

// The token is written like the other members, since this form has to bring back a whole session
// from disk. App::Core::Info therefore passes the session through withoutToken before it goes to
// the page.
json::Value ToJson(const Session& s) {
  return json::ObjectWriter()
      .Set("username", s.username)
      .Set("siteName", s.siteName)
      .Set("telegramId", s.telegramId)
      .Set("appToken", s.appToken)
      .Set("via", s.via)
      .Take();
}

// The members are filled before Finish gives its verdict, so a caller has to check the result
// before it uses s.
Result<void> FromJson(const json::Value& v, Session& s) {
  return json::ObjectReader(v)
      .Get("username", s.username)
      .Get("siteName", s.siteName)
      .Get("telegramId", s.telegramId)
      .Get("appToken", s.appToken)
      .Get("via", s.via)
      .Finish();
}

json::Value ToJson(const apiUser& u) {
  return json::ObjectWriter()
      .Set("siteName", u.siteName)
      .Set("tgUsername", u.tgUsername)
      .Set("telegramChatId", u.telegramChatId)
      .Set("telegramId", u.telegramId)
      .Take();
}

Result<void> FromJson(const json::Value& v, apiUser& u) {
  return json::ObjectReader(v)
      .Get("siteName", u.siteName)
      .Get("tgUsername", u.tgUsername)
      .Get("telegramChatId", u.telegramChatId)
      .Get("telegramId", u.telegramId)
      .Finish();
}

json::Value ToJson(const HSUser& u) {
  return json::ObjectWriter()
      .Set("status", u.status)
      .Set("expireAt", u.expireAt)
      .Set("deviceLimit", u.deviceLimit)
      .Set("activeDevices", u.activeDevices)
      .Set("usedTrafficBytes", u.usedTrafficBytes)
      .Set("trafficLimitBytes", u.trafficLimitBytes)
      .Take();
}

Result<void> FromJson(const json::Value& v, HSUser& u) {
  return json::ObjectReader(v)
      .Get("status", u.status)
      .Get("expireAt", u.expireAt)
      .Get("deviceLimit", u.deviceLimit)
      .Get("activeDevices", u.activeDevices)
      .Get("usedTrafficBytes", u.usedTrafficBytes)
      .Get("trafficLimitBytes", u.trafficLimitBytes)
      .Finish();
}

json::Value ToJson(const HSTabs& t) { return json::ObjectWriter().Set("ai", t.ai).Set("games", t.games).Take(); }

Result<void> FromJson(const json::Value& v, HSTabs& t) {
  return json::ObjectReader(v).Get("ai", t.ai).Get("games", t.games).Finish();
}

// outboundConfig is already a json::Value and goes in as a nested value; no struct here describes
// its fields, so a new protocol needs no change in this pair.
json::Value ToJson(const HSServer& s) {
  return json::ObjectWriter()
      .Set("id", s.id)
      .Set("name", s.name)
      .Set("outboundConfig", s.outboundConfig)
      .Set("tabs", s.tabs)
      .Take();
}

Result<void> FromJson(const json::Value& v, HSServer& s) {
  return json::ObjectReader(v)
      .Get("id", s.id)
      .Get("name", s.name)
      .Get("outboundConfig", s.outboundConfig)
      .Get("tabs", s.tabs)
      .Finish();
}

json::Value ToJson(const AppConfig& c) {
  return json::ObjectWriter().Set("apiHosts", c.apiHosts).Set("motd", c.motd).Take();
}

Result<void> FromJson(const json::Value& v, AppConfig& c) {
  return json::ObjectReader(v).Get("apiHosts", c.apiHosts).Get("motd", c.motd).Finish();
}

json::Value ToJson(const Handshake& h) {
  return json::ObjectWriter()
      .Set("authenticated", h.authenticated)
      .Set("kicked", h.kicked)
      .Set("requiresAuth", h.requiresAuth)
      .Set("user", h.user)
      .Set("servers", h.servers)
      .Set("appConfig", h.appConfig)
      .Take();
}

Result<void> FromJson(const json::Value& v, Handshake& h) {
  return json::ObjectReader(v)
      .Get("authenticated", h.authenticated)
      .Get("kicked", h.kicked)
      .Get("requiresAuth", h.requiresAuth)
      .Get("user", h.user)
      .Get("servers", h.servers)
      .Get("appConfig", h.appConfig)
      .Finish();
}

}  // namespace orlix::api

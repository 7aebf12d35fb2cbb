/*
 * Turns the records of the pipe protocol into JSON objects and back, with a ToJson and a FromJson
 * overload for each type. A writer chains its keys onto an ObjectWriter and takes the finished
 * value; a reader names the same keys to an ObjectReader and returns what Finish reports. Only the
 * key strings tie the two halves together, so a key must be added or changed in both. SetOmitEmpty
 * marks the keys a receiver may find missing.
 */
#include "service/ipc/records.h"

namespace orlix::ipc {

using json::ObjectReader;
using json::ObjectWriter;
using json::Value;

Value ToJson(const Request& r) {
  return ObjectWriter().Set("id", r.id).Set("method", r.method).SetOmitEmpty("params", r.params).Take();
}

Result<void> FromJson(const Value& v, Request& r) {
  return ObjectReader(v).Get("id", r.id).Get("method", r.method).Get("params", r.params).Finish();
}

Value ToJson(const Response& r) {
  ObjectWriter w;
  w.Set("id", r.id);
  // The error wins: a response holding both loses its result on the wire. With neither, only the
  // id is sent, as in {"id":7}.
  if (r.error.empty()) w.SetOmitEmpty("result", r.result);
  w.SetOmitEmpty("error", r.error);
  return w.Take();
}

Result<void> FromJson(const Value& v, Response& r) {
  // The either-or rule is not applied on reading: a message with both keys is read into both
  // fields, so look at error before result.
  return ObjectReader(v).Get("id", r.id).Get("result", r.result).Get("error", r.error).Finish();
}

// Counters and rates are written even at zero, so an idle status still carries them; only the two
// proxy addresses and the error text are dropped.
Value ToJson(const Status& s) {
  return ObjectWriter()
      .Set("state", s.state)
      .Set("since", s.since)
      .Set("server", s.server)
      .Set("mode", s.mode)
      .Set("rx", s.rx)
      .Set("tx", s.tx)
      .Set("rxRate", s.rx_rate)
      .Set("txRate", s.tx_rate)
      .SetOmitEmpty("proxyHttp", s.proxy_http)
      .SetOmitEmpty("proxySocks", s.proxy_socks)
      .SetOmitEmpty("error", s.error)
      .Take();
}

Result<void> FromJson(const Value& v, Status& s) {
  // proxyHttp, proxySocks and error are asked for like the rest, though a message from ToJson
  // lacks them when they were empty.
  return ObjectReader(v)
      .Get("state", s.state)
      .Get("since", s.since)
      .Get("server", s.server)
      .Get("mode", s.mode)
      .Get("rx", s.rx)
      .Get("tx", s.tx)
      .Get("rxRate", s.rx_rate)
      .Get("txRate", s.tx_rate)
      .Get("proxyHttp", s.proxy_http)
      .Get("proxySocks", s.proxy_socks)
      .Get("error", s.error)
      .Finish();
}

Value ToJson(const Split& s) { return ObjectWriter().Set("mode", s.mode).Set("apps", s.apps).Take(); }

Result<void> FromJson(const Value& v, Split& s) {
  return ObjectReader(v).Get("mode", s.mode).Get("apps", s.apps).Finish();
}

// No key is left out here, so a switch that is off travels as an explicit false.
Value ToJson(const ConnectParams& p) {
  return ObjectWriter()
      .Set("outbounds", p.outbounds)
      .Set("server", p.server)
      .Set("mode", p.mode)
      .Set("killSwitch", p.kill_switch)
      .Set("ruDirect", p.ru_direct)
      .Set("adBlock", p.ad_block)
      .Set("split", p.split)
      .Take();
}

Result<void> FromJson(const Value& v, ConnectParams& p) {
  return ObjectReader(v)
      .Get("outbounds", p.outbounds)
      .Get("server", p.server)
      .Get("mode", p.mode)
      .Get("killSwitch", p.kill_switch)
      .Get("ruDirect", p.ru_direct)
      .Get("adBlock", p.ad_block)
      .Get("split", p.split)
      .Finish();
}

// Both fields are optional<bool>, and false is a different request from absent: one turns the
// helper off, the other leaves it alone. Do not collapse them to a plain bool.
Value ToJson(const BypassParams& p) { return ObjectWriter().Set("discord", p.discord).Set("tg", p.tg).Take(); }

Result<void> FromJson(const Value& v, BypassParams& p) {
  return ObjectReader(v).Get("discord", p.discord).Get("tg", p.tg).Finish();
}

// The two helpers report independently, so one can be "on" while the other is "error" with its own
// text.
Value ToJson(const BypassStatus& s) {
  return ObjectWriter()
      .Set("discord", s.discord)
      .SetOmitEmpty("discordError", s.discord_error)
      .Set("tg", s.tg)
      .SetOmitEmpty("tgError", s.tg_error)
      .SetOmitEmpty("tgLink", s.tg_link)
      .Take();
}

Result<void> FromJson(const Value& v, BypassStatus& s) {
  return ObjectReader(v)
      .Get("discord", s.discord)
      .Get("discordError", s.discord_error)
      .Get("tg", s.tg)
      .Get("tgError", s.tg_error)
      .Get("tgLink", s.tg_link)
      .Finish();
}

Value ToJson(const Hello& h) {
  return ObjectWriter().Set("version", h.version).Set("serviceVersion", h.service_version).Take();
}

Result<void> FromJson(const Value& v, Hello& h) {
  return ObjectReader(v).Get("version", h.version).Get("serviceVersion", h.service_version).Finish();
}

// Only the request has a pair here; the answer, PingResult, is a plain map without an overload of
// its own.
Value ToJson(const PingParams& p) { return ObjectWriter().Set("servers", p.servers).Take(); }

Result<void> FromJson(const Value& v, PingParams& p) { return ObjectReader(v).Get("servers", p.servers).Finish(); }

Value ToJson(const UpdateAuto& u) { return ObjectWriter().Set("on", u.on).Take(); }

Result<void> FromJson(const Value& v, UpdateAuto& u) { return ObjectReader(v).Get("on", u.on).Finish(); }

// A size or checkedAt of zero is left out, so a receiver cannot tell zero from not known. progress
// is written even at 0, as a download that has just begun has that value. The member is auto_
// because auto is a C++ keyword; the key has no underscore.
Value ToJson(const UpdateState& s) {
  return ObjectWriter()
      .Set("current", s.current)
      .SetOmitEmpty("latest", s.latest)
      .SetOmitEmpty("notes", s.notes)
      .SetOmitEmpty("size", s.size)
      .Set("available", s.available)
      .Set("phase", s.phase)
      .Set("progress", s.progress)
      .SetOmitEmpty("error", s.error)
      .Set("auto", s.auto_)
      .SetOmitEmpty("checkedAt", s.checked_at)
      .Take();
}

Result<void> FromJson(const Value& v, UpdateState& s) {
  return ObjectReader(v)
      .Get("current", s.current)
      .Get("latest", s.latest)
      .Get("notes", s.notes)
      .Get("size", s.size)
      .Get("available", s.available)
      .Get("phase", s.phase)
      .Get("progress", s.progress)
      .Get("error", s.error)
      .Get("auto", s.auto_)
      .Get("checkedAt", s.checked_at)
      .Finish();
}

}  // namespace orlix::ipc

/*
 * Tests the JSON layer through two sample records, one nested in a list of the other. Their ToJson
 * and FromJson overloads make them satisfy the Record concept, so DecodeText and Encode reach them
 * by argument-dependent lookup. Rec mixes required, omitted, optional and raw fields. The tests
 * compare dumped text for order and omission, then check the path and wording of errors.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orlix {
namespace {

struct Inner {
  std::string host;
  int port = 0;
};
json::Value ToJson(const Inner& i) { return json::ObjectWriter().Set("host", i.host).Set("port", i.port).Take(); }
// Errors here name only the field; Decode puts the outer path in front, turning "host: ..." into
// "servers[0].host: ...".
Result<void> FromJson(const json::Value& v, Inner& i) {
  return json::ObjectReader(v).Get("host", i.host).Get("port", i.port).Finish();
}

struct Rec {
  std::string state;
  std::string error;
  int64_t since = 0;
  uint64_t rx = 0;
  bool kill = false;
  std::optional<bool> tristate;
  json::Value raw;
  std::vector<std::string> apps;
  std::map<std::string, int> ping;
  std::vector<Inner> servers;
};
// Set writes since even when it is 0. A tristate of false is written too, since only a missing
// optional is skipped, while a false killSwitch is left out.
json::Value ToJson(const Rec& r) {
  return json::ObjectWriter()
      .Set("state", r.state)
      .SetOmitEmpty("error", r.error)
      .Set("since", r.since)
      .SetOmitEmpty("rx", r.rx)
      .SetOmitEmpty("killSwitch", r.kill)
      .Set("tristate", r.tristate)
      .SetOmitEmpty("outbound", r.raw)
      .SetOmitEmpty("apps", r.apps)
      .SetOmitEmpty("ping", r.ping)
      .SetOmitEmpty("servers", r.servers)
      .Take();
}
Result<void> FromJson(const json::Value& v, Rec& r) {
  return json::ObjectReader(v)
      .Get("state", r.state)
      .Get("error", r.error)
      .Get("since", r.since)
      .Get("rx", r.rx)
      .Get("killSwitch", r.kill)
      .Get("tristate", r.tristate)
      .Get("outbound", r.raw)
      .Get("apps", r.apps)
      .Get("ping", r.ping)
      .Get("servers", r.servers)
      .Finish();
}

TEST(Json, FixedKeyOrderAndOmitEmpty) {
  Rec r;
  r.state = "off";
  EXPECT_EQ(json::Dump(ToJson(r)), R"({"state":"off","since":0})");

  r.error = "boom";
  r.since = -5;
  r.rx = 18446744073709551615ull;
  r.kill = true;
  r.tristate = false;
  r.raw = json::Value::parse(R"({"protocol":"vless","z":1,"a":2})");
  r.apps = {"a.exe"};
  // std::map sorts its keys, so "a" is dumped before "b"; the raw value above keeps z before a.
  r.ping = {{"b", 2}, {"a", -1}};
  r.servers = {{"h", 443}};
  EXPECT_EQ(json::Dump(ToJson(r)),
            R"({"state":"off","error":"boom","since":-5,"rx":18446744073709551615,"killSwitch":true,)"
            R"("tristate":false,"outbound":{"protocol":"vless","z":1,"a":2},"apps":["a.exe"],)"
            R"("ping":{"a":-1,"b":2},"servers":[{"host":"h","port":443}]})");

  Rec back;
  ASSERT_TRUE(json::DecodeText(json::Dump(ToJson(r)), back));
  // Rec has no equality operator, so the round trip is compared as text.
  EXPECT_EQ(json::Dump(ToJson(back)), json::Dump(ToJson(r)));
}

TEST(Json, ThreeValuedBoolean) {
  Rec r;
  // Get skips a null for fields that are not raw values, so tristate keeps its initial empty
  // state.
  ASSERT_TRUE(json::DecodeText(R"({"tristate":null})", r));
  EXPECT_EQ(r.tristate, std::nullopt);
  ASSERT_TRUE(json::DecodeText(R"({"tristate":true})", r));
  EXPECT_EQ(r.tristate, true);
  r.tristate.reset();
  EXPECT_FALSE(json::Dump(ToJson(r)).contains("tristate"));
}

TEST(Json, HostileInputBecomesErrors) {
  struct Case {
    std::string text, want;
  };
  // 9223372036854775808 is one above the int64_t maximum: it parses as unsigned and fails the
  // range check. The 30-digit number exceeds uint64_t too, so the parser stores a floating-point
  // value and the type check refuses it. 1e400 does not fit a double and fails in the parser
  // itself, hence the "json: " prefix.
  const Case cases[] = {
      {R"({"state":5})", "state: expected a string"},
      {R"({"since":"5"})", "since: expected an integer"},
      {R"({"since":1.5})", "since: expected an integer"},
      {R"({"since":9223372036854775808})", "since: expected a smaller integer"},
      {R"({"rx":-1})", "rx: expected a non-negative integer"},
      {R"({"rx":123456789012345678901234567890})", "rx: expected an integer"},
      {R"({"apps":"x"})", "apps: expected a list"},
      {R"({"apps":["a",3]})", "apps[1]: expected a string"},
      {R"({"ping":{"a":"x"}})", "ping.a: expected an integer"},
      {R"({"servers":[{"host":1}]})", "servers[0].host: expected a string"},
      {R"({"servers":[7]})", "servers[0]: expected an object"},
      {R"([1,2])", "expected an object"},
      {R"({"state":"on")", "json: "},
      {"", "json: "},
      {"garbage", "json: "},
      {R"({"since":1e400})", "json: "},
      {"\"\xff\"", "json: "},
  };
  for (const auto& c : cases) {
    Rec r;
    auto res = json::DecodeText(c.text, r);
    ASSERT_FALSE(res) << c.text;
    EXPECT_TRUE(res.error().Text().starts_with(c.want)) << c.text << " -> " << res.error().Text();
    EXPECT_FALSE(res.error().Text().contains('\n'));
  }
}

TEST(Json, DeepNestingIsRefused) {
  // 100000 levels are far above kMaxDepth, 256; the 200 levels below must still parse.
  std::string deep(100000, '[');
  auto r = json::Parse(deep + std::string(100000, ']'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().contains("nesting deeper"));
  EXPECT_TRUE(json::Parse(std::string(200, '[') + std::string(200, ']')));
}

TEST(Json, UnknownKeysIgnoredNullsLeaveFields) {
  Rec r;
  r.state = "keep";
  // The unknown key is never looked up, whatever it holds, and the null leaves "keep" in place.
  ASSERT_TRUE(json::DecodeText(R"({"zzz":[1,{"q":2}],"state":null})", r));
  EXPECT_EQ(r.state, "keep");
}

TEST(Json, InvalidUtf8IsReplacedWhenWriting) {
  // The library accepts any bytes in a string value and checks UTF-8 only when dumping, where ff
  // becomes ef bf bd, the encoding of U+FFFD.
  json::Value v = std::string("a\xff");
  EXPECT_EQ(json::Dump(v), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace orlix

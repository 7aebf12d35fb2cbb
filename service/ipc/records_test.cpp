/*
 * Pins the JSON text of the IPC records and what their decoders accept or refuse. Records built in
 * memory pass through ToJson, then are either dumped and compared as text or decoded into a second
 * record and compared field for field. Hand-written texts go straight to json::DecodeText to check
 * absent, null, mistyped and out-of-range values. The tests share no state, so their order does
 * not matter.
 */
#include "service/ipc/records.h"

#include <gtest/gtest.h>

namespace orlix::ipc {
namespace {

// The value is already encoded, which lets records of different types share one table.
struct EncodeCase {
  const char* name;
  json::Value value;
  const char* want;
};

TEST(RecordsTest, EncodesKeysInOrderAndLeavesOutEmptyOnes) {
  // The braces fill fields by position, so a field inserted in the middle of Status shifts these
  // values. Here 1, 2, 3, 4 must come out as rx, tx, rxRate, txRate, and the empty last string
  // must leave no key.
  Status full{"on", 5, "NL", "proxy", 1, 2, 3, 4, "127.0.0.1:10809", "127.0.0.1:10808", ""};
  UpdateState upd_full{"1.0.1", "1.0.2", "n", 7, true, "ready", 100, "e", true, 9};
  const EncodeCase cases[] = {
      {"empty status", ToJson(Status{}),
       R"({"state":"","since":0,"server":"","mode":"","rx":0,"tx":0,"rxRate":0,"txRate":0})"},
      {"proxy status", ToJson(full),
       R"({"state":"on","since":5,"server":"NL","mode":"proxy","rx":1,"tx":2,"rxRate":3,"txRate":4,)"
       R"("proxyHttp":"127.0.0.1:10809","proxySocks":"127.0.0.1:10808"})"},
      {"request without params", ToJson(Request{1, "hello", {}}), R"({"id":1,"method":"hello"})"},
      {"request with params", ToJson(Request{2, "bypass", json::Value::object()}),
       R"({"id":2,"method":"bypass","params":{}})"},
      {"error response drops result", ToJson(Response{3, json::Value(1), "boom"}), R"({"id":3,"error":"boom"})"},
      {"result response", ToJson(Response{4, json::Value{{"ok", true}}, ""}), R"({"id":4,"result":{"ok":true}})"},
      {"bypass absent keys", ToJson(BypassParams{}), "{}"},
      {"bypass false is kept", ToJson(BypassParams{false, true}), R"({"discord":false,"tg":true})"},
      {"bypass status", ToJson(BypassStatus{"off", "", "on", "", "tg://x"}),
       R"({"discord":"off","tg":"on","tgLink":"tg://x"})"},
      {"hello", ToJson(Hello{1, "1.0.1"}), R"({"version":1,"serviceVersion":"1.0.1"})"},
      {"connect", ToJson(ConnectParams{{json::Value{{"protocol", "vless"}}}, "NL", "tun", true, false, true,
                                       Split{"only", {"a.exe"}}}),
       R"({"outbounds":[{"protocol":"vless"}],"server":"NL","mode":"tun","killSwitch":true,"ruDirect":false,)"
       R"("adBlock":true,"split":{"mode":"only","apps":["a.exe"]}})"},
      {"empty update state", ToJson(UpdateState{}),
       R"({"current":"","available":false,"phase":"","progress":0,"auto":false})"},
      {"full update state", ToJson(upd_full),
       R"({"current":"1.0.1","latest":"1.0.2","notes":"n","size":7,"available":true,"phase":"ready",)"
       R"("progress":100,"error":"e","auto":true,"checkedAt":9})"},
      {"ping params", ToJson(PingParams{{{"b", {}}, {"a", {json::Value(1)}}}}), R"({"servers":{"a":[1],"b":[]}})"},
  };
  // Comparing whole texts checks key order too: the ping case lists b before a and expects a
  // first.
  for (const auto& c : cases) EXPECT_EQ(json::Dump(c.value), c.want) << c.name;
}

// An absent key and a null both decode to nullopt, which must stay distinct from an explicit
// false.
TEST(RecordsTest, BypassSwitchesAreThreeValued) {
  struct Case {
    const char* text;
    std::optional<bool> discord, tg;
  } cases[] = {
      {"{}", std::nullopt, std::nullopt},
      {R"({"tg":true})", std::nullopt, true},
      {R"({"discord":false,"tg":null})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    BypassParams p;
    ASSERT_TRUE(json::DecodeText(c.text, p)) << c.text;
    EXPECT_EQ(p.discord, c.discord) << c.text;
    EXPECT_EQ(p.tg, c.tg) << c.text;
  }
}

TEST(RecordsTest, RoundTripsEveryRecord) {
  ConnectParams cp{{json::Value{{"tag", "proxy"}}, json::Value{{"tag", "p2"}}}, "Сервер", "proxy", true, true, false,
                   Split{"bypass", {"C:\\x\\tg.exe", "discord.exe"}}};
  ConnectParams cp2;
  // The trip stays within json::Value; no text is dumped or parsed here.
  ASSERT_TRUE(json::DecodeValue(ToJson(cp), cp2));
  EXPECT_EQ(cp, cp2);
  // 1LL << 40 and the last number need more than 32 bits, so a narrowing conversion on the way
  // would break the equality.
  UpdateState us{"1.0.1", "2.0.0", "notes", 1LL << 40, true, "downloading", 42, "ошибка", true, 1700000000000};
  UpdateState us2;
  ASSERT_TRUE(json::DecodeValue(ToJson(us), us2));
  EXPECT_EQ(us, us2);
  // UINT64_MAX does not fit a signed 64-bit number, while -1 needs the sign. The two empty strings
  // are left out of the JSON and must come back empty.
  Status st{"error", -1, "s", "tun", UINT64_MAX, 0, 1, 2, "", "", "text"};
  Status st2;
  ASSERT_TRUE(json::DecodeValue(ToJson(st), st2));
  EXPECT_EQ(st, st2);
}

TEST(RecordsTest, RejectsWrongTypesAndOutOfRangeNumbers) {
  // Nothing is coerced: "1" is not a number, 1.5 is not cut to 1, and 9223372036854775808 is one
  // above INT64_MAX. The last two are valid JSON but not objects.
  const char* bad_requests[] = {
      R"({"id":"1","method":"hello"})",     R"({"id":1.5,"method":"hello"})",
      R"({"id":9223372036854775808,"method":"x"})", R"({"id":1,"method":7})",
      R"([1,2])",                             R"("hello")",
  };
  for (const char* text : bad_requests) {
    Request r;
    EXPECT_FALSE(json::DecodeText(text, r)) << text;
  }
  Request big;
  // The lowest 64-bit id is still in range, and params may be an array as well as an object.
  ASSERT_TRUE(json::DecodeText(R"({"id":-9223372036854775808,"method":"x","params":[1]})", big));
  EXPECT_EQ(big.id, INT64_MIN);
  EXPECT_EQ(json::Dump(big.params), "[1]");

  ConnectParams cp;
  EXPECT_FALSE(json::DecodeText(R"({"outbounds":{}})", cp));
  // The wrong type sits one level down, so a failure inside split must fail the whole record.
  EXPECT_FALSE(json::DecodeText(R"({"split":{"apps":"x"}})", cp));
  UpdateAuto ua;
  // A number does not stand in for a boolean.
  EXPECT_FALSE(json::DecodeText(R"({"on":1})", ua));
}

}  // namespace
}  // namespace orlix::ipc

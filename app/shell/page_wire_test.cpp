/*
 * Checks the text that crosses between the page and the shell in both directions. Calls from the
 * page go through ParsePageCall, answers and events are compared as whole script strings, and the
 * queue for a page that is not ready is filled past its limit. The tests share no state, and no
 * browser is needed.
 */
#include "app/shell/page_wire.h"

#include <gtest/gtest.h>

namespace orlix::shell {
namespace {

using json::Value;

// A refused call keeps its id where one could be read, because the window answers a bad call by
// that id and stays silent without one. Zero, negative and string ids count as none.
TEST(PageWire, CallsAreReadOrRefusedWithAReason) {
  struct Case {
    const char* text;
    std::optional<int64_t> id;  // known even for an unusable call
    bool ok;
    const char* method;
    const char* runtime;
  } cases[] = {
      {R"({"id":1,"method":"Info","args":[]})", 1, true, "Info", ""},
      {R"({"id":2,"method":"Connect","args":["de-1",{"mode":"proxy"}]})", 2, true, "Connect", ""},
      {R"({"id":3,"method":"Info"})", 3, true, "Info", ""},
      {R"({"id":4,"runtime":"ready","args":[]})", 4, true, "", "ready"},
      {R"({"id":5,"method":"Info","args":"x"})", 5, false, "", ""},
      {R"({"id":6,"method":"","args":[]})", 6, false, "", ""},
      {R"({"id":7,"method":1})", 7, false, "", ""},
      {R"({"id":8,"method":"A","runtime":"ready"})", 8, false, "", ""},
      {R"({"id":9})", 9, false, "", ""},
      {R"({"id":0,"method":"Info"})", std::nullopt, false, "", ""},
      {R"({"id":-3,"method":"Info"})", std::nullopt, false, "", ""},
      {R"({"id":"7","method":"Info"})", std::nullopt, false, "", ""},
      {R"({"method":"Info"})", std::nullopt, false, "", ""},
      {R"([1,2])", std::nullopt, false, "", ""},
      {"{\"id\":1,", std::nullopt, false, "", ""},
      {"", std::nullopt, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedCall p = ParsePageCall(c.text);
    EXPECT_EQ(p.id, c.id);
    // Asserted rather than expected, since the lines below dereference the call.
    ASSERT_EQ(p.call.has_value(), c.ok) << (p.call ? "" : p.call.error().Text());
    if (!c.ok) continue;
    EXPECT_EQ(p.call->method, c.method);
    EXPECT_EQ(p.call->runtime, c.runtime);
    // Holds for the row with id 3 too, where args is left out and an empty array stands in.
    EXPECT_TRUE(p.call->args.is_array());
  }
}

TEST(PageWire, AnswersAndEventsAreScriptCallsWithJson) {
  EXPECT_EQ(AnswerScript(7, Value{{"a", "ё"}}),
            R"(typeof window.__orlixAnswer === 'function' && window.__orlixAnswer({"id":7,"ok":true,"result":{"a":"ё"}}))");
  // The text stays as it is, "</script>" included: the script is evaluated directly and not placed
  // in HTML.
  EXPECT_EQ(AnswerScript(8, std::unexpected(std::string("нет </script>"))),
            R"(typeof window.__orlixAnswer === 'function' && window.__orlixAnswer({"id":8,"ok":false,"error":"нет </script>"}))");
  EXPECT_EQ(EventScript("tray", "toggle"),
            R"(typeof window.__orlixEvent === 'function' && window.__orlixEvent({"name":"tray","data":"toggle"}))");
  // An event without data still carries the key, as null.
  EXPECT_EQ(EventScript("close-request", Value()),
            R"(typeof window.__orlixEvent === 'function' && window.__orlixEvent({"name":"close-request","data":null}))");
}

// Pushing 0 to 69 is six more than the limit, so 0 to 5 are dropped and 6 becomes the oldest.
TEST(PageWire, TheQueueKeepsTheNewest64) {
  EventQueue q;
  for (int i = 0; i < 70; ++i) q.Push(std::to_string(i));
  auto all = q.Take();
  ASSERT_EQ(all.size(), EventQueue::kLimit);
  EXPECT_EQ(all.front(), "6");
  EXPECT_EQ(all.back(), "69");
  EXPECT_TRUE(q.Take().empty());
}

}  // namespace
}  // namespace orlix::shell

/*
 * Wraps parsing and dumping of JSON so that bad input ends as an Error or as replaced characters,
 * not as an exception. The two detail helpers build the error text and the paths, such as
 * "ping.a", that the decoding templates report.
 */
#include "common/json.h"

namespace orlix::json {

namespace detail {

Error Mismatch(std::string_view where, std::string_view expected) {
  if (where.empty()) return Error("expected " + std::string(expected));
  return Error(std::string(where) + ": expected " + std::string(expected));
}

std::string Join(std::string_view where, std::string_view key) {
  if (where.empty()) return std::string(key);
  return std::string(where) + "." + std::string(key);
}

}  // namespace detail

Result<Value> Parse(std::string_view text) {
  // Not derived from the library's exceptions, so it passes through the parser to its own handler
  // and message.
  struct TooDeep {};
  auto limit = [](int depth, Value::parse_event_t, Value&) {
    if (depth > kMaxDepth) throw TooDeep{};  // stops at once instead of reading on
    return true;
  };
  try {
    return Value::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/true);
  } catch (const TooDeep&) {
    return Fail("json: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ..." without the tag.
    std::string_view what = e.what();
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    return Fail("json: " + std::string(what));
  }
}

// Indent -1 means one line. The replace handler matters because the default one throws on invalid
// UTF-8.
std::string Dump(const Value& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string DumpIndented(const Value& v, int indent) {
  return v.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orlix::json

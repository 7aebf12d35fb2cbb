/*
 * Turns the JSON array of a page's call into typed values by position. The typed readers go
 * through next(), which moves a counter, then check null, type and size and report through fail().
 * The counter ends as the number of arguments the operation expects, so problem() compares it with
 * the array's size and is meaningful only once every read is done. An absent argument is not
 * recorded by its reader; the count reveals it.
 */
#include "app/app/args.h"

#include "common/format.h"

namespace orlix::app {

// Keeps a reference to args, so the array must outlive this object; the method name is copied for
// the messages.
Args::Args(std::string_view method, const json::Value& args) : method_(method), args_(args) {}

const json::Value* Args::next() {
  // Counted even when nothing is returned, because problem() needs the number of reads the
  // operation makes.
  size_t at = read_++;
  if (problem_ || !args_.is_array() || at >= args_.size()) return nullptr;
  return &args_[at];
}

const json::Value* Args::nextNotNull(std::string_view name) {
  const json::Value* v = next();
  // A null pointer (no such argument, or an earlier problem) passes through without a message;
  // only a JSON null fails here.
  if (v != nullptr && v->is_null()) {
    fail(name, "missing");
    return nullptr;
  }
  return v;
}

void Args::fail(std::string_view name, std::string_view why) {
  // read_ has already moved past the argument, so it is the argument's number counted from 1: a
  // null password gives "Login: argument 2 (password): missing".
  if (!problem_) problem_ = Sprintf("%s: argument %d (%s): %s", method_, read_, name, why);
}

// The limit is in bytes and inclusive. Nested lists and objects are walked too, and a failure
// inside them is reported under the outer argument's name.
bool Args::checkTexts(const json::Value& v, std::string_view name, size_t max) {
  if (v.is_string() && v.get_ref<const std::string&>().size() > max) {
    fail(name, Sprintf("a text longer than %d bytes", max));
    return false;
  }
  if ((v.is_array() || v.is_object()) && v.size() > kMaxListItems) {
    fail(name, Sprintf("more than %d items", kMaxListItems));
    return false;
  }
  if (v.is_array() || v.is_object()) {
    for (const auto& e : v) {
      if (!checkTexts(e, name, max)) return false;
    }
  }
  return true;
}

std::string Args::text(std::string_view name, size_t max) {
  const json::Value* v = nextNotNull(name);
  if (v == nullptr) return "";
  if (!v->is_string()) {
    fail(name, "expected a text");
    return "";
  }
  if (!checkTexts(*v, name, max)) return "";
  return v->get<std::string>();
}

std::optional<std::string> Args::textOrNull(std::string_view name, size_t max) {
  const json::Value* v = next();
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    fail(name, "expected a text");
    return std::nullopt;
  }
  if (!checkTexts(*v, name, max)) return std::nullopt;
  return v->get<std::string>();
}

bool Args::flag(std::string_view name) {
  const json::Value* v = nextNotNull(name);
  if (v == nullptr) return false;
  if (!v->is_boolean()) {
    fail(name, "expected true or false");
    return false;
  }
  return v->get<bool>();
}

std::optional<bool> Args::flagOrNull(std::string_view name) {
  const json::Value* v = next();
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) {
    fail(name, "expected true, false or null");
    return std::nullopt;
  }
  return v->get<bool>();
}

int64_t Args::integer(std::string_view name) {
  const json::Value* v = nextNotNull(name);
  if (v == nullptr) return 0;
  int64_t out = 0;
  if (auto r = json::DecodeValue(*v, out); !r) {
    fail(name, v->is_number_integer() ? "an integer out of range" : "expected an integer");
    return 0;
  }
  return out;
}

std::optional<int64_t> Args::integerOrNull(std::string_view name) {
  const json::Value* v = next();
  if (v == nullptr || v->is_null()) return std::nullopt;
  int64_t out = 0;
  if (auto r = json::DecodeValue(*v, out); !r) {
    fail(name, v->is_number_integer() ? "an integer out of range" : "expected an integer or null");
    return std::nullopt;
  }
  return out;
}

std::vector<std::string> Args::texts(std::string_view name, size_t maxItems, size_t maxEach) {
  const json::Value* v = nextNotNull(name);
  std::vector<std::string> out;
  if (v == nullptr) return out;
  if (!v->is_array()) {
    fail(name, "expected a list of texts");
    return out;
  }
  if (v->size() > maxItems) {
    fail(name, Sprintf("more than %d items", maxItems));
    return out;
  }
  for (const auto& e : *v) {
    if (!e.is_string()) {
      fail(name, "expected a list of texts");
      // One bad item drops the items already read, so no partial list is returned.
      return {};
    }
    if (!checkTexts(e, name, maxEach)) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::string> Args::problem() {
  if (!args_.is_array()) return Sprintf("%s: the arguments are not a list", method_);
  // The count goes before the kept problem: [null] for Login gives "Login: takes 2 arguments, got
  // 1", not a missing login.
  if (args_.size() != read_) {
    if (read_ == 0) return Sprintf("%s: takes no arguments, got %d", method_, args_.size());
    return Sprintf("%s: takes %d argument%s, got %d", method_, read_, read_ == 1 ? "" : "s", args_.size());
  }
  return problem_;
}

}  // namespace orlix::app

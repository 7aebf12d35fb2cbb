#pragma once
// Reads a bound call's arguments, in order, from the page's JSON array. Each
// read takes the next argument; the first problem (too few or too many
// arguments, a wrong type, a null where none is allowed, an overlong text)
// is kept and later reads give empty values, so an operation reads all its
// arguments and then asks for the problem once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orlix::app {

// Size limits of the page's texts.
inline constexpr size_t kShortText = 4096;     // names, ids, logins, passwords
inline constexpr size_t kUrlText = 16384;      // links
inline constexpr size_t kLongText = 1 << 20;   // the settings document, clipboard text
inline constexpr size_t kMaxListItems = 4096;  // server ids, split-tunnel programs
inline constexpr size_t kPathText = 32768;     // a program's path

class Args {
 public:
  Args(std::string_view method, const json::Value& args);

  std::string text(std::string_view name, size_t max);
  std::optional<std::string> textOrNull(std::string_view name, size_t max);
  bool flag(std::string_view name);
  std::optional<bool> flagOrNull(std::string_view name);
  int64_t integer(std::string_view name);
  std::optional<int64_t> integerOrNull(std::string_view name);
  std::vector<std::string> texts(std::string_view name, size_t maxItems, size_t maxEach);
  // A record read with its FromJson, every text in it at most `maxText` bytes.
  template <class R>
  R record(std::string_view name, size_t maxText) {
    R out{};
    const json::Value* v = nextNotNull(name);
    if (v == nullptr) return out;
    if (!checkTexts(*v, name, maxText)) return out;
    if (auto r = json::DecodeValue(*v, out); !r) fail(name, r.error().Text());
    return out;
  }

  // The first problem, or none when every argument was read and fit.
  std::optional<std::string> problem();

 private:
  const json::Value* next();
  const json::Value* nextNotNull(std::string_view name);
  bool checkTexts(const json::Value& v, std::string_view name, size_t max);
  void fail(std::string_view name, std::string_view why);

  std::string method_;
  const json::Value& args_;
  size_t read_ = 0;
  std::optional<std::string> problem_;
};

}  // namespace orlix::app

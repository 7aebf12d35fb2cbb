#pragma once
// Reading one object of the configuration with its path, so that every error
// says where it is ("inbounds[0].settings.udp: expected a boolean").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "common/json.h"
#include "engine/config/config.h"

// Returns the error of a Result<void> expression from the enclosing function.
#define CONFIG_TRY(expr)                                   \
  do {                                                     \
    if (auto config_try_r = (expr); !config_try_r)         \
      return ::orlix::Fail(std::move(config_try_r).error()); \
  } while (0)

namespace orlix::engine {

class Fields {
 public:
  Fields(const json::Value& v, std::string path) : v_(v), path_(std::move(path)) {}

  bool Ok() const { return v_.is_object(); }
  Error Err() const { return Error((path_.empty() ? std::string("value") : path_) + ": expected an object"); }
  std::string Path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  Error Bad(std::string_view key, std::string_view what) const { return Error(Path(key) + ": " + std::string(what)); }
  // The value under `key`, or nullptr when absent or null.
  const json::Value* Find(std::string_view key) const;

  Result<void> String(std::string_view key, std::string& out) const;
  Result<void> RequireString(std::string_view key, std::string& out) const;
  Result<void> Bool(std::string_view key, bool& out) const;
  Result<void> Int(std::string_view key, int& out) const;
  // A number 0..65535 or a string holding one.
  Result<void> Port(std::string_view key, uint16_t& out) const;
  // A list of strings; a single string counts as a list of one. Appends.
  Result<void> StringList(std::string_view key, std::vector<std::string>& out) const;

 private:
  const json::Value& v_;
  std::string path_;
};

// Pieces of the dialect's value syntax.
bool IsIpLiteral(std::string_view text);
bool IsCidr(std::string_view text);  // "10.0.0.0/8", "::1/128" or a single IP
bool IsValidRegex(std::string_view pattern);
std::vector<std::string_view> SplitComma(std::string_view text);  // trimmed, empty parts dropped
std::optional<PortRange> ParsePortRange(std::string_view text);    // "53" or "1000-2000"

}  // namespace orlix::engine

#pragma once
// Reading requests and writing answers of the development backend: JSON
// fields read without throwing, query values, JSON answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "testing/https/server.h"

namespace orlix::devbackend {

// The text at `key` of an object, or "" when missing or not a text.
std::string Text(const json::Value& body, std::string_view key);
// The integer at `key`, or nothing when missing or not an integer.
std::optional<int64_t> Integer(const json::Value& body, std::string_view key);

// The unescaped value of `key` in a query string, or "".
std::string QueryValue(std::string_view query, std::string_view key);

// "2006-01-02T15:04:05Z" for a time in Unix seconds.
std::string UtcText(int64_t unixSeconds);

testing::Reply Answer(const json::Value& v, int status = 200);
// A small page of the development run; `inner` is markup, the title text.
testing::Reply Html(int status, const std::string& title, const std::string& inner);
// The page a browser sees at the backend's site address.
testing::Reply SitePage();

}  // namespace orlix::devbackend

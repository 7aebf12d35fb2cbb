#pragma once
// Printf-style formatting with the verbs and value forms of Go's fmt package,
// because every message the product quotes is written in that notation:
// %s %d %q %v %t %x %X %f %w %%, with flags "-", "0", "+", width and precision.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"

namespace orlix {

// Go's strconv.Quote.
std::string Quote(std::string_view s);
// Go's time.Duration.String: "1.5s", "250ms", "1m30s", "2h0m0s", "1.234µs".
std::string FormatDuration(std::chrono::nanoseconds d);

namespace fmtdetail {

struct Arg {
  enum class Kind { kString, kInt, kUint, kBool, kFloat, kError, kNilError, kDuration, kList };
  Kind kind;
  std::string_view str;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  const Error* err = nullptr;
  std::chrono::nanoseconds dur{};
  std::vector<std::string> list;  // elements already in their %v form
};

template <class T>
concept StringLike = std::convertible_to<const T&, std::string_view>;

template <class T>
Arg MakeArg(const T& v);

template <class T>
std::string ValueText(const T& v);

template <class T>
Arg MakeArg(const T& v) {
  Arg a{};
  if constexpr (std::same_as<T, bool>) {
    a.kind = Arg::Kind::kBool;
    a.i = v ? 1 : 0;
  } else if constexpr (StringLike<T>) {
    a.kind = Arg::Kind::kString;
    a.str = std::string_view(v);
  } else if constexpr (std::is_enum_v<T>) {
    a.kind = Arg::Kind::kInt;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::signed_integral<T>) {
    a.kind = Arg::Kind::kInt;
    a.i = v;
  } else if constexpr (std::unsigned_integral<T>) {
    a.kind = Arg::Kind::kUint;
    a.u = v;
  } else if constexpr (std::floating_point<T>) {
    a.kind = Arg::Kind::kFloat;
    a.f = v;
  } else if constexpr (std::same_as<T, Error>) {
    a.kind = Arg::Kind::kError;
    a.err = &v;
  } else if constexpr (std::same_as<T, std::optional<Error>>) {
    a.kind = v ? Arg::Kind::kError : Arg::Kind::kNilError;
    a.err = v ? &*v : nullptr;
  } else if constexpr (std::same_as<T, const Error*> || std::same_as<T, Error*>) {
    a.kind = v ? Arg::Kind::kError : Arg::Kind::kNilError;
    a.err = v;
  } else if constexpr (requires { std::chrono::duration_cast<std::chrono::nanoseconds>(v); }) {
    a.kind = Arg::Kind::kDuration;
    a.dur = std::chrono::duration_cast<std::chrono::nanoseconds>(v);
  } else if constexpr (requires { v.begin(); v.end(); }) {
    a.kind = Arg::Kind::kList;
    for (const auto& e : v) a.list.push_back(ValueText(e));
  } else {
    static_assert(sizeof(T) == 0, "type cannot be formatted");
  }
  return a;
}

std::string Format(std::string_view fmt, std::span<const Arg> args, int* wrapped_index);

template <class T>
std::string ValueText(const T& v) {
  Arg a = MakeArg(v);
  return Format("%v", std::span<const Arg>(&a, 1), nullptr);
}

}  // namespace fmtdetail

template <class... A>
std::string Sprintf(std::string_view fmt, const A&... args) {
  const fmtdetail::Arg list[] = {fmtdetail::MakeArg(args)..., fmtdetail::Arg{}};
  return fmtdetail::Format(fmt, std::span<const fmtdetail::Arg>(list, sizeof...(A)), nullptr);
}

// Like Go's fmt.Errorf: the error given to %w becomes the new error's cause.
template <class... A>
Error Errorf(std::string_view fmt, const A&... args) {
  const fmtdetail::Arg list[] = {fmtdetail::MakeArg(args)..., fmtdetail::Arg{}};
  int wrapped = -1;
  std::string text = fmtdetail::Format(fmt, std::span<const fmtdetail::Arg>(list, sizeof...(A)), &wrapped);
  if (wrapped >= 0 && list[wrapped].err != nullptr) return Error::Wrapping(std::move(text), *list[wrapped].err);
  return Error(std::move(text));
}

}  // namespace orlix

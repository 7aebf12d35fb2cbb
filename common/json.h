#pragma once
// JSON on nlohmann/json with the rules every record of the product follows:
// keys in a fixed order, empty values left out where a record says so, raw
// values passed through, integers range-checked, and decoding that never
// throws: a wrong type or malformed text is an Error naming where it is.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace orlix::json {

using Value = nlohmann::ordered_json;

// Deeper documents are rejected rather than parsed.
inline constexpr int kMaxDepth = 256;

Result<Value> Parse(std::string_view text);
// Compact, UTF-8 as is (invalid bytes become U+FFFD).
std::string Dump(const Value& v);
std::string DumpIndented(const Value& v, int indent);

// A record type R takes part in nested reading and writing by declaring, in
// its own namespace:
//   json::Value ToJson(const R&);
//   Result<void> FromJson(const json::Value&, R&);  // errors without a location
template <class T>
concept Record = requires(const T& c, T& m, const Value& v) {
  { ToJson(c) } -> std::convertible_to<Value>;
  { FromJson(v, m) } -> std::same_as<Result<void>>;
};

namespace detail {

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class T> struct IsMap<std::map<std::string, T>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

// The error text for a value of the wrong kind at `where`.
Error Mismatch(std::string_view where, std::string_view expected);
std::string Join(std::string_view where, std::string_view key);

template <class T>
Value Encode(const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (IsOptional<T>::value) {
    return v ? Encode(*v) : Value();
  } else if constexpr (IsVector<T>::value) {
    Value a = Value::array();
    for (const auto& e : v) a.push_back(Encode(e));
    return a;
  } else if constexpr (IsMap<T>::value) {
    Value o = Value::object();
    for (const auto& [k, e] : v) o[k] = Encode(e);
    return o;
  } else if constexpr (Record<T>) {
    return ToJson(v);
  } else {
    return Value(v);
  }
}

template <class T>
Result<void> Decode(const Value& v, T& out, std::string_view where) {
  if constexpr (std::is_same_v<T, Value>) {
    out = v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return Fail(Mismatch(where, "a boolean"));
    out = v.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return Fail(Mismatch(where, "a string"));
    out = v.get<std::string>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) return Fail(Mismatch(where, "an integer"));
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return Fail(Mismatch(where, "a smaller integer"));
      out = static_cast<T>(u);
    } else {
      int64_t i = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return Fail(Mismatch(where, "a non-negative integer"));
        if (static_cast<uint64_t>(i) > std::numeric_limits<T>::max()) return Fail(Mismatch(where, "a smaller integer"));
      } else {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
          return Fail(Mismatch(where, "a smaller integer"));
      }
      out = static_cast<T>(i);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return Fail(Mismatch(where, "a number"));
    out = v.get<T>();
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto r = Decode(v, inner, where); !r) return r;
    out = std::move(inner);
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return Fail(Mismatch(where, "a list"));
    T result;
    result.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      typename T::value_type e{};
      if (auto r = Decode(v[i], e, std::string(where) + "[" + std::to_string(i) + "]"); !r) return r;
      result.push_back(std::move(e));
    }
    out = std::move(result);
  } else if constexpr (IsMap<T>::value) {
    if (!v.is_object()) return Fail(Mismatch(where, "an object"));
    T result;
    for (auto it = v.begin(); it != v.end(); ++it) {
      typename T::mapped_type e{};
      if (auto r = Decode(it.value(), e, Join(where, it.key())); !r) return r;
      result[it.key()] = std::move(e);
    }
    out = std::move(result);
  } else if constexpr (Record<T>) {
    if (!v.is_object()) return Fail(Mismatch(where, "an object"));
    if (auto r = FromJson(v, out); !r) {
      return Fail(Error::Wrapping(where.empty() ? r.error().Text() : std::string(where) + "." + r.error().Text(), r.error()));
    }
  } else {
    static_assert(sizeof(T) == 0, "type cannot be decoded");
  }
  return {};
}

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, Value>) return v.is_null() || v.is_discarded();
  else if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == T{};
  else if constexpr (IsOptional<T>::value) return !v.has_value();
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

}  // namespace detail

// Builds an object with keys in the order they are set.
class ObjectWriter {
 public:
  template <class T>
  ObjectWriter& Set(std::string_view key, const T& v) {
    if constexpr (detail::IsOptional<T>::value) {
      if (!v) return *this;  // absent optional values are left out, never null
    }
    obj_[std::string(key)] = detail::Encode(v);
    return *this;
  }
  // Left out when empty: "", 0, false, an empty list or map, a missing value.
  template <class T>
  ObjectWriter& SetOmitEmpty(std::string_view key, const T& v) {
    if (!detail::IsEmpty(v)) Set(key, v);
    return *this;
  }
  Value Take() { return std::move(obj_); }

 private:
  Value obj_ = Value::object();
};

// Reads fields of one object. The first failure is kept and later reads are
// skipped; Finish reports it. Absent keys and nulls leave fields untouched;
// unknown keys are ignored.
class ObjectReader {
 public:
  explicit ObjectReader(const Value& v) : v_(v) {
    if (!v_.is_object()) err_ = detail::Mismatch("", "an object");
  }

  template <class T>
  ObjectReader& Get(std::string_view key, T& out) {
    if (err_) return *this;
    auto it = v_.find(key);
    if (it == v_.end()) return *this;
    if (it->is_null() && !std::is_same_v<T, Value>) return *this;
    if (auto r = detail::Decode(*it, out, key); !r) err_ = r.error();
    return *this;
  }

  // Like Get, but the key must be present.
  template <class T>
  ObjectReader& Require(std::string_view key, T& out) {
    if (!err_ && !v_.contains(key)) err_ = Error(std::string(key) + ": missing");
    return Get(key, out);
  }

  Result<void> Finish() const {
    if (err_) return Fail(*err_);
    return {};
  }

 private:
  const Value& v_;
  std::optional<Error> err_;
};

// Decodes a whole value into `out`; the error names the path inside it.
template <class T>
Result<void> DecodeValue(const Value& v, T& out) {
  return detail::Decode(v, out, "");
}

// Parses text and decodes it into `out`.
template <class T>
Result<void> DecodeText(std::string_view text, T& out) {
  auto v = Parse(text);
  if (!v) return Fail(v.error());
  return DecodeValue(*v, out);
}

template <class T>
Value Encode(const T& v) {
  return detail::Encode(v);
}

}  // namespace orlix::json

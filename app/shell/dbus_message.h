#pragma once
// D-Bus messages as bytes and back: what the desktop's session bus speaks.
// Written little endian; read in either byte order. Everything read is
// checked against its own lengths and the protocol's limits, so a damaged or
// hostile message is an error value, never a read past its end.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace orlix::shell::dbus {

// One value of any D-Bus type, carrying its own complete type signature.
struct Value {
  std::string type;          // "s", "a{sv}", "(sa(us))", ...
  uint64_t number = 0;       // y b n q i u x t h d (signed ones sign-extended, d as its bits)
  std::string text;          // s o g
  std::vector<Value> items;  // array elements, struct or dict-entry fields, a variant's one value

  // The text of a string-like value of `want` type ("s", "o" or "g"), or null.
  const std::string* Text(std::string_view want = "s") const;
  // The value of key `key` in an a{sv}, unwrapped from its variant, or null.
  const Value* Find(std::string_view key) const;
};

Value Byte(uint8_t v);
Value Bool(bool v);
Value Uint32(uint32_t v);
Value String(std::string v);
Value ObjectPath(std::string v);
Value Variant(Value inner);
Value Array(std::string element_type, std::vector<Value> items);
Value Struct(std::vector<Value> fields);
Value DictEntry(Value key, Value value);
// "ay" holding `bytes`.
Value Bytes(std::string_view bytes);
// "as".
Value Strings(const std::vector<std::string>& v);
// "a{sv}" from keys and (unwrapped) values.
Value Dict(std::vector<std::pair<std::string, Value>> entries);

enum class Type : uint8_t { kMethodCall = 1, kMethodReturn = 2, kError = 3, kSignal = 4 };

inline constexpr uint8_t kNoReplyExpected = 0x1;

struct Message {
  Type type = Type::kMethodCall;
  uint8_t flags = 0;
  uint32_t serial = 0;
  uint32_t reply_serial = 0;
  std::string path, interface, member, error_name, destination, sender;
  std::vector<Value> body;

  // The body's signature: its values' types in a row.
  std::string Signature() const;
};

// The protocol's own limits.
inline constexpr size_t kMaxMessageLength = size_t{1} << 27;
inline constexpr size_t kMaxArrayLength = size_t{1} << 26;
// Bytes needed to know a message's whole length.
inline constexpr size_t kFixedHeaderLength = 16;

std::string Marshal(const Message& m);
// The whole length of the message whose first kFixedHeaderLength bytes are
// `head`, or an error when they cannot start a message.
Result<size_t> MessageLength(std::string_view head);
// Exactly one whole message.
Result<Message> Unmarshal(std::string_view bytes);

// The first complete type of `signature`, checked ("a{sv}" of "a{sv}u").
Result<std::string_view> FirstType(std::string_view signature);

}  // namespace orlix::shell::dbus

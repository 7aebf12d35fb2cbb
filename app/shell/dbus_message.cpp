/*
 * Turns D-Bus messages into bytes and back, and builds and searches the value trees they carry.
 * Marshal lets a Writer lay out the body first, then a header holding the body's length and
 * signature. Unmarshal has MessageLength check the sixteen fixed bytes, then runs one Reader over
 * the header fields and a second over the body. Type strings steer both directions: a value's
 * first character picks its layout, and signatures are checked and cut into complete types before
 * the Reader follows them.
 */
#include "app/shell/dbus_message.h"

#include <cstring>

#include "common/format.h"
#include "common/strings.h"

namespace orlix::shell::dbus {

namespace {

constexpr size_t kMaxSignature = 255;
constexpr int kMaxDepth = 32;  // arrays, and structs, each within one signature
// Needed besides kMaxDepth because each variant brings a signature of its own, whose array and
// struct counts start at zero again.
constexpr int kMaxValueDepth = 64;  // all containers, variants included

// These codes go onto the wire, so the protocol fixes the numbers. The enum is unscoped so that a
// code converts to the byte HeaderField writes.
enum Field : uint8_t {
  kPath = 1,
  kInterface = 2,
  kMember = 3,
  kErrorName = 4,
  kReplySerial = 5,
  kDestination = 6,
  kSender = 7,
  kSignature = 8,
  kUnixFds = 9,
};

// strchr also finds the NUL that ends its list, so a zero character needs its own test.
bool Basic(char c) { return std::strchr("ybnqiuxtdsogh", c) != nullptr && c != '\0'; }

// Boundary, counted from the start of the buffer, on which a type begins. Strings and arrays get 4
// because they open with a 32-bit length, signatures and variants 1 for their one-byte length.
size_t Alignment(char c) {
  switch (c) {
    case 'n':
    case 'q':
      return 2;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
    case 's':
    case 'o':
    case 'a':
      return 4;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
      return 8;
    default:  // y g v
      return 1;
  }
}

// Length of the complete type at the front of `sig`.
Result<size_t> TypeLength(std::string_view sig, int arrays, int structs) {
  if (sig.empty()) return Fail("a signature ends inside a type");
  char c = sig[0];
  if (Basic(c) || c == 'v') return size_t{1};
  if (c == 'a') {
    // The counts hold the containers already entered, so 32 nested arrays pass and the 33rd is
    // refused.
    if (arrays + 1 > kMaxDepth) return Fail("a signature nests arrays too deep");
    if (sig.size() > 1 && sig[1] == '{') {
      if (structs + 1 > kMaxDepth) return Fail("a signature nests structs too deep");
      if (sig.size() < 3 || !Basic(sig[2])) return Fail("a dict entry's key is not a basic type");
      auto value = TypeLength(sig.substr(3), arrays + 1, structs + 1);
      if (!value) return value;
      // In "a{sv}" the value type starts at index 3 and is 1 long, so end is 4, the closing brace,
      // and the whole type is 5 long.
      size_t end = 3 + *value;
      if (end >= sig.size() || sig[end] != '}') return Fail("a dict entry holds other than one key and one value");
      return end + 1;
    }
    auto element = TypeLength(sig.substr(1), arrays + 1, structs);
    if (!element) return element;
    return 1 + *element;
  }
  if (c == '(') {
    if (structs + 1 > kMaxDepth) return Fail("a signature nests structs too deep");
    // In "(us)" this goes 1, 2, 3, stops on the parenthesis and gives length 4. Still being 1
    // afterwards means no field was found.
    size_t at = 1;
    while (at < sig.size() && sig[at] != ')') {
      auto field = TypeLength(sig.substr(at), arrays, structs + 1);
      if (!field) return field;
      at += *field;
    }
    if (at >= sig.size()) return Fail("a signature ends inside a struct");
    if (at == 1) return Fail("a signature holds an empty struct");
    return at + 1;
  }
  return Fail(Sprintf("a signature holds %q, which is no type", std::string(1, c)));
}

Result<void> CheckSignature(std::string_view sig) {
  if (sig.size() > kMaxSignature) return Fail("a signature is longer than 255 bytes");
  for (size_t at = 0; at < sig.size();) {
    auto n = TypeLength(sig.substr(at), 0, 0);
    if (!n) return Fail(n.error());
    at += *n;
  }
  return {};
}

// Accepts "/" alone, or elements each led by one slash. In "/a//b" the slash at index 3 fails
// because element_empty is still true from the one at index 2.
bool ValidObjectPath(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (p.size() == 1) return true;
  if (p.back() == '/') return false;
  bool element_empty = true;
  for (size_t i = 1; i < p.size(); ++i) {
    char c = p[i];
    if (c == '/') {
      if (element_empty) return false;
      element_empty = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      element_empty = false;
    } else {
      return false;
    }
  }
  return true;
}

// Relies on DecodeUtf8 giving the number of bytes it used; the test for 0 also keeps the loop from
// standing still.
bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    char32_t r;
    size_t n = DecodeUtf8(s, &r);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// Builds little-endian bytes, padding relative to the start of its own buffer. Appended to other
// bytes, the result keeps its alignment only if it lands on a multiple of 8, the largest alignment
// in use.
class Writer {
 public:
  void Align(size_t a) {
    while (out_.size() % a != 0) out_.push_back('\0');
  }
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    Align(4);
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  void U64(uint64_t v) {
    Align(8);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  // Appends one value and, through recursion, its items. It does not test the tree: types must be
  // non-empty, a variant must have its item, and items must agree with their container's type.
  void Put(const Value& v) {
    switch (v.type[0]) {
      case 'y':
        U8(static_cast<uint8_t>(v.number));
        break;
      case 'n':
      case 'q':
        Align(2);
        U8(static_cast<uint8_t>(v.number));
        U8(static_cast<uint8_t>(v.number >> 8));
        break;
      case 'b':
      case 'i':
      case 'u':
      case 'h':
        U32(static_cast<uint32_t>(v.number));
        break;
      case 'x':
      case 't':
      case 'd':
        U64(v.number);
        break;
      case 's':
      case 'o':
        U32(static_cast<uint32_t>(v.text.size()));
        out_ += v.text;
        out_.push_back('\0');
        break;
      case 'g':
        U8(static_cast<uint8_t>(v.text.size()));
        out_ += v.text;
        out_.push_back('\0');
        break;
      case 'v':
        U8(static_cast<uint8_t>(v.items[0].type.size()));
        out_ += v.items[0].type;
        out_.push_back('\0');
        Put(v.items[0]);
        break;
      case 'a': {
        // The length is not known yet, so a zero holds its place. U32 may pad first, so the
        // position is taken back from the end: from size 5 it pads to 8, writes up to 12, and
        // length_at is 8.
        U32(0);
        size_t length_at = out_.size() - 4;
        // Padding before the first element is written even for an empty array and does not count
        // in the length, so start is taken after it.
        Align(Alignment(v.type[1]));
        size_t start = out_.size();
        for (const auto& item : v.items) Put(item);
        uint32_t n = static_cast<uint32_t>(out_.size() - start);
        for (int i = 0; i < 4; ++i) out_[length_at + i] = static_cast<char>((n >> (8 * i)) & 0xff);
        break;
      }
      default:  // ( {
        Align(8);
        for (const auto& field : v.items) Put(field);
        break;
    }
  }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// Walks a view it does not own, so the bytes must outlive it. Each check comes before pos_ moves,
// which keeps pos_ within the data's size and the subtractions for the remaining bytes from
// wrapping.
class Reader {
 public:
  Reader(std::string_view data, bool big_endian) : data_(data), big_(big_endian) {}

  size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ == data_.size(); }

  Result<void> Align(size_t a) {
    // At position 5 with alignment 4 this gives 3; at position 8 the outer remainder turns 4 into
    // 0.
    size_t pad = (a - pos_ % a) % a;
    if (pad > data_.size() - pos_) return Fail("the message ends inside its padding");
    for (size_t i = 0; i < pad; ++i)
      if (data_[pos_ + i] != '\0') return Fail("the message's padding is not zero");
    pos_ += pad;
    return {};
  }
  Result<uint64_t> Unsigned(size_t size) {
    if (auto a = Align(size); !a) return Fail(a.error());
    if (size > data_.size() - pos_) return Fail("the message ends inside a value");
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
      uint64_t b = static_cast<uint8_t>(data_[pos_ + i]);
      v |= big_ ? b << (8 * (size - 1 - i)) : b << (8 * i);
    }
    pos_ += size;
    return v;
  }
  // `n` bytes and the NUL after them.
  Result<std::string> Chars(size_t n) {
    // Equality fails too, since the NUL needs one byte beyond the n characters.
    if (n >= data_.size() - pos_) return Fail("the message ends inside a string");
    std::string_view s = data_.substr(pos_, n);
    if (data_[pos_ + n] != '\0') return Fail("a string of the message has no NUL at its end");
    if (s.find('\0') != std::string_view::npos) return Fail("a string of the message holds a NUL");
    pos_ += n + 1;
    return std::string(s);
  }

  // Reads one value, recursing into containers. The type must be one complete type already checked
  // by TypeLength, as it is indexed here without tests; depth is the number of containers around
  // the value.
  Result<Value> Read(std::string_view type, int depth) {
    if (depth > kMaxValueDepth) return Fail("the message nests values too deep");
    Value v;
    v.type = std::string(type);
    char c = type[0];
    switch (c) {
      case 'y':
      case 'n':
      case 'q':
      case 'b':
      case 'i':
      case 'u':
      case 'h':
      case 'x':
      case 't':
      case 'd': {
        size_t size = c == 'y' ? 1 : (c == 'n' || c == 'q') ? 2 : Alignment(c);
        auto n = Unsigned(size);
        if (!n) return Fail(n.error());
        v.number = *n;
        if (c == 'b' && v.number > 1) return Fail("a boolean of the message is neither 0 nor 1");
        // Sign-extends so that number compares as a 64-bit signed value: 0xffff becomes 64 one
        // bits, which is -1.
        if (c == 'n') v.number = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v.number)));
        if (c == 'i') v.number = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v.number)));
        return v;
      }
      case 's':
      case 'o': {
        auto n = Unsigned(4);
        if (!n) return Fail(n.error());
        auto s = Chars(*n);
        if (!s) return Fail(s.error());
        v.text = std::move(*s);
        if (c == 's' && !ValidUtf8(v.text)) return Fail("a string of the message is not UTF-8");
        if (c == 'o' && !ValidObjectPath(v.text)) return Fail(Sprintf("%q is no object path", v.text));
        return v;
      }
      case 'g':
      case 'v': {
        auto n = Unsigned(1);
        if (!n) return Fail(n.error());
        auto s = Chars(*n);
        if (!s) return Fail(s.error());
        if (auto ok = CheckSignature(*s); !ok) return Fail(ok.error());
        if (c == 'g') {
          v.text = std::move(*s);
          return v;
        }
        // An empty signature passes CheckSignature but fails here, so a variant has to hold a
        // value. The size comparison turns away more than one: of "uu" the first type is only 1 of
        // 2 characters.
        auto inner_type = FirstType(*s);
        if (!inner_type) return Fail(inner_type.error());
        if (inner_type->size() != s->size()) return Fail("a variant of the message holds other than one value");
        auto inner = Read(*s, depth + 1);
        if (!inner) return inner;
        v.items.push_back(std::move(*inner));
        return v;
      }
      case 'a': {
        auto n = Unsigned(4);
        if (!n) return Fail(n.error());
        if (*n > kMaxArrayLength) return Fail("an array of the message is longer than 64 MiB");
        std::string_view element = type.substr(1);
        if (auto a = Align(Alignment(element[0])); !a) return Fail(a.error());
        if (*n > data_.size() - pos_) return Fail("an array of the message runs past its end");
        size_t end = pos_ + *n;
        // Each type takes at least one byte on the wire, so the loop moves on and the item count
        // stays within the array's byte length.
        while (pos_ < end) {
          auto item = Read(element, depth + 1);
          if (!item) return item;
          v.items.push_back(std::move(*item));
        }
        // Elements are bounded by the message, not by the array, so the last can pass end: a
        // length of 5 over a string taking 7 bytes fails here.
        if (pos_ != end) return Fail("an array's elements run past the array's length");
        return v;
      }
      default: {  // ( {
        if (auto a = Align(8); !a) return Fail(a.error());
        std::string_view fields = type.substr(1, type.size() - 2);
        while (!fields.empty()) {
          auto field_type = FirstType(fields);
          if (!field_type) return Fail(field_type.error());
          auto field = Read(*field_type, depth + 1);
          if (!field) return field;
          v.items.push_back(std::move(*field));
          fields.remove_prefix(field_type->size());
        }
        return v;
      }
    }
  }

 private:
  std::string_view data_;
  bool big_;
  size_t pos_ = 0;
};

// Reads values back to back from one Reader. An empty signature reads nothing, and bytes left over
// are for the caller to notice.
Result<std::vector<Value>> ReadAll(Reader& r, std::string_view signature) {
  std::vector<Value> out;
  while (!signature.empty()) {
    auto type = FirstType(signature);
    if (!type) return Fail(type.error());
    auto v = r.Read(*type, 0);
    if (!v) return Fail(v.error());
    out.push_back(std::move(*v));
    signature.remove_prefix(type->size());
  }
  return out;
}

Value HeaderField(Field code, Value v) { return Struct({Byte(code), Variant(std::move(v))}); }

}  // namespace

const std::string* Value::Text(std::string_view want) const { return type == want ? &text : nullptr; }

// Only the exact type "a{sv}" is searched, which is what lets the loop index key, variant and
// inner value untested. With duplicate keys the first wins; the pointer leads into this tree.
const Value* Value::Find(std::string_view key) const {
  if (type != "a{sv}") return nullptr;
  for (const auto& entry : items)
    if (entry.items[0].text == key) return &entry.items[1].items[0];
  return nullptr;
}

Value Byte(uint8_t v) { return Value{"y", v, {}, {}}; }
Value Bool(bool v) { return Value{"b", v ? 1u : 0u, {}, {}}; }
Value Uint32(uint32_t v) { return Value{"u", v, {}, {}}; }
Value String(std::string v) { return Value{"s", 0, std::move(v), {}}; }
Value ObjectPath(std::string v) { return Value{"o", 0, std::move(v), {}}; }
Value Variant(Value inner) { return Value{"v", 0, {}, {std::move(inner)}}; }
// The element type is passed in because an empty list could not supply it; the items' types have
// to agree with it.
Value Array(std::string element_type, std::vector<Value> items) {
  return Value{"a" + element_type, 0, {}, std::move(items)};
}
Value Struct(std::vector<Value> fields) {
  std::string type = "(";
  for (const auto& f : fields) type += f.type;
  return Value{type + ")", 0, {}, std::move(fields)};
}
Value DictEntry(Value key, Value value) {
  // Put together before the return, because moving key and value leaves their type strings
  // unspecified.
  std::string type = "{" + key.type + value.type + "}";
  return Value{type, 0, {}, {std::move(key), std::move(value)}};
}
Value Bytes(std::string_view bytes) {
  std::vector<Value> items;
  items.reserve(bytes.size());
  for (char c : bytes) items.push_back(Byte(static_cast<uint8_t>(c)));
  return Array("y", std::move(items));
}
Value Strings(const std::vector<std::string>& v) {
  std::vector<Value> items;
  for (const auto& s : v) items.push_back(String(s));
  return Array("s", std::move(items));
}
Value Dict(std::vector<std::pair<std::string, Value>> entries) {
  std::vector<Value> items;
  for (auto& [k, v] : entries) items.push_back(DictEntry(String(k), Variant(std::move(v))));
  return Array("{sv}", std::move(items));
}

std::string Message::Signature() const {
  std::string s;
  for (const auto& v : body) s += v.type;
  return s;
}

Result<std::string_view> FirstType(std::string_view signature) {
  auto n = TypeLength(signature, 0, 0);
  if (!n) return Fail(n.error());
  return signature.substr(0, *n);
}

std::string Marshal(const Message& m) {
  Writer body;
  for (const auto& v : m.body) body.Put(v);

  std::vector<Value> fields;
  // An empty string stands for an absent field and is not written; make picks the type that
  // Unmarshal demands for that field.
  auto text = [&](Field code, const std::string& s, Value (*make)(std::string)) {
    if (!s.empty()) fields.push_back(HeaderField(code, make(s)));
  };
  text(kPath, m.path, ObjectPath);
  text(kInterface, m.interface, String);
  text(kMember, m.member, String);
  text(kErrorName, m.error_name, String);
  if (m.reply_serial != 0) fields.push_back(HeaderField(kReplySerial, Uint32(m.reply_serial)));
  text(kDestination, m.destination, String);
  text(kSender, m.sender, String);
  std::string signature = m.Signature();
  if (!signature.empty()) fields.push_back(HeaderField(kSignature, Value{"g", 0, signature, {}}));

  Writer w;
  w.U8('l');
  w.U8(static_cast<uint8_t>(m.type));
  w.U8(m.flags);
  w.U8(1);
  w.U32(static_cast<uint32_t>(body.bytes().size()));
  w.U32(m.serial);
  w.Put(Array("(yv)", std::move(fields)));
  // Brings the body to a multiple of 8, so the padding its own Writer counted from zero is still
  // right in the joined message.
  w.Align(8);
  return std::move(w.bytes()) + body.bytes();
}

Result<size_t> MessageLength(std::string_view head) {
  if (head.size() < kFixedHeaderLength) return Fail("a message's header is cut short");
  if (head[0] != 'l' && head[0] != 'B') return Fail("a message's byte order is neither 'l' nor 'B'");
  if (head[3] != 1) return Fail(Sprintf("a message has protocol version %d", static_cast<int>(head[3])));
  Reader r(head, head[0] == 'B');
  auto skip = r.Unsigned(4);
  auto body = r.Unsigned(4);
  auto serial = r.Unsigned(4);
  auto fields = r.Unsigned(4);
  if (!skip || !body || !serial || !fields) return Fail("a message's header is cut short");
  if (*fields > kMaxArrayLength) return Fail("a message's header fields are longer than 64 MiB");
  // Rounds up to a multiple of 8 for the padding before the body: 15 bytes of fields give 38 / 8 *
  // 8 = 32. In 64 bits the sum with the body cannot overflow.
  uint64_t header = (kFixedHeaderLength + *fields + 7) / 8 * 8;
  if (*body > kMaxMessageLength || header + *body > kMaxMessageLength)
    return Fail("a message is longer than 128 MiB");
  return static_cast<size_t>(header + *body);
}

Result<Message> Unmarshal(std::string_view bytes) {
  auto length = MessageLength(bytes);
  if (!length) return Fail(length.error());
  if (*length != bytes.size()) return Fail("a message's length does not match its header");
  Reader r(bytes, bytes[0] == 'B');
  Message m;
  uint8_t type = static_cast<uint8_t>(bytes[1]);
  if (type < 1 || type > 4) return Fail(Sprintf("a message has type %d", static_cast<int>(type)));
  m.type = static_cast<Type>(type);
  m.flags = static_cast<uint8_t>(bytes[2]);
  (void)r.Unsigned(4);
  // Used without a test for failure, since MessageLength has already read the same sixteen bytes
  // with success.
  auto body_length = r.Unsigned(4);
  auto serial = r.Unsigned(4);
  m.serial = static_cast<uint32_t>(*serial);
  if (m.serial == 0) return Fail("a message has serial 0");
  auto fields = r.Read("a(yv)", 0);
  if (!fields) return Fail(fields.error());
  std::string signature;
  for (const auto& f : fields->items) {
    // Reading as "a(yv)" guarantees both indexes: each item is a struct of two, the second a
    // variant holding one value.
    const Value& v = f.items[1].items[0];
    auto want = [&](std::string_view type) -> Result<void> {
      if (v.type != type)
        return Fail(Sprintf("header field %d of a message has type %q", static_cast<int>(f.items[0].number), v.type));
      return {};
    };
    Result<void> ok;
    switch (f.items[0].number) {
      case kPath:
        // This assigns the ok declared outside the switch, so a wrong type skips the copy and is
        // reported below the switch. A repeated field overwrites the earlier one.
        if (ok = want("o"); ok) m.path = v.text;
        break;
      case kInterface:
        if (ok = want("s"); ok) m.interface = v.text;
        break;
      case kMember:
        if (ok = want("s"); ok) m.member = v.text;
        break;
      case kErrorName:
        if (ok = want("s"); ok) m.error_name = v.text;
        break;
      case kReplySerial:
        if (ok = want("u"); ok) m.reply_serial = static_cast<uint32_t>(v.number);
        break;
      case kDestination:
        if (ok = want("s"); ok) m.destination = v.text;
        break;
      case kSender:
        if (ok = want("s"); ok) m.sender = v.text;
        break;
      case kSignature:
        if (ok = want("g"); ok) signature = v.text;
        break;
      case kUnixFds:
        if (ok = want("u"); ok && v.number != 0) return Fail("a message carries file descriptors");
        break;
      default:  // unknown fields are to be ignored
        break;
    }
    if (!ok) return Fail(ok.error());
  }
  bool needs_reply_serial = m.type == Type::kMethodReturn || m.type == Type::kError;
  if ((m.type == Type::kMethodCall || m.type == Type::kSignal) && (m.path.empty() || m.member.empty()))
    return Fail("a call or signal has no path or member");
  if (m.type == Type::kSignal && m.interface.empty()) return Fail("a signal has no interface");
  if (m.type == Type::kError && m.error_name.empty()) return Fail("an error has no name");
  if (needs_reply_serial && m.reply_serial == 0) return Fail("a reply has no reply serial");

  if (auto a = r.Align(8); !a) return Fail(a.error());
  // This Reader counts alignment from zero, which agrees with the whole message only because r has
  // just been brought to a multiple of 8.
  Reader body(bytes.substr(r.pos()), bytes[0] == 'B');
  if (bytes.size() - r.pos() != *body_length) return Fail("a message's length does not match its header");
  auto values = ReadAll(body, signature);
  if (!values) return Fail(values.error());
  // ReadAll stops when the signature is used up, so without this check surplus bytes would go
  // unnoticed.
  if (!body.AtEnd()) return Fail("a message's body is longer than its signature says");
  m.body = std::move(*values);
  return m;
}

}  // namespace orlix::shell::dbus

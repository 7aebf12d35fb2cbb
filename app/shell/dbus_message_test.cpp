/*
 * Checks that messages survive writing and reading, that the big-endian order reads, and that
 * damaged input comes back as an error. Sample supplies a message wide in types, compared as text
 * through Show; Small supplies one short enough for single bytes of its body to be named by
 * offset. The damage cases patch or rebuild Small's bytes and look for a piece of the expected
 * error text, and a last sweep cuts and overwrites Sample byte by byte.
 */
#include "app/shell/dbus_message.h"

#include <gtest/gtest.h>

#include <functional>

namespace orlix::shell::dbus {
namespace {

// A value as text, type and content, to compare whole trees at once.
std::string Show(const Value& v) {
  std::string s = v.type + ":";
  if (v.type == "s" || v.type == "o" || v.type == "g") return s + "'" + v.text + "'";
  // Arrays go on to the brackets even when empty, so an empty "as" shows as "as:[]" and not as a
  // number.
  if (v.items.empty() && v.type[0] != 'a') return s + std::to_string(v.number);
  s += "[";
  for (const auto& i : v.items) s += Show(i) + " ";
  return s + "]";
}

std::string ShowBody(const Message& m) {
  std::string s;
  for (const auto& v : m.body) s += Show(v) + "\n";
  return s;
}

Message Sample() {
  Message m;
  m.type = Type::kMethodCall;
  m.serial = 7;
  m.destination = "org.freedesktop.portal.Desktop";
  m.path = "/org/freedesktop/portal/desktop";
  m.interface = "org.freedesktop.portal.FileChooser";
  m.member = "SaveFile";
  m.body = {
      Byte(200),
      Bool(true),
      Uint32(0xfeedbeef),
      String("Сохранить «настройки»"),
      ObjectPath("/org/freedesktop/portal/desktop/request/1_42/t"),
      Value{"g", 0, "a{sv}", {}},
      Dict({{"handle_token", String("t")},
            {"modal", Bool(false)},
            {"current_folder", Bytes(std::string("/tmp\0", 5))},
            {"nested", Variant(Variant(Strings({"a", "", "b"})))},
            {"filters", Array("(sa(us))", {Struct({String("JSON"), Array("(us)", {Struct({Uint32(0), String("*.json")})})})})}}),
      Array("s", {}),
      Array("(us)", {}),
      Bytes(""),
  };
  return m;
}

TEST(DbusMessage, WhatIsWrittenReadsBackTheSame) {
  Message m = Sample();
  std::string bytes = Marshal(m);
  ASSERT_EQ(MessageLength(std::string_view(bytes).substr(0, kFixedHeaderLength)), bytes.size());
  auto back = Unmarshal(bytes);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->type, m.type);
  EXPECT_EQ(back->serial, 7u);
  EXPECT_EQ(back->destination, m.destination);
  EXPECT_EQ(back->path, m.path);
  EXPECT_EQ(back->interface, m.interface);
  EXPECT_EQ(back->member, m.member);
  EXPECT_EQ(back->Signature(), "ybusoga{sv}asa(us)ay");
  EXPECT_EQ(ShowBody(*back), ShowBody(m));
  // The folder is a byte array, not a string, so its closing NUL counts and survives: "/tmp" and
  // the NUL make 5.
  EXPECT_EQ(back->body[6].Find("current_folder")->items.size(), 5u);
  EXPECT_EQ(back->body[6].Find("missing"), nullptr);
}

// The fields take 8 bytes for the reply serial and 7 for the signature, 15 in all. That ends the
// header at 31, one zero pads it to 32, and the 4 body bytes make 36.
TEST(DbusMessage, ABigEndianMessageReads) {
  // A method return to serial 1 carrying u 42, as a big-endian peer sends it.
  const unsigned char raw[] = {
      'B', 2, 0, 1, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 15,     // fixed header, fields 15 bytes
      5, 1, 'u', 0, 0, 0, 0, 1,                              // reply serial 1
      8, 1, 'g', 0, 1, 'u', 0, 0,                            // signature "u", then padding
      0, 0, 0, 42,                                           // body
  };
  auto m = Unmarshal(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->type, Type::kMethodReturn);
  EXPECT_EQ(m->serial, 7u);
  EXPECT_EQ(m->reply_serial, 1u);
  ASSERT_EQ(m->Signature(), "u");
  EXPECT_EQ(m->body[0].number, 42u);
}

// A signal whose body is "hi" and true.
Message Small() {
  Message m;
  m.type = Type::kSignal;
  m.serial = 1;
  m.path = "/a";
  m.interface = "x.y";
  m.member = "M";
  // The damage cases count on this layout from the body's start: length at 0, "hi" at 4, its NUL
  // at 6, one padding byte at 7, and the boolean at 8.
  m.body = {String("hi"), Bool(true)};
  return m;
}

std::string With(Message m, std::vector<Value> body) {
  m.body = std::move(body);
  return Marshal(m);
}

size_t BodyStart(const std::string& bytes) {
  // Reads only the low two bytes of the little-endian fields length, enough while the header
  // fields stay below 65536 bytes.
  uint32_t fields = static_cast<uint8_t>(bytes[12]) | static_cast<uint8_t>(bytes[13]) << 8;
  return (16 + fields + 7) / 8 * 8;
}

// Overwrites four bytes in place, so the string must already reach past them; its length does not
// change.
void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

TEST(DbusMessage, DamagedOrHostileMessagesAreErrors) {
  const std::string good = Marshal(Small());
  const size_t body = BodyStart(good);
  ASSERT_TRUE(Unmarshal(good));
  auto edit = [&](const std::function<void(std::string&)>& f) {
    std::string s = good;
    f(s);
    return s;
  };
  // Changes the first match only. A pattern that is not found fails the test, since the case would
  // otherwise run on unchanged bytes.
  auto replace = [&](std::string s, std::string_view from, std::string_view to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  Value nested = Uint32(1);
  // The outermost variant is read at depth 0, so 70 of them go beyond the Reader's limit of 64
  // containers while each signature stays one character long.
  for (int i = 0; i < 70; ++i) nested = Variant(nested);
  Message no_interface = Small();
  no_interface.interface.clear();

  // The error is a piece of the expected text. Some cases fail away from the changed byte: with
  // signature "ub" the string's length 2 reads as the number, and the boolean then falls on the
  // letters "hi".
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"truncated header", good.substr(0, 10), "header is cut short"},
      {"truncated body", good.substr(0, good.size() - 1), "length does not match"},
      {"trailing bytes", good + std::string(8, '\0'), "length does not match"},
      {"byte order", edit([](std::string& s) { s[0] = 'x'; }), "byte order"},
      {"version", edit([](std::string& s) { s[3] = 2; }), "protocol version 2"},
      {"message type", edit([](std::string& s) { s[1] = 9; }), "type 9"},
      {"serial 0", edit([](std::string& s) { PutU32(s, 8, 0); }), "serial 0"},
      {"oversize body length", edit([](std::string& s) { PutU32(s, 4, 0xffffffff); }), "longer than 128 MiB"},
      {"oversize header fields", edit([](std::string& s) { PutU32(s, 12, 0x08000000); }), "longer than 64 MiB"},
      {"header fields past the end", edit([](std::string& s) { PutU32(s, 12, 0x10000); }), "length does not match"},
      {"string without NUL", edit([&](std::string& s) { s[body + 6] = 'x'; }), "no NUL"},
      {"string length past the end", edit([&](std::string& s) { PutU32(s, body, 1000); }), "ends inside a string"},
      {"string holding NUL", With(Small(), {String(std::string("a\0b", 3))}), "holds a NUL"},
      {"string not UTF-8", With(Small(), {String("\xff\xfe")}), "not UTF-8"},
      {"padding not zero", edit([&](std::string& s) { s[body + 7] = 1; }), "padding is not zero"},
      {"boolean 2", edit([&](std::string& s) { s[body + 8] = 2; }), "neither 0 nor 1"},
      {"wrong signature", replace(good, std::string("\x02sb\0", 4), std::string("\x02ub\0", 4)), "neither 0 nor 1"},
      {"signature shorter than the body", replace(good, std::string("\x02sb\0", 4), std::string("\x02ss\0", 4)),
       "ends inside"},
      {"signature no type", replace(good, std::string("\x02sb\0", 4), std::string("\x02sa\0", 4)), "ends inside a type"},
      {"signature unknown type", replace(good, std::string("\x02sb\0", 4), std::string("\x02sQ\0", 4)), "no type"},
      {"header field of the wrong type", replace(good, std::string("\x01o\0", 3), std::string("\x01s\0", 3)),
       "header field 1"},
      {"object path", With(Small(), {ObjectPath("/a//b")}), "no object path"},
      {"array length past the end",
       edit([&](std::string& s) {
         // The message is replaced, so the body's start is worked out again from the new bytes;
         // the array's length stands there.
         s = With(Small(), {Strings({"ab"})});
         PutU32(s, BodyStart(s), 1000);
       }),
       "runs past its end"},
      {"array shorter than its elements",
       edit([&](std::string& s) {
         s = With(Small(), {Strings({"ab"}), Uint32(0)});
         // The one string takes 4 bytes of length, 2 letters and a NUL, 7 in all, so a length of 5
         // ends inside it.
         PutU32(s, BodyStart(s), 5);
       }),
       "run past the array's length"},
      {"oversize array", edit([&](std::string& s) {
         s = With(Small(), {Strings({"ab"})});
         PutU32(s, BodyStart(s), 0x04000001);
       }),
       "longer than 64 MiB"},
      {"variant of two values", With(Small(), {Value{"v", 0, {}, {Value{"uu", 5, {}, {}}}}}), "other than one value"},
      {"variants nested too deep", With(Small(), {nested}), "too deep"},
      {"arrays nested too deep", With(Small(), {Array(std::string(32, 'a') + "u", {})}), "nests arrays too deep"},
      {"signal without interface", Marshal(no_interface), "no interface"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Unmarshal(c.bytes);
    // Stops at the first case that reads without error, because error() below needs a failure to
    // look at; the trace names the case.
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().Text().find(c.error), std::string::npos) << m.error().Text();
  }
}

TEST(DbusMessage, AnyCutOrChangedByteIsReadSafely) {
  const std::string good = Marshal(Sample());
  // Each shorter prefix has to fail, since the header still states the full length or is itself
  // cut.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(Unmarshal(good.substr(0, n))) << n;
  for (size_t at = 0; at < good.size(); ++at) {
    // The values are zero, one, and the edges of a signed byte, where a length or character
    // handled with the wrong sign would show. Some changes still leave a valid message, so the
    // result is not compared.
    for (int v : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
      std::string s = good;
      s[at] = static_cast<char>(v);
      (void)Unmarshal(s);  // an answer either way, never a crash or an overread
    }
  }
}

}  // namespace
}  // namespace orlix::shell::dbus

/*
 * Writes and reads DNS messages as byte strings in network byte order. The builders append a
 * 12-byte header, the question and, for replies, the address records; the parsers walk the same
 * layout with a position that readName advances past each name. Each parser checks that the bytes
 * are there before it reads them, because the be16 and be32 helpers do no checking of their own.
 */
#include "engine/dns/message.h"

#include <cstring>

#include "common/strings.h"

namespace orlix::engine::dns {
namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v & 0xffff));
}

// Reads a possibly compressed name at `pos`; `pos` moves past it in place.
std::optional<std::string> readName(std::span<const uint8_t> m, size_t& pos) {
  // `p` walks the labels and may jump through pointers, while `pos` has to end just after the name
  // as it stands in the message, where the caller's next field begins.
  std::string name;
  size_t p = pos;
  bool jumped = false;
  // Only pointers count as hops. Plain labels move `p` forward, so the message size and the
  // 255-byte cap below end a long run of them.
  for (int hops = 0; hops < 32;) {
    if (p >= m.size()) return std::nullopt;
    uint8_t len = m[p];
    if (len == 0) {
      if (!jumped) pos = p + 1;
      return ToLower(name);
    }
    if ((len & 0xc0) == 0xc0) {
      if (p + 1 >= m.size()) return std::nullopt;
      // The first pointer ends the name in place: it takes two bytes, and what it leads to lies
      // elsewhere in the message.
      if (!jumped) pos = p + 2;
      p = static_cast<size_t>(((len & 0x3f) << 8) | m[p + 1]);
      jumped = true;
      ++hops;
      continue;
    }
    // The top bits 01 and 10 are neither a length nor a pointer, so such a label is rejected, as
    // is one running past the message.
    if ((len & 0xc0) != 0 || p + 1 + len > m.size()) return std::nullopt;
    if (!name.empty()) name.push_back('.');
    name.append(reinterpret_cast<const char*>(m.data() + p + 1), len);
    if (name.size() > 255) return std::nullopt;
    p += 1 + len;
  }
  return std::nullopt;
}

// Writes `name` as length-prefixed labels, so "a.bc" becomes 1 a 2 b c 0. Labels before a bad one
// are already in `out` when this returns false, which is why BuildQuery then discards the whole
// string.
bool appendName(std::string& out, std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    size_t len = dot - start;
    if (len == 0) {
      if (dot == name.size()) break;  // a trailing dot
      return false;
    }
    if (len > 63) return false;
    out.push_back(static_cast<char>(len));
    out.append(name.substr(start, len));
    start = dot + 1;
  }
  out.push_back('\0');
  return true;
}

}  // namespace

std::optional<std::string> BuildQuery(uint16_t id, std::string_view name, uint16_t type) {
  std::string out;
  put16(out, id);
  put16(out, 0x0100);  // recursion desired
  put16(out, 1);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  if (!appendName(out, name)) return std::nullopt;
  put16(out, type);
  put16(out, 1);
  return out;
}

std::optional<Question> ParseQuestion(std::span<const uint8_t> m) {
  if (m.size() < 12 || be16(m.data() + 4) == 0) return std::nullopt;
  Question q;
  q.id = be16(m.data());
  size_t pos = 12;
  auto name = readName(m, pos);
  if (!name || pos + 4 > m.size()) return std::nullopt;
  q.name = std::move(*name);
  q.type = be16(m.data() + pos);
  q.klass = be16(m.data() + pos + 2);
  return q;
}

std::optional<Answer> ParseAnswer(std::span<const uint8_t> m, uint16_t type) {
  if (m.size() < 12) return std::nullopt;
  Answer a;
  a.id = be16(m.data());
  if ((m[2] & 0x80) == 0) return std::nullopt;  // not a response
  a.rcode = m[3] & 0x0f;
  uint16_t qd = be16(m.data() + 4), an = be16(m.data() + 6);
  size_t pos = 12;
  for (uint16_t i = 0; i < qd; ++i) {
    if (!readName(m, pos) || pos + 4 > m.size()) return std::nullopt;
    pos += 4;
  }
  for (uint16_t i = 0; i < an; ++i) {
    // The fixed part after the owner name is 10 bytes: type, class, a 4-byte TTL and the data
    // length.
    if (!readName(m, pos) || pos + 10 > m.size()) return std::nullopt;
    uint16_t rtype = be16(m.data() + pos);
    uint32_t ttl = be32(m.data() + pos + 4);
    uint16_t rdlen = be16(m.data() + pos + 8);
    pos += 10;
    if (pos + rdlen > m.size()) return std::nullopt;
    if (rtype == type && type == kTypeA && rdlen == 4) {
      boost::asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), m.data() + pos, 4);
      a.records.push_back({boost::asio::ip::address_v4(b), ttl});
    } else if (rtype == type && type == kTypeAAAA && rdlen == 16) {
      boost::asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), m.data() + pos, 16);
      a.records.push_back({boost::asio::ip::address_v6(b), ttl});
    }
    // Records of other types, such as a CNAME ahead of the address, are stepped over by their
    // length.
    pos += rdlen;
  }
  return a;
}

std::string BuildReply(const Question& q, std::span<const Record> records, uint8_t rcode) {
  std::string out;
  put16(out, q.id);
  put16(out, static_cast<uint16_t>(0x8180 | (rcode & 0x0f)));  // response, RD, RA
  put16(out, 1);
  // The count goes out before the records, so this filter must stay the same as the one in the
  // loop below.
  uint16_t count = 0;
  for (const auto& r : records)
    if ((q.type == kTypeA && r.address.is_v4()) || (q.type == kTypeAAAA && r.address.is_v6())) ++count;
  put16(out, rcode ? 0 : count);
  put16(out, 0);
  put16(out, 0);
  // The root name is parsed as an empty string, which appendName refuses before writing; the
  // single zero byte is its encoding.
  if (!appendName(out, q.name)) out.push_back('\0');
  put16(out, q.type);
  put16(out, q.klass);
  if (rcode) return out;
  for (const auto& r : records) {
    bool v4 = q.type == kTypeA && r.address.is_v4();
    bool v6 = q.type == kTypeAAAA && r.address.is_v6();
    if (!v4 && !v6) continue;
    // The two top bits mark a pointer and the rest is offset 12, where the question's name starts
    // right after the header.
    put16(out, 0xc00c);  // the name of the question
    put16(out, q.type);
    put16(out, 1);
    put32(out, r.ttl);
    if (v4) {
      put16(out, 4);
      auto b = r.address.to_v4().to_bytes();
      out.append(reinterpret_cast<const char*>(b.data()), 4);
    } else {
      put16(out, 16);
      auto b = r.address.to_v6().to_bytes();
      out.append(reinterpret_cast<const char*>(b.data()), 16);
    }
  }
  return out;
}

}  // namespace orlix::engine::dns

/*
 * Turns the first bytes of a connection into a protocol and a host name. No state is kept between
 * calls: after kNeedMore the caller passes the same bytes again with more behind them. SniffTls
 * removes the record header and leaves the message to SniffClientHello, which expects it whole and
 * so does not ask for more. When the protocol is recognised but no usable name is found, the
 * result is kOk with an empty domain.
 */
#include "engine/inbound/sniff.h"

#include <string_view>

#include "common/strings.h"
#include "engine/inbound/http_codec.h"

namespace orlix::engine {
namespace {

// 253 is the longest a DNS name can be in text form. The cast matters because isalnum is undefined
// for negative char values.
bool validHost(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  for (char c : h)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

}  // namespace

Sniffed SniffTls(std::span<const uint8_t> d) {
  Sniffed no;
  if (d.empty()) return {Sniffed::Status::kNeedMore, {}, {}};
  if (d[0] != 0x16) return no;
  if (d.size() < 5) return {Sniffed::Status::kNeedMore, {}, {}};
  if (d[1] != 3) return no;
  // The length excludes the 5-byte record header: 02 00 means 512, so 517 bytes must be there
  // before the message is parsed.
  size_t record = static_cast<size_t>((d[3] << 8) | d[4]);
  if (d.size() < 5 + record) return {Sniffed::Status::kNeedMore, {}, {}};
  return SniffClientHello(d.subspan(5, record));
}

Sniffed SniffClientHello(std::span<const uint8_t> m) {
  Sniffed no;
  // Handshake header, client hello: type(1) len(3) version(2) random(32)
  if (m.size() < 38 || m[0] != 0x01) return no;
  // 4 bytes of handshake header, 2 of version and 32 of random, which the size check above has
  // covered.
  size_t p = 38;
  // Checked before a length is read. A length may carry `p` past the end, and the next check then
  // catches it.
  auto need = [&](size_t n) { return p + n <= m.size(); };
  if (!need(1)) return no;
  p += 1 + m[p];  // session id
  if (!need(2)) return no;
  p += 2 + static_cast<size_t>((m[p] << 8) | m[p + 1]);  // cipher suites
  if (!need(1)) return no;
  p += 1 + m[p];  // compression methods
  Sniffed out{Sniffed::Status::kOk, "tls", {}};
  // A ClientHello may end without extensions, so this is TLS without a name rather than a
  // rejection.
  if (!need(2)) return out;
  size_t ext_end = p + 2 + static_cast<size_t>((m[p] << 8) | m[p + 1]);
  p += 2;
  if (ext_end > m.size()) return no;
  while (p + 4 <= ext_end) {
    uint16_t type = static_cast<uint16_t>((m[p] << 8) | m[p + 1]);
    size_t len = static_cast<size_t>((m[p + 2] << 8) | m[p + 3]);
    p += 4;
    if (p + len > ext_end) return no;
    // Type 0 is server_name. Five bytes cover the list length, the entry type and the name length,
    // so the reads below stay inside the extension; a 10-letter name makes `len` 15.
    if (type == 0 && len >= 5) {
      size_t q = p + 2;  // server name list length
      if (m[q] == 0) {
        size_t name_len = static_cast<size_t>((m[q + 1] << 8) | m[q + 2]);
        if (q + 3 + name_len <= p + len) {
          std::string name(reinterpret_cast<const char*>(m.data() + q + 3), name_len);
          // A name with unexpected characters leaves the domain empty but does not undo the TLS
          // verdict.
          if (validHost(name)) out.domain = ToLower(name);
        }
      }
      return out;
    }
    p += len;
  }
  return out;
}

Sniffed SniffHttp(std::span<const uint8_t> d) {
  std::string_view text(reinterpret_cast<const char*>(d.data()), d.size());
  static constexpr std::string_view kMethods[] = {"GET ", "POST ", "HEAD ", "PUT ", "DELETE ", "OPTIONS ",
                                                  "PATCH ", "CONNECT ", "TRACE "};
  bool method = false, prefix = false;
  for (auto m : kMethods) {
    if (text.starts_with(m)) method = true;
    // "PO" could still become "POST " and asks for more, while "XY" starts no method and is
    // rejected. Empty input is a prefix of them all.
    if (m.starts_with(text.substr(0, std::min(text.size(), m.size())))) prefix = true;
  }
  if (!method) return {prefix ? Sniffed::Status::kNeedMore : Sniffed::Status::kNo, {}, {}};
  http::RequestHead head;
  switch (http::ParseRequestHead(text, head)) {
    case http::Parse::kNeedMore: return {Sniffed::Status::kNeedMore, {}, {}};
    case http::Parse::kOk: break;
    default: return {};
  }
  auto host = head.Header("host");
  if (!host) return {Sniffed::Status::kOk, "http", {}};
  auto dest = http::ParseAuthority(*host, 80);
  // An IP address in Host is no domain to route by, so just the protocol is reported.
  if (!dest || !dest->address.IsDomain()) return {Sniffed::Status::kOk, "http", {}};
  return {Sniffed::Status::kOk, "http", dest->address.domain};
}

}  // namespace orlix::engine

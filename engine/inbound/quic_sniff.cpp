/*
 * Finds the server name in the first QUIC datagrams of a client. Add passes each datagram to take,
 * which undoes the header protection and encryption of an Initial packet with keys derived from
 * its Destination Connection ID. frames walks the decrypted content, crypto puts the handshake
 * pieces in place in hello_ and marks them in have_, and verdict hands a complete ClientHello to
 * SniffClientHello. Datagrams of one flow must go to the same sniffer, in which the pieces of a
 * hello add up.
 */
#include "engine/inbound/quic_sniff.h"

#include <algorithm>
#include <string_view>

#include "common/crypto/cipher.h"
#include "common/crypto/hash.h"
#include "common/crypto/proxy_primitives.h"
#include "common/crypto/tls13_keys.h"

namespace orlix::engine {
namespace {

constexpr uint8_t kSaltV1[] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                               0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
constexpr uint8_t kSaltV2[] = {0x0d, 0xed, 0xe3, 0xde, 0xf7, 0x00, 0xa6, 0xdb, 0x81, 0x93,
                               0x81, 0xbe, 0x6e, 0x26, 0x9d, 0xcb, 0xf9, 0xbd, 0x2e, 0xd9};
constexpr size_t kMaxConnectionId = 20;
// A client's first Destination Connection ID is at least this long.
constexpr size_t kMinFirstDcid = 8;
constexpr size_t kSampleSize = 16;
constexpr size_t kMaxPacketNumber = 4;

template <size_t N>
bool expandInto(std::array<uint8_t, N>& out, crypto::ByteView secret, std::string_view label) {
  auto r = crypto::HkdfExpandLabel(crypto::Tls13Hash::kSha256, secret, label, N);
  if (!r) return false;
  std::copy(r->begin(), r->end(), out.begin());
  return true;
}

// Reads a packet or frame front to back; once a read runs past the end,
// `ok` stays false and every further read yields zeros.
struct Reader {
  std::span<const uint8_t> d;
  size_t p = 0;
  bool ok = true;

  // p never passes d.size(), so the subtraction cannot wrap, whatever length a packet claims.
  bool need(uint64_t n) {
    if (ok && n <= d.size() - p) return true;
    ok = false;
    return false;
  }
  uint8_t u8() { return need(1) ? d[p++] : 0; }
  uint64_t uint(size_t n) {
    if (!need(n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | d[p++];
    return v;
  }
  // The top two bits of the first byte give the size, 1, 2, 4 or 8 bytes, and the other bits are
  // the value: 0x41 0x00 has 01 on top, so it takes 2 bytes and reads as (1 << 8) | 0 = 256.
  uint64_t varint() {
    if (!need(1)) return 0;
    size_t n = size_t{1} << (d[p] >> 6);
    if (!need(n)) return 0;
    uint64_t v = d[p++] & 0x3f;
    for (size_t i = 1; i < n; ++i) v = (v << 8) | d[p++];
    return v;
  }
  std::span<const uint8_t> bytes(uint64_t n) {
    if (!need(n)) return {};
    auto s = d.subspan(p, static_cast<size_t>(n));
    p += static_cast<size_t>(n);
    return s;
  }
};

// The two versions number the packet types differently: a first byte of 0xd0 has type 1, which is
// an Initial in version 2 but not in version 1.
bool isInitial(uint32_t version, uint8_t first) {
  uint8_t type = (first >> 4) & 3;
  return version == kQuicVersion1 ? type == 0 : type == 1;
}

bool isRetry(uint32_t version, uint8_t first) {
  uint8_t type = (first >> 4) & 3;
  return version == kQuicVersion1 ? type == 3 : type == 0;
}

}  // namespace

std::optional<QuicInitialKeys> QuicClientInitialKeys(uint32_t version, std::span<const uint8_t> dcid) {
  if (version != kQuicVersion1 && version != kQuicVersion2) return std::nullopt;
  bool v1 = version == kQuicVersion1;
  // HKDF-Extract is the HMAC of the key material under the salt.
  crypto::ByteView salt = v1 ? crypto::ByteView(kSaltV1) : crypto::ByteView(kSaltV2);
  crypto::Bytes initial = crypto::Hmac(crypto::Digest::kSha256, salt, dcid);
  auto client = crypto::HkdfExpandLabel(crypto::Tls13Hash::kSha256, initial, "client in", 32);
  if (!client) return std::nullopt;
  QuicInitialKeys k;
  if (!expandInto(k.key, *client, v1 ? "quic key" : "quicv2 key") || !expandInto(k.iv, *client, v1 ? "quic iv" : "quicv2 iv") ||
      !expandInto(k.hp, *client, v1 ? "quic hp" : "quicv2 hp"))
    return std::nullopt;
  return k;
}

// A verdict is final: later calls return it without looking at the datagram.
Sniffed QuicSniffer::Add(std::span<const uint8_t> datagram) {
  if (result_.status != Sniffed::Status::kNeedMore) return result_;
  ++datagrams_;
  std::span<const uint8_t> rest = datagram;
  Packet first = take(rest);
  // The first datagram must open with an Initial; later ones may carry
  // 0-RTT data alone. Packets coalesced behind the first are read as long
  // as they parse: what follows is often padding.
  if (first == Packet::kBad || (first == Packet::kOther && version_ == 0)) return result_ = Sniffed{};
  while (!rest.empty() && result_.status == Sniffed::Status::kNeedMore) {
    if (take(rest) == Packet::kBad) break;
  }
  if (result_.status != Sniffed::Status::kNeedMore) return result_;
  return result_ = verdict();
}

QuicSniffer::Packet QuicSniffer::take(std::span<const uint8_t>& rest) {
  Reader r{rest};
  uint8_t first = r.u8();
  if (!(first & 0x80)) return Packet::kBad;  // a short header: the handshake is over
  auto version = static_cast<uint32_t>(r.uint(4));
  // version_ is 0 until an Initial has been decrypted; from then on a packet must carry that same
  // version.
  if (version_ != 0 ? version != version_ : version != kQuicVersion1 && version != kQuicVersion2) return Packet::kBad;
  uint8_t dcid_len = r.u8();
  if (dcid_len > kMaxConnectionId) return Packet::kBad;
  auto dcid = r.bytes(dcid_len);
  uint8_t scid_len = r.u8();
  if (scid_len > kMaxConnectionId) return Packet::kBad;
  r.bytes(scid_len);
  if (!r.ok || isRetry(version, first)) return Packet::kBad;
  if (!isInitial(version, first)) {
    uint64_t length = r.varint();
    if (!r.need(length)) return Packet::kBad;
    rest = rest.subspan(r.p + static_cast<size_t>(length));
    return Packet::kOther;
  }
  r.bytes(r.varint());  // token
  uint64_t length = r.varint();
  size_t pn_offset = r.p;
  // A length of 20 is the least that keeps the steps below in bounds: the sample starts 4 bytes
  // after pn_offset and takes 16, and a 4-byte packet number still leaves 16 for the tag, so the
  // plaintext size cannot wrap below 0.
  if (!r.ok || dcid.size() < kMinFirstDcid || length < kMaxPacketNumber + kSampleSize || !r.need(length))
    return Packet::kBad;

  if (!keys_ || !std::equal(dcid.begin(), dcid.end(), dcid_.begin(), dcid_.end())) {
    keys_ = QuicClientInitialKeys(version, dcid);
    dcid_.assign(dcid.begin(), dcid.end());
    if (!keys_) return Packet::kBad;
  }
  // The length of the packet number is itself masked, so the sample is placed as if the number
  // took the full 4 bytes.
  auto mask = crypto::Aes128EncryptBlock(keys_->hp, rest.subspan(pn_offset + kMaxPacketNumber, kSampleSize));
  if (!mask) return Packet::kBad;
  std::vector<uint8_t> header(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(pn_offset + kMaxPacketNumber));
  // Only the low 4 bits of a long header's first byte are masked. Once they are restored, the low
  // 2 give the packet number's length less one: 0xc1 means 2 bytes.
  header[0] ^= (*mask)[0] & 0x0f;
  size_t pn_len = (header[0] & 3) + 1;
  uint64_t pn = 0;
  for (size_t i = 0; i < pn_len; ++i) {
    header[pn_offset + i] ^= (*mask)[1 + i];
    pn = (pn << 8) | header[pn_offset + i];
  }
  // The header is authenticated in its unmasked form, up to the last byte of the packet number, so
  // the surplus bytes must go before Open.
  header.resize(pn_offset + pn_len);
  // The first packet numbers of a connection are small, so the truncated
  // number is the whole one.
  std::array<uint8_t, 12> nonce = keys_->iv;
  // The number goes into the last 8 bytes in big-endian order: for pn 2 only nonce[11] changes, by
  // XOR with 2.
  for (size_t i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<uint8_t>(pn >> (56 - 8 * i));
  auto sealed = rest.subspan(pn_offset + pn_len, static_cast<size_t>(length) - pn_len);
  std::vector<uint8_t> plain(sealed.size() - crypto::Aead::kTagSize);
  auto aead = crypto::Aead::New(crypto::AeadKind::kAes128Gcm, keys_->key);
  if (!aead || !aead->Open(nonce, sealed, header, plain.data())) return Packet::kBad;

  // Set only after decryption succeeded, so a packet that merely looks like an Initial does not
  // fix the version.
  version_ = version;
  rest = rest.subspan(pn_offset + static_cast<size_t>(length));
  // The packet itself could be read, so the refusal goes into result_, which Add checks after take
  // returns.
  if (!frames(plain)) result_ = Sniffed{};
  return Packet::kInitial;
}

bool QuicSniffer::frames(std::span<const uint8_t> plain) {
  Reader r{plain};
  while (r.ok && r.p < plain.size()) {
    uint64_t type = r.varint();
    switch (type) {
      case 0x00:  // PADDING
      case 0x01:  // PING
        break;
      case 0x02:  // ACK
      case 0x03: {
        r.varint();  // largest acknowledged
        r.varint();  // delay
        uint64_t ranges = r.varint();
        r.varint();  // first range
        // The count comes from the packet and can be huge; r.ok stops the loop once the bytes run
        // out.
        for (uint64_t i = 0; i < ranges && r.ok; ++i) {
          r.varint();  // gap
          r.varint();  // range
        }
        if (type == 0x03)
          for (int i = 0; i < 3; ++i) r.varint();  // ECN counts
        break;
      }
      case 0x06: {  // CRYPTO
        uint64_t offset = r.varint();
        auto data = r.bytes(r.varint());
        if (r.ok && !crypto(offset, data)) return false;
        break;
      }
      default:  // nothing else belongs in a client's first Initial packets
        return false;
    }
  }
  return r.ok;
}

bool QuicSniffer::crypto(uint64_t offset, std::span<const uint8_t> data) {
  if (offset > kMaxHello || data.size() > kMaxHello - offset) return false;
  size_t at = static_cast<size_t>(offset);
  // Pieces may come in any order: 50 bytes at offset 100 grow empty buffers to 150, with have_
  // true for 100 to 149 and false before that.
  if (hello_.size() < at + data.size()) {
    hello_.resize(at + data.size());
    have_.resize(at + data.size());
  }
  std::copy(data.begin(), data.end(), hello_.begin() + static_cast<std::ptrdiff_t>(at));
  std::fill(have_.begin() + static_cast<std::ptrdiff_t>(at), have_.begin() + static_cast<std::ptrdiff_t>(at + data.size()),
            true);
  return true;
}

Sniffed QuicSniffer::verdict() {
  constexpr size_t kHeader = 4;  // handshake type and 24-bit length
  if (have_.size() >= kHeader && std::all_of(have_.begin(), have_.begin() + kHeader, [](bool b) { return b; })) {
    // Bytes 01 00 01 2c give 4 + 300 = 304. A total above kMaxHello could never be filled, since
    // crypto refuses pieces beyond that limit, so the search ends at once.
    size_t total = kHeader + ((size_t{hello_[1]} << 16) | (size_t{hello_[2]} << 8) | hello_[3]);
    if (hello_[0] != 0x01 || total > kMaxHello) return {};
    if (have_.size() >= total &&
        std::all_of(have_.begin(), have_.begin() + static_cast<std::ptrdiff_t>(total), [](bool b) { return b; })) {
      Sniffed tls = SniffClientHello(std::span<const uint8_t>(hello_.data(), total));
      if (tls.status != Sniffed::Status::kOk) return {};
      return {Sniffed::Status::kOk, "quic", tls.domain};
    }
  }
  if (datagrams_ >= kMaxDatagrams) return {};
  return {Sniffed::Status::kNeedMore, {}, {}};
}

}  // namespace orlix::engine

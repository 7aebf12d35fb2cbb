/*
 * These tests drive QuicSniffer through Add and check the datagram at which its verdict falls.
 * Published vectors come first: they pin the key derivation and the packet encoder of
 * quic_testing.h, and the later tests then use that encoder to build their own packets. The table
 * tests share one pattern: a fresh sniffer per case, kNeedMore for the datagrams before the last,
 * the verdict on the last, and one more datagram to show that the verdict no longer changes.
 */
#include "engine/inbound/quic_sniff.h"

#include <gtest/gtest.h>

#include "common/crypto/encoding.h"
#include "engine/inbound/quic_testing.h"

namespace orlix::engine {
namespace {

using quic_testing::Bytes;
using quic_testing::ClientHello;
using quic_testing::CryptoFrame;
using quic_testing::Initial;

// The decoded value is dereferenced unchecked, so this is for well-formed hex literals; the
// adjacent string pieces in the tests are joined before they get here.
Bytes hex(std::string_view h) { return *crypto::HexDecode(h); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// `to` is clamped to the end of `b`, but `from` is not and must lie within it. Of a 1200-byte
// packet, slice(b, 0, 600) keeps the first half.
Bytes slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(std::min(to, b.size())));
}

// The Initial keys are derived from this connection id, so the published keys and packets below
// hold for these eight bytes alone. They can be seen in kRfcPacket right after the length byte 08.
const Bytes kDcid = hex("8394c8f03e515708");

// RFC 9001 A.2: the CRYPTO frame of the client's first Initial (its
// ClientHello names example.com) and the whole protected packet.
const Bytes kRfcCryptoFrame = hex(
    "060040f1010000ed0303ebf8fa56f12939b9584a3896472ec40bb863cfd3e868"
    "04fe3a47f06a2b69484c00000413011302010000c000000010000e00000b6578"
    "616d706c652e636f6dff01000100000a00080006001d00170018001000070005"
    "04616c706e000500050100000000003300260024001d00209370b2c9caa47fba"
    "baf4559fedba753de171fa71f50f1ce15d43e994ec74d748002b000302030400"
    "0d0010000e0403050306030203080408050806002d00020101001c0002400100"
    "3900320408ffffffffffffffff05048000ffff07048000ffff08011001048000"
    "75300901100f088394c8f03e51570806048000ffff");
// The clear header takes 18 bytes: the first byte, 4 of version, 1 + 8 of connection id, two zero
// lengths for source id and token, and the length 0x449e. That varint is 1182, which is 4 bytes of
// packet number, 1162 of frames and 16 of tag, and brings the packet to 1200 bytes.
const Bytes kRfcPacket = hex(
    "c000000001088394c8f03e5157080000449e7b9aec34d1b1c98dd7689fb8ec11"
    "d242b123dc9bd8bab936b47d92ec356c0bab7df5976d27cd449f63300099f399"
    "1c260ec4c60d17b31f8429157bb35a1282a643a8d2262cad67500cadb8e7378c"
    "8eb7539ec4d4905fed1bee1fc8aafba17c750e2c7ace01e6005f80fcb7df6212"
    "30c83711b39343fa028cea7f7fb5ff89eac2308249a02252155e2347b63d58c5"
    "457afd84d05dfffdb20392844ae812154682e9cf012f9021a6f0be17ddd0c208"
    "4dce25ff9b06cde535d0f920a2db1bf362c23e596d11a4f5a6cf3948838a3aec"
    "4e15daf8500a6ef69ec4e3feb6b1d98e610ac8b7ec3faf6ad760b7bad1db4ba3"
    "485e8a94dc250ae3fdb41ed15fb6a8e5eba0fc3dd60bc8e30c5c4287e53805db"
    "059ae0648db2f64264ed5e39be2e20d82df566da8dd5998ccabdae053060ae6c"
    "7b4378e846d29f37ed7b4ea9ec5d82e7961b7f25a9323851f681d582363aa5f8"
    "9937f5a67258bf63ad6f1a0b1d96dbd4faddfcefc5266ba6611722395c906556"
    "be52afe3f565636ad1b17d508b73d8743eeb524be22b3dcbc2c7468d54119c74"
    "68449a13d8e3b95811a198f3491de3e7fe942b330407abf82a4ed7c1b311663a"
    "c69890f4157015853d91e923037c227a33cdd5ec281ca3f79c44546b9d90ca00"
    "f064c99e3dd97911d39fe9c5d0b23a229a234cb36186c4819e8b9c5927726632"
    "291d6a418211cc2962e20fe47feb3edf330f2c603a9d48c0fcb5699dbfe58964"
    "25c5bac4aee82e57a85aaf4e2513e4f05796b07ba2ee47d80506f8d2c25e50fd"
    "14de71e6c418559302f939b0e1abd576f279c4b2e0feb85c1f28ff18f58891ff"
    "ef132eef2fa09346aee33c28eb130ff28f5b766953334113211996d20011a198"
    "e3fc433f9f2541010ae17c1bf202580f6047472fb36857fe843b19f5984009dd"
    "c324044e847a4f4a0ab34f719595de37252d6235365e9b84392b061085349d73"
    "203a4a13e96f5432ec0fd4a1ee65accdd5e3904df54c1da510b0ff20dcc0c77f"
    "cb2c0e0eb605cb0504db87632cf3d8b4dae6e705769d1de354270123cb11450e"
    "fc60ac47683d7b8d0f811365565fd98c4c8eb936bcab8d069fc33bd801b03ade"
    "a2e1fbc5aa463d08ca19896d2bf59a071b851e6c239052172f296bfb5e724047"
    "90a2181014f3b94a4e97d117b438130368cc39dbb2d198065ae3986547926cd2"
    "162f40a29f0c3c8745c0f50fba3852e566d44575c29d39a03f0cda721984b6f4"
    "40591f355e12d439ff150aab7613499dbd49adabc8676eef023b15b65bfc5ca0"
    "6948109f23f350db82123535eb8a7433bdabcb909271a6ecbcb58b936a88cd4e"
    "8f2e6ff5800175f113253d8fa9ca8885c2f552e657dc603f252e1a8e308f76f0"
    "be79e2fb8f5d5fbbe2e30ecadd220723c8c0aea8078cdfcb3868263ff8f09400"
    "54da48781893a7e49ad5aff4af300cd804a6b6279ab3ff3afb64491c85194aab"
    "760d58a606654f9f4400e8b38591356fbf6425aca26dc85244259ff2b19c41b9"
    "f96f3ca9ec1dde434da7d2d392b905ddf3d1f9af93d1af5950bd493f5aa731b4"
    "056df31bd267b6b90a079831aaf579be0a39013137aac6d404f518cfd4684064"
    "7e78bfe706ca4cf5e9c5453e9f7cfd2b8b4c8d169a44e55c88d4a9a7f9474241"
    "e221af44860018ab0856972e194cd934");

// One sniffer sees the whole list and just the last result is returned, so a verdict reached
// earlier shows here because it sticks. An empty list gives kNeedMore.
Sniffed sniff(const std::vector<Bytes>& datagrams) {
  QuicSniffer s;
  Sniffed last{Sniffed::Status::kNeedMore, {}, {}};
  for (const auto& d : datagrams) last = s.Add(d);
  return last;
}

TEST(QuicSniff, DerivesThePublishedInitialKeys) {
  struct Case {
    uint32_t version;
    const char *key, *iv, *hp;
  } cases[] = {
      {kQuicVersion1, "1f369613dd76d5467730efcbe3b1a22d", "fa044b2f42a3fd3b46fb255c", "9f50449e04a0e810283a1e9933adedd2"},
      {kQuicVersion2, "8b1a0bc121284290a29e0971b5cd045d", "91f73e2351d8fa91660e909f", "45b95e15235d6f45a6b19cbcb0294ba9"},
  };
  for (const auto& c : cases) {
    auto k = QuicClientInitialKeys(c.version, kDcid);
    // ASSERT rather than EXPECT, because the lines below dereference `k`.
    ASSERT_TRUE(k) << c.version;
    EXPECT_EQ(crypto::HexEncode(k->key), c.key);
    EXPECT_EQ(crypto::HexEncode(k->iv), c.iv);
    EXPECT_EQ(crypto::HexEncode(k->hp), c.hp);
  }
  // A draft version number yields no keys at all, rather than keys of a neighbouring version.
  EXPECT_FALSE(QuicClientInitialKeys(0xff00001d, kDcid));
}

// The test encoder is checked against the published packets, so the packets
// it builds below are what a client sends.
TEST(QuicSniff, ReadsThePublishedClientInitialAndTheEncoderRebuildsIt) {
  Sniffed s = sniff({kRfcPacket});
  EXPECT_EQ(s.status, Sniffed::Status::kOk);
  EXPECT_EQ(s.protocol, "quic");
  EXPECT_EQ(s.domain, "example.com");

  // Packet number 2 is the one in the published packet. AES-GCM gives the same output for the same
  // key, nonce and input, so the rebuilt packet can be compared byte for byte, padding and tag
  // included.
  EXPECT_EQ(crypto::HexEncode(Initial(kQuicVersion1, kDcid, 2, kRfcCryptoFrame)), crypto::HexEncode(kRfcPacket));
  // RFC 9369 A.2: the same ClientHello in a version 2 packet.
  Bytes v2 = Initial(kQuicVersion2, kDcid, 2, kRfcCryptoFrame);
  // These 32 bytes are the 18 of the header, 4 of masked packet number and the first 10 of
  // ciphertext. The first byte starts as 0xc0 | 1 << 4 | 3 = 0xd3, since version 2 numbers the
  // Initial type 1, and header protection turns its low four bits into 0xd7.
  EXPECT_EQ(crypto::HexEncode(slice(v2, 0, 32)), "d76b3343cf088394c8f03e5157080000449ea0c95e82ffe67b6abcdb4298b485");
  // Sniffing the packet covers what the prefix comparison leaves out, because the tag
  // authenticates the header and the whole payload.
  EXPECT_EQ(sniff({v2}).domain, "example.com");
}

TEST(QuicSniff, ReassemblesTheClientHelloAcrossPacketsAndDatagrams) {
  // A post-quantum sized ClientHello (about 1.3 KB) needs two packets.
  Bytes hello = ClientHello("pq.example", 1216 + 32);
  // The message comes to 1324 bytes, while a 1200-byte Initial with this header has room for 1162
  // bytes of frames. Were it to fit in one packet, the split below would prove little.
  ASSERT_GT(hello.size(), 1200u);
  // The server name ends at byte 66, well inside the first piece. The sniffer is still expected to
  // ask for more after `first`, because it waits for the complete ClientHello and not just for the
  // name.
  size_t half = 700;
  Bytes head = slice(hello, 0, half), tail = slice(hello, half, hello.size());
  Bytes first = Initial(kQuicVersion1, kDcid, 0, CryptoFrame(0, head));
  Bytes second = Initial(kQuicVersion1, kDcid, 1, CryptoFrame(half, tail));
  Bytes v2first = Initial(kQuicVersion2, kDcid, 0, CryptoFrame(0, head));
  Bytes v2second = Initial(kQuicVersion2, kDcid, 1, CryptoFrame(half, tail));
  // Pieces of the ClientHello in any order, among PING, PADDING and ACK
  // frames, with one piece sent twice.
  Bytes scrambled = cat({Bytes{0x01}, CryptoFrame(300, slice(hello, 300, hello.size())), Bytes{0x00, 0x00},
                         Bytes{0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, CryptoFrame(100, slice(hello, 100, 300)),
                         CryptoFrame(0, slice(hello, 0, 150)), Bytes{0x03, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03}});
  // In version 1 the first byte 0xd0 marks a long header of type 0-RTT. An 8-byte connection id,
  // an empty source id and a length of 5 follow; the type has no token field. The sniffer has to
  // step over such a packet by its length.
  Bytes zero_rtt = hex("d0" "00000001" "08" "0000000000000000" "00" "05" "0102030405");
  // In `scrambled` the pieces 0 to 150 and 100 to 300 overlap, so bytes 100 to 149 arrive twice
  // and must not be counted twice towards completeness. A ClientHello without a server name still
  // ends in kOk, with an empty domain.
  struct Case {
    const char* name;
    std::vector<Bytes> datagrams;
    std::string domain;
  } cases[] = {
      {"two datagrams", {first, second}, "pq.example"},
      {"second datagram first", {second, first}, "pq.example"},
      {"version 2", {v2second, v2first}, "pq.example"},
      {"two packets in one datagram", {cat({first, second})}, "pq.example"},
      {"scrambled frames", {Initial(kQuicVersion1, kDcid, 0, scrambled, 1500)}, "pq.example"},
      {"0-RTT behind and between", {cat({first, zero_rtt}), zero_rtt, second}, "pq.example"},
      {"padding bytes after the packet", {cat({first, Bytes(100, 0)}), second}, "pq.example"},
      {"no server name", {Initial(kQuicVersion1, kDcid, 0, CryptoFrame(0, ClientHello("")))}, ""},
  };
  for (const auto& c : cases) {
    QuicSniffer s;
    // Stops before the last datagram, which is checked separately below; for a case with one
    // datagram the loop does not run.
    for (size_t i = 0; i + 1 < c.datagrams.size(); ++i)
      EXPECT_EQ(s.Add(c.datagrams[i]).status, Sniffed::Status::kNeedMore) << c.name << " #" << i;
    Sniffed got = s.Add(c.datagrams.back());
    EXPECT_EQ(got.status, Sniffed::Status::kOk) << c.name;
    EXPECT_EQ(got.protocol, "quic") << c.name;
    EXPECT_EQ(got.domain, c.domain) << c.name;
    // The verdict stands for the rest of the flow.
    EXPECT_EQ(s.Add(Bytes{0x40, 1, 2, 3}).status, Sniffed::Status::kOk) << c.name;
  }
}

// Most cases take one valid packet and break a single property of it, so that a rejection can be
// traced to that property. The others are well-formed packets whose frames are wrong, or input
// that was never QUIC.
TEST(QuicSniff, AnythingElseIsNotQuic) {
  Bytes hello = ClientHello("x.example");
  Bytes good = Initial(kQuicVersion1, kDcid, 0, CryptoFrame(0, hello));
  // One flipped bit is enough to fail authentication. Byte 500 is ciphertext and the last byte
  // belongs to the tag, while byte 7 lies in the connection id (bytes 6 to 13), so that case also
  // derives different keys.
  auto corrupt = [&](size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  // Overwrites bytes 1 to 4, most significant first, and leaves the protection as it was. With the
  // version 2 number the version is a known one, but the keys and the meaning of the type bits no
  // longer match the packet.
  auto withVersion = [&](uint32_t v) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
    return b;
  };
  // The first 16 bytes are the header up to and including the empty token, so the length field
  // comes next. Eight bytes of 0xff are the largest varint, 2^62 - 1, which checks that adding the
  // length to a position cannot pass the bounds check.
  Bytes huge_length = slice(good, 0, 16);
  huge_length.insert(huge_length.end(), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});  // the length
  huge_length.resize(1200, 0x11);
  // Apart from its type byte the message stays a valid ClientHello, so the handshake type alone
  // has to cause the rejection.
  Bytes server_hello = hello;
  server_hello[0] = 0x02;
  // A valid packet with the first 20 bytes of the message. Repeated kMaxDatagrams times it brings
  // nothing new, and the last copy must turn kNeedMore into kNo.
  Bytes partial = Initial(kQuicVersion1, kDcid, 0, CryptoFrame(0, slice(hello, 0, 20)));
  // The length cases rest on these numbers: the CRYPTO offset is 2^32, the CRYPTO frame claims
  // 16383 bytes but has two, and the ACK claims 2^30 - 1 ranges. The last two are built with size
  // 0, since padding would add zero bytes for the parser to read. The oversized ClientHello
  // declares 0x100000 bytes, far above kMaxHello, and is refused on its header alone.
  struct Case {
    const char* name;
    std::vector<Bytes> datagrams;
  } cases[] = {
      {"empty datagram", {Bytes{}}},
      {"DNS query", {hex("123401000001000000000000076578616d706c6503636f6d0000010001")}},
      {"short header", {cat({Bytes{0x40}, slice(good, 1, good.size())})}},
      {"draft version", {withVersion(0xff00001d)}},
      {"version negotiation", {withVersion(0)}},
      {"version 2 number on a version 1 packet", {withVersion(kQuicVersion2)}},
      {"0-RTT first", {hex("d0" "00000001" "08" "0000000000000000" "00" "05" "0102030405")}},
      {"short connection id", {Initial(kQuicVersion1, hex("0102"), 0, CryptoFrame(0, hello))}},
      {"truncated", {slice(good, 0, 600)}},
      {"header only", {slice(good, 0, 30)}},
      {"corrupted payload", {corrupt(500)}},
      {"corrupted tag", {corrupt(good.size() - 1)}},
      {"corrupted connection id", {corrupt(7)}},
      {"huge length", {huge_length}},
      {"huge CRYPTO offset", {Initial(kQuicVersion1, kDcid, 0, cat({hex("06c000000100000000" "05"), Bytes(5, 1)}))}},
      {"CRYPTO beyond the packet", {Initial(kQuicVersion1, kDcid, 0, hex("0600" "7fff" "0102"), 0)}},
      {"ClientHello too large", {Initial(kQuicVersion1, kDcid, 0, CryptoFrame(0, hex("01100000" "0303")))}},
      {"ServerHello", {Initial(kQuicVersion1, kDcid, 0, CryptoFrame(0, server_hello))}},
      {"STREAM frame", {Initial(kQuicVersion1, kDcid, 0, cat({hex("0800"), CryptoFrame(0, hello)}))}},
      {"ACK ranges beyond the packet", {Initial(kQuicVersion1, kDcid, 0, hex("0200" "00" "bfffffff" "00"), 0)}},
      {"garbage after a partial ClientHello", {partial, Bytes(1200, 0xc3)}},
      {"incomplete after the datagram limit", std::vector<Bytes>(QuicSniffer::kMaxDatagrams, partial)},
  };
  for (const auto& c : cases) {
    QuicSniffer s;
    for (size_t i = 0; i + 1 < c.datagrams.size(); ++i)
      EXPECT_EQ(s.Add(c.datagrams[i]).status, Sniffed::Status::kNeedMore) << c.name << " #" << i;
    EXPECT_EQ(s.Add(c.datagrams.back()).status, Sniffed::Status::kNo) << c.name;
    // `good` would be accepted by a new sniffer, so kNo here shows that a rejected flow is not
    // looked at again.
    EXPECT_EQ(s.Add(good).status, Sniffed::Status::kNo) << c.name << ": the verdict stands";
  }
}

}  // namespace
}  // namespace orlix::engine

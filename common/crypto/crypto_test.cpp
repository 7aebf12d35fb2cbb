/*
 * Checks the crypto helpers against fixed, published results where these exist, and by round trips
 * and deliberate damage elsewhere. The known answers matter because a round trip alone would also
 * pass if both directions shared the same mistake.
 */
#include <gtest/gtest.h>

#include "common/crypto/cipher.h"
#include "common/crypto/encoding.h"
#include "common/crypto/hash.h"
#include "common/crypto/random.h"
#include "common/crypto/tls13_keys.h"

namespace orlix::crypto {
namespace {

// value() throws on malformed hex, so a mistyped vector fails its test instead of being used as
// empty data.
Bytes H(std::string_view hex) { return HexDecode(hex).value(); }

TEST(Hash, KnownVectors) {
  EXPECT_EQ(HexEncode(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexEncode(Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HexEncode(Hash(Digest::kSha1, "abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HexEncode(Hmac(Digest::kSha256, AsBytes("key"), AsBytes("The quick brown fox jumps over the lazy dog"))),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  Hasher h(Digest::kSha256);
  h.Update("a");
  h.Update("bc");
  EXPECT_EQ(HexEncode(h.Final()), HexEncode(Sha256("abc")));
  h.Update("abc");  // starts over after Final
  EXPECT_EQ(HexEncode(h.Final()), HexEncode(Sha256("abc")));
}

TEST(AesCtr, NistVectorAcrossSplitCalls) {
  auto ctr = AesCtr::New(H("2b7e151628aed2a6abf7158809cf4f3c"), H("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  ASSERT_TRUE(ctr);
  Bytes data = H("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  // Cutting after 5 bytes falls inside the first 16-byte block, so the second call must resume in
  // mid-block; the 32 bytes also make the counter step on to a second block.
  ctr->ApplyInPlace(std::span(data).first(5));
  ctr->ApplyInPlace(std::span(data).subspan(5));
  EXPECT_EQ(HexEncode(data), "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff");
  EXPECT_FALSE(AesCtr::New(H("00"), H("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")));
}

TEST(Aead, GcmVectorRoundTripsAndTamper) {
  auto gcm = Aead::New(AeadKind::kAes128Gcm, Bytes(16, 0));
  ASSERT_TRUE(gcm);
  // 32 bytes of output: 16 of ciphertext, then the 16-byte tag.
  Bytes nonce(12, 0), plain(16, 0), out(32);
  gcm->Seal(nonce, plain, {}, out.data());
  EXPECT_EQ(HexEncode(out), "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");

  for (AeadKind k : {AeadKind::kAes128Gcm, AeadKind::kAes256Gcm, AeadKind::kChaCha20Poly1305}) {
    auto a = Aead::New(k, Bytes(Aead::KeySize(k), 7));
    ASSERT_TRUE(a);
    Bytes msg(1000, 0x42), aad{1, 2, 3};
    Bytes buf = msg;
    // Room for the tag has to be there before sealing in place; the resize may move the buffer, so
    // the views are taken afterwards.
    buf.resize(msg.size() + Aead::kTagSize);
    a->Seal(nonce, std::span(buf).first(msg.size()), aad, buf.data());  // in place
    Bytes back(msg.size());
    ASSERT_TRUE(a->Open(nonce, buf, aad, back.data()));
    EXPECT_EQ(back, msg);
    buf[10] ^= 1;
    EXPECT_FALSE(a->Open(nonce, buf, aad, back.data()));
    // Flipping the same bit again restores the message, so the next failure can come only from the
    // different associated data.
    buf[10] ^= 1;
    EXPECT_FALSE(a->Open(nonce, buf, Bytes{9}, back.data()));
    // Five bytes cannot even hold a tag.
    EXPECT_FALSE(a->Open(nonce, std::span(buf).first(5), aad, back.data()));
  }
  EXPECT_FALSE(Aead::New(AeadKind::kAes256Gcm, Bytes(16, 0)));
}

TEST(Encoding, Base64AndHex) {
  // The lengths from 0 to 6 cover each possible remainder modulo 3, and so no padding, one "=" and
  // two.
  const std::pair<const char*, const char*> rfc[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                    {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                    {"foobar", "Zm9vYmFy"}};
  for (auto [plain, enc] : rfc) {
    EXPECT_EQ(Base64Encode(AsBytes(plain)), enc);
    EXPECT_EQ(AsChars(Base64Decode(enc).value()), plain);
  }
  // These 16 bits split into 62, 63 and 60. The first two are the positions where the alphabets
  // differ: "+/" against "-_".
  Bytes odd{0xfb, 0xff};
  EXPECT_EQ(Base64Encode(odd), "+/8=");
  EXPECT_EQ(Base64Encode(odd, Base64Alphabet::kUrl, false), "-_8");
  EXPECT_EQ(Base64Decode("-_8", Base64Alphabet::kUrl).value(), odd);
  // This and the next input are refused for their length: 5 and 1 characters each leave one over
  // after groups of four.
  EXPECT_FALSE(Base64Decode("Zm9v!"));
  EXPECT_FALSE(Base64Decode("Z"));
  // Odd length, then characters that are not hex digits; mixed case is accepted.
  EXPECT_FALSE(HexDecode("abc"));
  EXPECT_FALSE(HexDecode("zz"));
  EXPECT_EQ(HexDecode("0aFF").value(), (Bytes{0x0a, 0xff}));
}

TEST(Random, FillsAndDiffers) {
  auto a = RandomBytes(32), b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  // Two equal draws of 256 bits by chance are not a practical concern.
  EXPECT_NE(*a, *b);
}

TEST(Tls13Keys, MatchTheTraceOfRfc8448) {
  // Simple 1-RTT handshake: the server's application traffic secret.
  auto secret = HexDecode("a11a8c58b1a4e3ef52dd0f7929dd4c7e59f7b8b516b75c7b33317a029206bbb5");
  ASSERT_TRUE(secret);
  // 16 is the key length asked for; the iv comes out as 12 bytes.
  auto keys = Tls13DeriveRecordKeys(Tls13Hash::kSha256, *secret, 16);
  ASSERT_TRUE(keys);
  EXPECT_EQ(HexEncode(keys->key), "9f02283b6c9c07efc26bb9f2ac92e356");
  EXPECT_EQ(HexEncode(keys->iv), "cf782b88dd83549aadf1e984");
}

}  // namespace
}  // namespace orlix::crypto

/*
 * Checks the primitives against published vectors, and the Shake128 reader against OpenSSL's own
 * SHAKE128. The reader is fed seeds of several lengths and squeezed in pieces, and the joined
 * output must equal what OpenSSL gives in one call.
 */
#include "common/crypto/proxy_primitives.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/crypto/encoding.h"

namespace orlix::crypto {
namespace {

// The reference: OpenSSL produces all n bytes in a single DigestFinalXOF.
Bytes OpenSslShake128(ByteView seed, size_t n) {
  Bytes out(n);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_shake128(), nullptr);
  EVP_DigestUpdate(ctx, seed.data(), seed.size());
  EVP_DigestFinalXOF(ctx, out.data(), n);
  EVP_MD_CTX_free(ctx);
  return out;
}

TEST(Shake128, MatchesOneShotXofAcrossBlocksAndPieces) {
  // Seeds shorter than, equal to and longer than one sponge block; output
  // taken in uneven pieces that straddle block edges.
  for (size_t seed_len : {0, 16, 167, 168, 169, 400}) {
    // A length of 167 leaves one byte for both padding marks, and 168 forces a block of padding
    // alone.
    Bytes seed(seed_len);
    for (size_t i = 0; i < seed_len; ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes want = OpenSslShake128(seed, 1000);
    Shake128 s(seed);
    Bytes got(1000);
    size_t at = 0;
    // The first three pieces end exactly at byte 168, a block edge; the fourth starts a new block
    // and the later ones cross edges. They add up to the 1000 bytes of got.
    for (size_t piece : {2, 1, 165, 3, 168, 200, 461}) {
      s.Squeeze(got.data() + at, piece);
      at += piece;
    }
    ASSERT_EQ(at, got.size());
    EXPECT_EQ(got, want) << "seed length " << seed_len;
  }
}

TEST(ProxyPrimitives, KnownVectors) {
  EXPECT_EQ(HexEncode(Sha224(AsBytes("abc"))), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  // FIPS-197 appendix C.1.
  auto key = *HexDecode("000102030405060708090a0b0c0d0e0f");
  auto block = *HexDecode("00112233445566778899aabbccddeeff");
  auto enc = Aes128EncryptBlock(key, block);
  ASSERT_TRUE(enc);
  EXPECT_EQ(HexEncode(*enc), "69c4e0d86a7b0430d8cdb78070b4c55a");
  // A key one byte short is refused before OpenSSL sees it.
  EXPECT_FALSE(Aes128EncryptBlock(Bytes(15), block));
  // RFC 5869 test case 4 (SHA-1).
  auto okm = HkdfSha1(*HexDecode("0b0b0b0b0b0b0b0b0b0b0b"), *HexDecode("000102030405060708090a0b0c"),
                      *HexDecode("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(okm);
  EXPECT_EQ(HexEncode(*okm),
            "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896");
}

}  // namespace
}  // namespace orlix::crypto

#include "service/tgws/obfuscation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/crypto/random.h"
#include "testing/tgfake/obfs.h"

namespace orlix::tgws {
namespace {

const Secret kSecret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(Handshake, ReadsTagAndDataCentre) {
  struct Case {
    uint32_t proto;
    int16_t value;
    int dc;
    bool media, test;
  };
  const Case cases[] = {
      {tgfake::kAbridged, 2, 2, false, false},       {tgfake::kIntermediate, -2, 2, true, false},
      {tgfake::kPadded, 10004, 4, false, true},      {tgfake::kIntermediate, -10003, 3, true, true},
      {tgfake::kPadded, 203, 203, false, false},     {tgfake::kAbridged, -203, 203, true, false},
  };
  for (const auto& c : cases) {
    auto client = tgfake::NewClient(kSecret, c.proto, c.value);
    auto h = parseHandshake(client.hello, kSecret);
    ASSERT_TRUE(h.has_value()) << c.value;
    EXPECT_EQ(protoInt(h->tag), c.proto);
    EXPECT_EQ(h->dc, c.dc);
    EXPECT_EQ(h->media, c.media);
    EXPECT_EQ(h->testDC, c.test);
    EXPECT_EQ(std::memcmp(h->prekeyIV.data(), client.hello.data() + 8, 48), 0);
  }
}

TEST(Handshake, WrongSecretOrTagIsRejected) {
  Secret other = kSecret;
  other[0] ^= 1;
  auto wrongSecret = tgfake::NewClient(other, tgfake::kIntermediate, 2);
  auto wrongTag = tgfake::NewClientRawTag(kSecret, {0x16, 0x03, 0x01, 0x02}, 2);
  for (const auto* hello : {&wrongSecret.hello, &wrongTag.hello}) {
    auto h = parseHandshake(*hello, kSecret);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().Text(), "bad handshake (wrong secret or protocol)");
  }
}

TEST(RelayInit, AvoidsOtherProtocolsAndCarriesTagAndValue) {
  const Tag tags[] = {kAbridged, kIntermediate, kPaddedIntermediate};
  for (int i = 0; i < 3000; ++i) {
    const Tag& tag = tags[i % 3];
    const int16_t value = static_cast<int16_t>(i % 2 ? -(i % 6) : i % 6);
    auto p = relayInit(tag, value);
    ASSERT_TRUE(p.has_value());
    const auto& b = *p;
    ASSERT_NE(b[0], 0xef);
    for (const char* start : {"HEAD", "POST", "GET ", "OPTI", "\xee\xee\xee\xee", "\xdd\xdd\xdd\xdd", "\x16\x03\x01\x02"}) {
      ASSERT_NE(std::memcmp(b.data(), start, 4), 0) << start;
    }
    ASSERT_FALSE(b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] == 0);
    auto tg = tgfake::AcceptRelay(b);
    ASSERT_TRUE(tg.has_value());
    EXPECT_EQ(tg->proto, protoInt(tag));
    EXPECT_EQ(tg->dcValue, value);
  }
}

TEST(Crypto, ReencryptsBetweenClientAndTelegramInBothDirections) {
  auto client = tgfake::NewClient(kSecret, tgfake::kIntermediate, -4);
  auto h = parseHandshake(client.hello, kSecret);
  ASSERT_TRUE(h.has_value());
  auto relay = relayInit(kIntermediate, -4);
  ASSERT_TRUE(relay.has_value());
  auto tg = tgfake::AcceptRelay(*relay);
  ASSERT_TRUE(tg.has_value());
  CryptoCtx cc = newCrypto(h->prekeyIV, kSecret, *relay);

  for (size_t size : {1u, 63u, 4096u, 70000u}) {
    auto up = *crypto::RandomBytes(size);
    Bytes wire = up;
    client.enc.ApplyInPlace(wire);
    cc.cltDec.ApplyInPlace(wire);
    cc.tgEnc.ApplyInPlace(wire);
    tg->dec.ApplyInPlace(wire);
    EXPECT_EQ(wire, up) << "client to Telegram, " << size;

    auto down = *crypto::RandomBytes(size);
    wire = down;
    tg->enc.ApplyInPlace(wire);
    cc.tgDec.ApplyInPlace(wire);
    cc.cltEnc.ApplyInPlace(wire);
    client.dec.ApplyInPlace(wire);
    EXPECT_EQ(wire, down) << "Telegram to client, " << size;
  }
}

TEST(Ctr, IsStandardCounterMode) {
  // NIST SP 800-38A F.5.5, CTR-AES256, first block.
  const uint8_t key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
                           0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
  const uint8_t iv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
  uint8_t block[16] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
  const uint8_t want[16] = {0x60, 0x1e, 0xc3, 0x13, 0x77, 0x57, 0x89, 0xa5, 0xb7, 0xa7, 0xf5, 0x04, 0xbb, 0xf3, 0xd2, 0x28};
  auto s = ctr(ByteView(key), ByteView(iv));
  s.ApplyInPlace(block);
  EXPECT_EQ(std::memcmp(block, want, 16), 0);
}

}  // namespace
}  // namespace orlix::tgws

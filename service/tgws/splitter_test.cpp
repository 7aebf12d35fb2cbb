/*
 * Checks packet cutting against streams built by hand. A table feeds the splitter chunk by chunk
 * through a queue and compares both the piece sizes and the joined bytes with what went in.
 * Separate tests cover the size limit, the removal of padding, and the rewritten length word of
 * padded packets. The packets are built little-endian, as the code under test reads them.
 */
#include "service/tgws/splitter.h"

#include <gtest/gtest.h>

#include "service/tgws/byte_queue.h"

namespace orlix::tgws {
namespace {

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Fill(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes Le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// `pieces` needs one entry per read, since the loop indexes both with the same counter; an empty
// entry means that the read completes no packet.
struct Case {
  const char* name;
  uint32_t proto;
  std::vector<Bytes> reads;                  // decrypted chunks as they arrive
  std::vector<std::vector<size_t>> pieces;   // sizes of the pieces after each read
  bool disabled;
};

TEST(Splitter, CutsWholePackets) {
  const Bytes ab8 = Cat({{0x02}, Fill(8, 1)});            // abridged, 8 bytes of payload
  // The length 2 counts 4-byte units, so 8 payload bytes follow and the piece is 12 bytes with its
  // header.
  const Bytes ab_long = Cat({{0x7f, 0x02, 0, 0}, Fill(8, 2)});
  const Bytes ab_ack = Cat({{0xff, 0x01, 0, 0}, Fill(4, 3)});
  const Bytes im12 = Cat({Le(12), Fill(12, 4)});
  // The top bit is left out of the length: 4 payload bytes plus the 4-byte word make a piece of 8.
  const Bytes im_ack = Cat({Le(0x80000004), Fill(4, 5)});
  const Case cases[] = {
      {"abridged across two reads", kProtoAbridged, {Bytes(ab8.begin(), ab8.begin() + 5), Bytes(ab8.begin() + 5, ab8.end())},
       {{}, {9}}, false},
      {"two abridged in one read", kProtoAbridged, {Cat({ab8, ab8})}, {{9, 9}}, false},
      {"abridged 24-bit length and quick ack", kProtoAbridged, {Cat({ab_long, ab_ack})}, {{12, 8}}, false},
      {"abridged header split", kProtoAbridged, {{0x7f, 0x02}, Cat({{0, 0}, Fill(8, 2)})}, {{}, {12}}, false},
      {"intermediate with quick ack", kProtoIntermediate, {Cat({im12, im_ack})}, {{16, 8}}, false},
      {"padded like intermediate", kProtoPadded, {Cat({im12, Bytes(im12.begin(), im12.begin() + 3)})}, {{16}}, false},
      {"zero length passes the rest through", kProtoIntermediate, {Cat({im12, Le(0), Fill(5, 9)}), Fill(3, 7)},
       {{16, 9}, {3}}, true},
      {"top bit only is a zero length", kProtoIntermediate, {Cat({Le(0x80000000), Fill(4, 1)})}, {{8}}, true},
      {"abridged zero length", kProtoAbridged, {{0x00, 1, 2}}, {{3}}, true},
      {"oversized length is not buffered", kProtoIntermediate, {Cat({Le(0x7fffffff), Fill(10, 1)})}, {{14}}, true},
      {"unknown protocol", 0x12345678, {Fill(7, 1)}, {{7}}, true},
  };
  for (const auto& c : cases) {
    // A new splitter for each case, because the disabled flag is not reset once set.
    Splitter s(c.proto);
    ByteQueue pending;
    Bytes sent, all;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      pending.Append(c.reads[i]);
      all.insert(all.end(), c.reads[i].begin(), c.reads[i].end());
      std::vector<size_t> sizes;
      // Ends on 0, for an empty queue or an incomplete packet. Consuming each piece is what lets
      // the loop finish: a disabled splitter returns all pending bytes as long as there are some.
      while (size_t n = s.next(pending.Data())) {
        ASSERT_LE(n, pending.Size()) << c.name;
        sizes.push_back(n);
        sent.insert(sent.end(), pending.Data().begin(), pending.Data().begin() + static_cast<ptrdiff_t>(n));
        pending.Consume(n);
      }
      EXPECT_EQ(sizes, c.pieces[i]) << c.name << ", read " << i;
    }
    // An incomplete packet stays in the queue, such as the last 3 bytes of the padded case; adding
    // it lets the comparison cover the whole input.
    sent.insert(sent.end(), pending.Data().begin(), pending.Data().end());
    EXPECT_EQ(sent, all) << c.name << ": the stream is kept whole and in order";
    EXPECT_EQ(s.disabled(), c.disabled) << c.name;
  }
}

TEST(Splitter, WaitsForTheWholePacketUpToTheLimit) {
  // A packet of exactly kMaxPacket is waited for and comes out whole; one
  // byte more is unframeable at once, so nothing of it is held back.
  Bytes limit = Cat({Le(kMaxPacket), Fill(kMaxPacket, 1)});
  Splitter s(kProtoIntermediate);
  EXPECT_EQ(s.next(ByteView(limit).first(limit.size() - 1)), 0u);
  EXPECT_EQ(s.next(limit), limit.size());
  EXPECT_FALSE(s.disabled());
  // Only 8 payload bytes are there, yet the length word alone decides, so all 12 bytes come out at
  // once.
  const Bytes over = Cat({Le(kMaxPacket + 1), Fill(8, 1)});
  EXPECT_EQ(s.next(over), over.size());
  EXPECT_TRUE(s.disabled());
  EXPECT_EQ(s.next({}), 0u);
}

TEST(Unpad, DropsOnlyThePadding) {
  // 79 bytes: 55 follow the 24-byte head, three whole blocks of 16 fit, and 7 bytes are padding.
  Bytes encrypted = Fill(24 + 16 * 3 + 7, 0xab);  // a message key first, so not all zero
  // Eight leading zero bytes select the unencrypted branch; 63 - 60 leaves 3 bytes of padding,
  // within the limit of 15.
  Bytes unencrypted = Fill(63, 0);
  unencrypted[16] = 40;  // data length 40: 20 + 40 = 60
  Bytes hostile = Fill(40, 0);
  // In 64 bits the sum is 4294967315, which exceeds 40, so the length is returned unchanged.
  hostile[16] = hostile[17] = hostile[18] = hostile[19] = 0xff;  // 20 + 2^32-1 wraps in 32 bits
  Bytes shortLen = Fill(30, 0);
  shortLen[16] = 1;  // 21 < 24
  struct Case {
    const char* name;
    // A reference, so each payload must be a named local that outlives the table.
    const Bytes& payload;
    uint32_t want;
  };
  const Bytes tiny = Fill(20, 1);
  const Bytes exact = Fill(24 + 16, 1);
  const Case cases[] = {
      {"encrypted with padding", encrypted, 24 + 16 * 3},
      {"encrypted without padding", exact, 40},
      {"unencrypted with padding", unencrypted, 60},
      {"hostile data length", hostile, 40},
      {"data length below 24", shortLen, 30},
      {"shorter than a header", tiny, 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unpad(static_cast<uint32_t>(c.payload.size()), c.payload), c.want) << c.name;
  }
}

TEST(NextPadded, ReframesAndKeepsTheQuickAckBit) {
  // 45 bytes: 21 after the head hold one block of 16, so 40 are sent on and 5 are padding.
  const Bytes payload = Fill(24 + 16 + 5, 0x11);
  const Bytes packet = Cat({Le(0x80000000u | static_cast<uint32_t>(payload.size())), payload});
  const Bytes second = Cat({Le(8), Fill(8, 0x22)});
  const Bytes stream = Cat({packet, second});
  // Incomplete: the length word, or the padding, has not all arrived.
  for (size_t n : {size_t{3}, size_t{10}, packet.size() - 1}) {
    auto r = nextPadded(ByteView(stream).first(n));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value()) << n;
  }
  auto first = nextPadded(stream);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->consumed, packet.size()) << "the padding is consumed with the packet";
  EXPECT_EQ((*first)->word, 0x80000000u | 40);
  EXPECT_EQ((*first)->length, 40u);
  // A payload of 8 is below 24, so it keeps its length and its word.
  auto next = nextPadded(ByteView(stream).subspan(packet.size()));
  ASSERT_TRUE(next.has_value() && next->has_value());
  EXPECT_EQ((*next)->consumed, second.size());
  EXPECT_EQ((*next)->word, 8u);
  EXPECT_EQ((*next)->length, 8u);

  // The limit is tested before completeness, so four bytes are enough to fail rather than wait for
  // more.
  auto big = nextPadded(Le(0x01000001));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Text(), "padded packet too large");
}

}  // namespace
}  // namespace orlix::tgws

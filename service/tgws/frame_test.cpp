#include "service/tgws/frame.h"

#include <gtest/gtest.h>

namespace orlix::tgws {
namespace {

// A server frame (unmasked unless a mask is given).
Bytes ServerFrame(uint8_t first, ByteView payload, const std::array<uint8_t, 4>* mask = nullptr) {
  Bytes f{first};
  const uint8_t m = mask ? 0x80 : 0;
  if (payload.size() < 126) {
    f.push_back(static_cast<uint8_t>(m | payload.size()));
  } else if (payload.size() <= 0xffff) {
    f.insert(f.end(), {static_cast<uint8_t>(m | 126), static_cast<uint8_t>(payload.size() >> 8),
                       static_cast<uint8_t>(payload.size())});
  } else {
    f.push_back(static_cast<uint8_t>(m | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(static_cast<uint64_t>(payload.size()) >> s));
  }
  size_t at = f.size();
  if (mask) f.insert(f.end(), mask->begin(), mask->end());
  at = f.size();
  f.insert(f.end(), payload.begin(), payload.end());
  if (mask) ws::ApplyMask(std::span(f).subspan(at), *mask, 0);
  return f;
}

TEST(ClientFrame, LengthFormsAndMasking) {
  const std::array<uint8_t, 4> mask = {0x12, 0x34, 0x56, 0x78};
  struct Case {
    size_t size;
    size_t header;  // before the mask
  };
  for (const Case c : {Case{0, 2}, Case{125, 2}, Case{126, 4}, Case{65535, 4}, Case{65536, 10}}) {
    Bytes payload(c.size);
    for (size_t i = 0; i < c.size; ++i) payload[i] = static_cast<uint8_t>(i * 7);
    Bytes f;
    ws::AppendFrame(f, ws::kBinary, payload, mask);
    ASSERT_EQ(f.size(), c.header + 4 + c.size);
    EXPECT_EQ(f[0], 0x82);
    EXPECT_EQ(f[1] & 0x80, 0x80) << "client frames are masked";
    // Reading it back as a server would (the reader unmasks masked frames).
    MessageReader r;
    r.Feed(f);
    auto ev = r.Next();
    ASSERT_TRUE(ev.has_value());
    ASSERT_EQ(ev->kind, MessageReader::Event::kMessage) << c.size;
    EXPECT_EQ(Bytes(ev->payload.begin(), ev->payload.end()), payload) << c.size;
  }
}

TEST(AppendFrame, BatchesReadBackAsTheSameMessages) {
  // Odd lengths put each frame's payload, and so its mask, at an odd offset
  // of the batch; the payload is written through `fill` exactly once.
  const std::vector<size_t> sizes = {0, 1, 3, 7, 9, 125, 126, 127, 65535, 65536, 70001};
  ByteQueue batch;
  std::vector<Bytes> payloads;
  Bytes separate;
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes payload(sizes[i]);
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(k * 13 + i);
    const Mask mask = {static_cast<uint8_t>(i), 0xa5, static_cast<uint8_t>(0x5a ^ i), 0xff};
    AppendFrame(batch, ws::kBinary, payload.size(), mask, [&](std::span<uint8_t> out) {
      ASSERT_EQ(out.size(), payload.size());
      std::copy(payload.begin(), payload.end(), out.begin());
    });
    ws::AppendFrame(separate, ws::kBinary, payload, mask);
    payloads.push_back(std::move(payload));
  }
  EXPECT_EQ(Bytes(batch.Data().begin(), batch.Data().end()), separate);
  MessageReader r;
  r.Feed(batch.Data());
  for (size_t i = 0; i < payloads.size(); ++i) {
    auto ev = r.Next();
    ASSERT_TRUE(ev.has_value());
    ASSERT_EQ(ev->kind, MessageReader::Event::kMessage) << sizes[i];
    EXPECT_EQ(Bytes(ev->payload.begin(), ev->payload.end()), payloads[i]) << sizes[i];
  }
}

TEST(ApplyMask, AnyOffsetAndLength) {
  // Masking in pieces, cut anywhere, is the same as masking byte by byte.
  const Mask mask = {0x01, 0x23, 0x45, 0x67};
  Bytes data(41);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29);
  Bytes want = data;
  for (size_t i = 0; i < want.size(); ++i) want[i] ^= mask[i % 4];
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    Bytes got = data;
    ws::ApplyMask(std::span(got).first(cut), mask, 0);
    ws::ApplyMask(std::span(got).subspan(cut), mask, cut);
    EXPECT_EQ(got, want) << "cut at " << cut;
  }
}

TEST(MessageReader, AssemblesMessagesAndSurfacesControlFrames) {
  const Bytes a = {1, 2, 3}, b = {4, 5}, ping = {'p'};
  const std::array<uint8_t, 4> mask = {9, 8, 7, 6};
  Bytes stream;
  auto add = [&](const Bytes& f) { stream.insert(stream.end(), f.begin(), f.end()); };
  add(ServerFrame(0x02, a));          // binary, not final
  add(ServerFrame(0x89, ping));       // ping in the middle of the message
  add(ServerFrame(0x8a, ping));       // a pong: ignored
  add(ServerFrame(0x83, ping));       // reserved opcode: ignored
  add(ServerFrame(0x80, b, &mask));   // final continuation, masked
  add(ServerFrame(0x81, a));          // a whole text message
  add(ServerFrame(0x88, {}));         // close

  using K = MessageReader::Event;
  const std::vector<std::pair<K::Kind, Bytes>> want = {
      {K::kPing, ping}, {K::kMessage, {1, 2, 3, 4, 5}}, {K::kMessage, a}, {K::kClose, {}}};
  // Fed whole, and fed one byte at a time: the same events.
  for (bool byByte : {false, true}) {
    MessageReader r;
    std::vector<std::pair<K::Kind, Bytes>> got;
    size_t fed = 0;
    while (got.size() < want.size()) {
      auto ev = r.Next();
      ASSERT_TRUE(ev.has_value());
      if (ev->kind == K::kNeedMore) {
        ASSERT_LT(fed, stream.size());
        size_t n = byByte ? 1 : stream.size();
        r.Feed(ByteView(stream).subspan(fed, n));
        fed += n;
        continue;
      }
      got.emplace_back(ev->kind, Bytes(ev->payload.begin(), ev->payload.end()));
    }
    EXPECT_EQ(got, want) << (byByte ? "byte by byte" : "whole");
  }
}

TEST(MessageReader, LimitsFramesAndMessages) {
  // A frame header announcing more than 16 MiB fails before any payload arrives.
  for (uint64_t len : {uint64_t{0x1000001}, uint64_t{1} << 63}) {
    Bytes h = {0x82, 127};
    for (int s = 56; s >= 0; s -= 8) h.push_back(static_cast<uint8_t>(len >> s));
    MessageReader r;
    r.Feed(h);
    auto ev = r.Next();
    ASSERT_FALSE(ev.has_value());
    EXPECT_EQ(ev.error().Text(), "ws frame too large");
  }
  // Fragments that add up to more than 16 MiB.
  MessageReader r;
  r.Feed(ServerFrame(0x02, Bytes(kMaxMessage)));
  r.Feed(ServerFrame(0x80, Bytes(1)));
  auto ev = r.Next();
  ASSERT_FALSE(ev.has_value());
  EXPECT_EQ(ev.error().Text(), "ws message too large");
  // Exactly 16 MiB is fine.
  MessageReader ok;
  ok.Feed(ServerFrame(0x82, Bytes(kMaxMessage)));
  auto full = ok.Next();
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->payload.size(), kMaxMessage);
}

}  // namespace
}  // namespace orlix::tgws

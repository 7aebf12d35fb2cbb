/*
 * Checks which packets an output batch writes and in what order, using hand-built IPv4 and IPv6
 * segments. A table of segment lists is run through a batch, and the indices of those written,
 * joined into a string, are compared with the expected string. A second test feeds in packets that
 * are too short or of another protocol, and flushes twice to see that the batch empties.
 */
#include "engine/tun/output_batch.h"

#include <gtest/gtest.h>

#include <string>

namespace orlix::engine::tun {
namespace {

constexpr uint8_t kAck = 0x10, kPsh = 0x08, kFin = 0x01;

// The defaults give a bare IPv4 acknowledgement, so a case names just the fields that matter to
// it.
struct Segment {
  bool v6 = false;
  uint16_t port = 40000;  // the client's; the other side is 443
  uint32_t ack = 0;
  uint8_t flags = kAck;
  size_t payload = 0;
};

// `tag` (the IPv4 identification, the IPv6 flow label) tells equal segments apart.
std::vector<uint8_t> build(const Segment& s, uint8_t tag = 0) {
  size_t ip = s.v6 ? 40 : 20;
  // Fields not set below, the checksums among them, stay zero; the batch does not look at them.
  std::vector<uint8_t> p(ip + 20 + s.payload, 0);
  if (s.v6) {
    p[0] = 0x60;
    p[3] = tag;
    p[6] = 6;
    p[4] = static_cast<uint8_t>((20 + s.payload) >> 8);
    p[5] = static_cast<uint8_t>(20 + s.payload);
    p[23] = 1;  // ::1 to ::2
    p[39] = 2;
  } else {
    p[0] = 0x45;
    p[2] = static_cast<uint8_t>(p.size() >> 8);
    p[3] = static_cast<uint8_t>(p.size());
    p[5] = tag;
    p[9] = 6;
    p[12] = 10, p[15] = 1;
    p[16] = 10, p[19] = 2;
  }
  uint8_t* t = p.data() + ip;
  t[0] = 443 >> 8, t[1] = 443 & 0xff;
  t[2] = static_cast<uint8_t>(s.port >> 8), t[3] = static_cast<uint8_t>(s.port);
  for (int i = 0; i < 4; ++i) t[8 + i] = static_cast<uint8_t>(s.ack >> (24 - 8 * i));
  // A header of 5 words, 20 bytes without options; whatever follows it counts as data.
  t[12] = 5 << 4;
  t[13] = s.flags;
  return p;
}

// Which of the segments (by index) are written.
std::string kept(const std::vector<Segment>& segments) {
  OutputBatch batch;
  std::vector<std::vector<uint8_t>> packets;
  // The index is the tag, so segments with equal fields still differ in their bytes.
  for (const auto& s : segments) packets.push_back(build(s, static_cast<uint8_t>(packets.size())));
  for (const auto& p : packets) batch.Add(p);
  std::string out;
  batch.Flush([&](std::span<const uint8_t> written) {
    // Digits are appended in the order of writing, so a wrong order shows up as well as a missing
    // packet.
    for (size_t i = 0; i < packets.size(); ++i)
      if (written.size() == packets[i].size() && std::equal(written.begin(), written.end(), packets[i].begin()))
        out += std::to_string(i);
  });
  return out;
}

TEST(OutputBatch, LeavesOutOnlyBareAcknowledgementsALaterOneMovesPast) {
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    std::string kept;
  };
  // A segment with data neither outdates others nor is dropped: with 100, 150 plus data and 200,
  // the last one removes just the first, which leaves "12".
  const Case cases[] = {
      {"a later ack moves past (IPv4)", {{.ack = 100}, {.ack = 200}, {.ack = 300}}, "2"},
      {"a later ack moves past (IPv6)", {{.v6 = true, .ack = 100}, {.v6 = true, .ack = 200}}, "1"},
      {"repeated acks ask for a retransmission", {{.ack = 100}, {.ack = 100}, {.ack = 100}}, "012"},
      {"other connections", {{.port = 1, .ack = 100}, {.port = 2, .ack = 200}, {.v6 = true, .port = 1, .ack = 300}}, "012"},
      {"segments with data or other flags", {{.ack = 100, .flags = kAck | kPsh, .payload = 10}, {.ack = 150, .flags = kAck | kFin}, {.ack = 200}}, "012"},
      {"a bare ack before data is superseded by a later one", {{.ack = 100}, {.ack = 150, .flags = kAck | kPsh, .payload = 5}, {.ack = 200}}, "12"},
      {"across the wrap of sequence numbers", {{.ack = 0xfffffff0}, {.ack = 0x10}}, "1"},
      {"an older number later leaves the first alone", {{.ack = 200}, {.ack = 100}}, "01"},
  };
  for (const Case& c : cases) EXPECT_EQ(kept(c.segments), c.kept) << c.what;
}

TEST(OutputBatch, PacketsThatAreNotTcpPassInOrder) {
  OutputBatch batch;
  // A UDP packet, an empty one, a lone IPv6 first byte and one bare acknowledgement with nothing
  // after it to outdate it: all four must come out.
  std::vector<std::vector<uint8_t>> packets = {{0x45, 0, 0, 28}, {}, {0x60}, build({.ack = 5})};
  packets[0].resize(28);
  packets[0][9] = 17;  // UDP
  for (const auto& p : packets) batch.Add(p);
  size_t i = 0;
  batch.Flush([&](std::span<const uint8_t> written) {
    ASSERT_LT(i, packets.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), packets[i].begin(), packets[i].end())) << i;
    ++i;
  });
  EXPECT_EQ(i, packets.size());
  // The first flush emptied the batch, so a second has nothing to write.
  size_t after = 0;
  batch.Flush([&](std::span<const uint8_t>) { ++after; });
  EXPECT_EQ(after, 0u);
}

}  // namespace
}  // namespace orlix::engine::tun

/*
 * Checks address and prefix parsing against the printed form, mostly through tables of accepted
 * and refused text. Each loop prints the input on failure, so a broken row can be told from its
 * neighbours.
 */
#include "common/net/ip.h"

#include <gtest/gtest.h>

namespace orlix::net {
namespace {

TEST(IpAddr, ParsesAndPrintsCanonically) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  };
  // Rows cover the edges of the rules: two equal zero runs shorten the first, a single zero group
  // is kept, and a dotted tail prints in hex unless the address is IPv4-mapped.
  const Case cases[] = {
      {"10.211.73.1", "10.211.73.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"256.1.1.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"01.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"", nullptr},
      {"::", "::"},
      {"::1", "::1"},
      {"FD73:7E5F:4E58::1", "fd73:7e5f:4e58::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
      {"1::2::3", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"12345::", nullptr},
      {"1:", nullptr},
      {":1", nullptr},
      {"fe80::1%eth0", nullptr},
      {"example.com", nullptr},
  };
  for (const Case& c : cases) {
    auto a = IpAddr::Parse(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(a) << c.in;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(a) << c.in;
      EXPECT_EQ(a->String(), c.out) << c.in;
    }
  }
}

TEST(IpAddr, MappedAddressesUnmapToIpv4) {
  auto mapped = *IpAddr::Parse("::ffff:8.8.8.8");
  EXPECT_TRUE(mapped.Is6());
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_EQ(mapped.Unmap(), IpAddr::V4(8, 8, 8, 8));
  // Byte by byte: 10 is 0x0A, 211 is 0xD3, 73 is 0x49 and 2 is 0x02.
  EXPECT_EQ(IpAddr::Parse("10.211.73.2")->V4Number(), 0x0AD34902u);
}

TEST(Prefix, ParsesAndContains) {
  auto subnet = *Prefix::Parse("10.211.73.1/30");
  EXPECT_EQ(subnet.String(), "10.211.73.1/30");
  EXPECT_EQ(subnet.Masked().String(), "10.211.73.0/30");
  // A /30 spans four addresses, here .0 to .3, so these are its two ends and the next list starts
  // just outside.
  for (const char* in : {"10.211.73.0", "10.211.73.3"}) EXPECT_TRUE(subnet.Contains(*IpAddr::Parse(in))) << in;
  for (const char* out : {"10.211.73.4", "10.211.72.255", "::ffff:10.211.73.1"})
    EXPECT_FALSE(subnet.Contains(*IpAddr::Parse(out))) << out;
  // With one bit only the top bit of the first byte counts: ffff::1 masks to 8000::, while 8000::
  // falls outside ::/1.
  EXPECT_TRUE(Prefix::Parse("8000::/1")->Contains(*IpAddr::Parse("ffff::1")));
  EXPECT_FALSE(Prefix::Parse("::/1")->Contains(*IpAddr::Parse("8000::")));
  for (const char* bad : {"1.2.3.4", "1.2.3.4/33", "::/129", "1.2.3.4/", "1.2.3.4/x", "/8"})
    EXPECT_FALSE(Prefix::Parse(bad)) << bad;
}

}  // namespace
}  // namespace orlix::net

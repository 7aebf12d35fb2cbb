/*
 * Runs ParseAddress, and through it PercentDecode, over a table of addresses and compares the
 * sockets found, in order, with the expected ones.
 */
#include "app/shell/dbus_address.h"

#include <gtest/gtest.h>

namespace orlix::shell::dbus {
namespace {

TEST(DbusAddress, UnixSocketsAreFoundAndOthersPassedOver) {
  struct Case {
    const char* address;
    std::vector<std::pair<std::string, bool>> sockets;  // path, abstract; none: an error
  } cases[] = {
      {"unix:path=/run/user/1000/bus", {{"/run/user/1000/bus", false}}},
      {"unix:abstract=/tmp/dbus-Xy,guid=0123abcd", {{"/tmp/dbus-Xy", true}}},
      {"unix:guid=1,path=/tmp/a%20b%3bc", {{"/tmp/a b;c", false}}},
      {"tcp:host=127.0.0.1,port=1;unix:path=/p;unix:abstract=q", {{"/p", false}, {"q", true}}},
      {"", {}},
      {"tcp:host=127.0.0.1,port=1", {}},
      {"unix:tmpdir=/tmp", {}},
      {"unix:path=", {}},
      {"unix:path=/a%2", {}},
      {"unix:path=/a%zz", {}},
      {"unix:path=/a%00b", {}},
      {"unixish:path=/a", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = ParseAddress(c.address);
    // An empty list can stand for an error because ParseAddress does not succeed without at least
    // one socket.
    if (c.sockets.empty()) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    std::vector<std::pair<std::string, bool>> got;
    // UnixAddress declares no comparison, so its two fields are put into pairs, which EXPECT_EQ
    // can compare with the table.
    for (const auto& a : *r) got.emplace_back(a.path, a.abstract);
    EXPECT_EQ(got, c.sockets);
  }
}

}  // namespace
}  // namespace orlix::shell::dbus

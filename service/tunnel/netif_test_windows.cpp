// The IP helper implementation against the system's own tables. Under Wine
// the read paths work; the adapter does not exist, which is the real
// "not there yet" path.
#include <gtest/gtest.h>

#include "service/tunnel/adapter.h"
#include "service/tunnel/default_interface.h"
#include "service/tunnel/netif_windows.h"

namespace orlix::tunnel {
namespace {

TEST(WindowsNetIf, ReadsRoutesAddressesAndInterfaceRows) {
  WindowsNetIf net;
  auto routes = net.Routes(net::Family::kV4);
  ASSERT_TRUE(routes) << routes.error().Text();
  for (const Route& r : *routes) EXPECT_TRUE(r.destination.addr.Is4()) << r.destination.String();
  ASSERT_TRUE(net.Routes(std::nullopt));

  auto addresses = net.UnicastAddresses(std::nullopt);
  ASSERT_TRUE(addresses) << addresses.error().Text();
  ASSERT_FALSE(addresses->empty());
  bool loopback = false;
  for (const UnicastAddress& a : *addresses) {
    if (a.address.addr == net::IpAddr::V4(127, 0, 0, 1)) loopback = true;
    auto alias = net.Alias(a.luid);
    ASSERT_TRUE(alias) << a.address.String();
    auto info = net.Interface(a.luid);
    ASSERT_TRUE(info) << a.address.String();
    EXPECT_EQ(info->alias, *alias);
    auto luid = net.LuidFromIndex(info->index);
    ASSERT_TRUE(luid);
    EXPECT_EQ(*luid, a.luid);
    // Where the system lacks the IP interface row calls, that is an error
    // naming the call, never a crash.
    auto row = net.GetIpInterface(a.address.addr.family(), a.luid);
    if (!row) {
      EXPECT_NE(row.error().Text().find("GetIpInterfaceEntry"), std::string::npos) << row.error().Text();
    }
  }
  EXPECT_TRUE(loopback);
}

TEST(WindowsNetIf, DefaultInterfaceIsFoundOrClearlyAbsent) {
  WindowsNetIf net;
  auto got = DefaultInterface(net, 0);
  if (got) {
    EXPECT_FALSE(got->name.empty());
    EXPECT_NE(got->luid, 0u);
  } else {
    EXPECT_EQ(got.error().Text(), "no internet connection (no default route)");
  }
}

TEST(WindowsNetIf, MissingAdapterIsAnErrorAndRemovalIsANoOp) {
  WindowsNetIf net;
  auto luid = AdapterLuid(net);
  EXPECT_FALSE(luid);
  RemoveAdapter();  // no wintun.dll beside the test program
}

}  // namespace
}  // namespace orlix::tunnel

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
    auto alias = net.Alias(a.interface_id);
    ASSERT_TRUE(alias) << a.address.String();
    auto info = net.Interface(a.interface_id);
    ASSERT_TRUE(info) << a.address.String();
    EXPECT_EQ(info->alias, *alias);
    // Where the system lacks the IP interface row calls, that is an error
    // naming the call, never a crash.
    auto row = net.GetIpInterface(a.address.addr.family(), a.interface_id);
    if (!row) {
      EXPECT_NE(row.error().Text().find("GetIpInterfaceEntry"), std::string::npos) << row.error().Text();
    }
  }
  EXPECT_TRUE(loopback);
  // A route names its interface by the same id the address table does.
  for (const Route& r : *routes) EXPECT_TRUE(net.Alias(r.interface_id)) << r.destination.String();
}

TEST(WindowsNetIf, DefaultInterfaceIsFoundOrClearlyAbsent) {
  WindowsNetIf net;
  auto got = DefaultInterface(net, {});
  if (got) {
    EXPECT_FALSE(got->name.empty());
    EXPECT_TRUE(got->id);
  } else {
    EXPECT_EQ(got.error().Text(), "no internet connection (no default route)");
  }
}

// The engine's TUN driver creates the adapter with this GUID; the tunnel
// finds the adapter by it.
TEST(WindowsNetIf, TheAdaptersGuidIsTheMd5OfItsName) {
  const std::array<uint8_t, 16> want = {0x97, 0xd6, 0x09, 0x8b, 0xe4, 0x1d, 0x4f, 0xaa,
                                        0x29, 0x57, 0xa8, 0x71, 0x6e, 0x6a, 0xa8, 0x68};
  EXPECT_EQ(AdapterGuid(kAdapterName), want);
}

TEST(WindowsNetIf, MissingAdapterIsAnErrorAndRemovalIsANoOp) {
  WindowsNetIf net;
  auto adapter = AdapterId(net);
  EXPECT_FALSE(adapter);
  RemoveAdapter();  // no wintun.dll beside the test program
}

}  // namespace
}  // namespace orlix::tunnel

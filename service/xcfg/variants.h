/*
 * Puts together six named requests that vary the mode, split tunnelling, ad blocking, direct
 * Russian traffic and interface binding over the same two servers. Test loops call Variants and
 * pass each entry's options and params to Build, using the name in failure messages.
 */
#pragma once
// Connect requests covering every branch of the builder, shared by the
// builder's tests and the check that the engine accepts what it writes.

#include <string>
#include <vector>

#include "service/xcfg/build.h"

namespace orlix::xcfg::testdata {

struct Variant {
  std::string name;
  BuildOptions options;
  ipc::ConnectParams params;
};

// The address is pasted into the JSON text unescaped, so it must not contain quotes or
// backslashes. The outbound has no tag and its user no packetEncoding, which leaves both for the
// builder to add.
inline json::Value VlessOutbound(const std::string& address) {
  return *json::Parse(R"({"protocol":"vless","settings":{"vnext":[{"address":")" + address +
                      R"(","port":443,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","encryption":"none"}]}]},
                      "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"example.com"}}})");
}

// Unlike the other outbound it brings its own tag and has no streamSettings, so binding has to
// create them.
inline json::Value ShadowsocksOutbound(const std::string& address) {
  return *json::Parse(R"({"tag":"ss","protocol":"shadowsocks","settings":{"servers":[{"address":")" + address +
                      R"(","port":8388,"method":"aes-128-gcm","password":"secret"}]}})");
}

inline std::vector<Variant> Variants() {
  std::vector<Variant> v;
  auto add = [&](std::string name, std::string mode, bool ru, bool ad, std::string split, bool iface) {
    Variant x;
    x.name = std::move(name);
    x.params.mode = std::move(mode);
    x.params.ru_direct = ru;
    x.params.ad_block = ad;
    x.params.split = {std::move(split), {"C:\\Games\\Game.EXE", "telegram"}};
    x.params.outbounds = {VlessOutbound("203.0.113.7"), ShadowsocksOutbound("198.51.100.9")};
    // These must match the addresses of the two outbounds above, as they would in a real connect.
    x.options.ServerIPs = {"203.0.113.7", "198.51.100.9"};
    x.options.Hosts = {{"vpn.example.com", "203.0.113.7"}};
    x.options.LogPath = "/tmp/orlix-engine.log";
    if (iface) x.options.Interface = "eth0";
    v.push_back(std::move(x));
  };
  add("tun_plain", "tun", false, false, "off", true);
  add("tun_everything_only", "tun", true, true, "only", true);
  add("tun_bypass_no_interface", "tun", false, true, "bypass", false);
  add("proxy_plain", "proxy", false, false, "off", false);
  // The interface is set although proxy mode does not bind to it, so the builder has to ignore it
  // here.
  add("proxy_everything_only", "proxy", true, true, "only", true);
  add("proxy_bypass", "proxy", true, false, "bypass", false);
  return v;
}

}  // namespace orlix::xcfg::testdata

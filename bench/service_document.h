#pragma once
// The service's own document for a connect, from the builder, as the
// engine benchmarks run it: sniffing, the routing rules with the geo files,
// stats. The web sink's name is pinned to its address in the document, as a
// server's pinned one is: there is no name server in the benchmarks'
// namespaces.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bench/web_traffic.h"
#include "common/json.h"
#include "engine/testing/v2ray_peer.h"
#include "service/xcfg/build.h"

namespace orlix::bench {

// Every inbound but the TUN one on a port of its own, the SOCKS one on
// `socks_port`.
inline json::Value ServiceDocument(const json::Value& outbound, const std::string& server, const std::string& mode,
                                   const std::string& sink_ip, uint16_t socks_port) {
  ipc::ConnectParams params;
  params.outbounds = {outbound};
  params.server = server;
  params.mode = mode;
  params.ru_direct = true;
  xcfg::BuildOptions options;
  options.ServerIPs = {"127.0.0.1"};
  options.Hosts = {{kSinkHost, sink_ip}};
  auto text = xcfg::Build(options, params);
  if (!text) throw std::runtime_error("builder: " + text.error().Text());
  json::Value doc = json::Parse(*text).value();
  for (json::Value& in : doc["inbounds"]) {
    if (in["protocol"] == "tun") continue;
    in["port"] = in["tag"] == "socks" ? socks_port : engine::protocols::testpeer::FreePort();
  }
  return doc;
}

// The same document for v2ray 4.34 as the client: it knows no QUIC sniffer
// and refuses the name; QUIC is UDP, which these runs do not carry.
inline void WithoutQuicSniffer(json::Value& doc) {
  for (json::Value& in : doc["inbounds"]) {
    json::Value& over = in["sniffing"]["destOverride"];
    json::Value kept = json::Value::array();
    for (const json::Value& p : over)
      if (p != "quic") kept.push_back(p);
    over = kept;
  }
}

}  // namespace orlix::bench

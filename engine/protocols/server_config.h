#pragma once
// A server outbound's parsed "settings" and "streamSettings": which protocol,
// where the server is and who we are to it.

#include <cstdint>
#include <string>

#include "engine/core/address.h"
#include "engine/protocols/shadowsocks_codec.h"
#include "engine/protocols/uuid.h"
#include "engine/protocols/vmess_codec.h"
#include "engine/transport/stream_settings.h"

namespace orlix::engine::protocols {

enum class Protocol { kVless, kVmess, kTrojan, kShadowsocks, kSocks, kHttp };

// How UDP travels inside a VLESS or VMess stream.
enum class PacketEncoding { kNone, kXudp };

struct ServerConfig {
  Protocol protocol = Protocol::kVless;
  Address address;
  uint16_t port = 0;

  Uuid id{};                                              // vless, vmess
  vmess::Security vmess_security = vmess::Security::kAes128Gcm;
  PacketEncoding packet_encoding = PacketEncoding::kNone;  // vless, vmess
  std::string password;                                    // trojan, shadowsocks, socks, http
  std::string user;                                        // socks, http; empty for none
  shadowsocks::Method method{};                            // shadowsocks

  transport::StreamSettings stream;
};

}  // namespace orlix::engine::protocols

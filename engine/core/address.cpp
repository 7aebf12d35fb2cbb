/*
 * Turns host text into an IP or a domain and back. FromHost strips one pair of brackets and asks
 * ParseIp; whatever that refuses becomes a domain rather than an error. ToString puts brackets
 * back around IPv6 so the port's colon stays distinct.
 */
#include "engine/core/address.h"

namespace orlix::engine {

std::optional<boost::asio::ip::address> ParseIp(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  bool v6 = text.find(':') != std::string_view::npos;
  if (!v6) {
    int dots = 0;
    for (char c : text) {
      if (c == '.') ++dots;
      else if (c < '0' || c > '9') return std::nullopt;
    }
    if (dots != 3) return std::nullopt;
  }
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(text), ec);
  if (ec || ip.is_v6() != v6) return std::nullopt;
  return ip;
}

Address Address::FromHost(std::string_view host) {
  std::string_view h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (auto ip = ParseIp(h)) return FromIp(*ip);
  return Address{std::string(host), {}};
}

std::string Address::Host() const { return IsDomain() ? domain : ip.to_string(); }

std::string Destination::ToString() const {
  std::string host = address.Host();
  if (!address.IsDomain() && address.ip.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace orlix::engine

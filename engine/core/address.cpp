#include "engine/core/address.h"

namespace orlix::engine {

Address Address::FromHost(std::string_view host) {
  std::string_view h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(h), ec);
  if (!ec) return FromIp(ip);
  return Address{std::string(host), {}};
}

std::string Address::Host() const { return IsDomain() ? domain : ip.to_string(); }

std::string Destination::ToString() const {
  std::string host = address.Host();
  if (!address.IsDomain() && address.ip.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace orlix::engine

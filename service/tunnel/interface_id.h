#pragma once
// A network interface as the tunnel names it for as long as the interface
// exists. Only a platform's edge looks inside: Windows keeps its NET_LUID
// there, Linux its interface index.

#include <compare>
#include <cstdint>

namespace orlix::tunnel {

struct InterfaceId {
  uint64_t value = 0;  // 0 names no interface
  explicit operator bool() const { return value != 0; }
  auto operator<=>(const InterfaceId&) const = default;
};

}  // namespace orlix::tunnel

// URLs and redirect targets come from outside: parsing them must never
// crash, and what parses must print back as a URL that parses the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto u = orlix::net::ParseUrl(text)) {
    auto again = orlix::net::ParseUrl(u->String());
    if (!again || again->String() != u->String()) __builtin_trap();
    if (auto r = orlix::net::ResolveReference(*u, text.substr(size / 2))) {
      if (!orlix::net::ParseUrl(r->String())) __builtin_trap();
    }
  }
  auto base = orlix::net::ParseUrl("https://a.test/x/y?q");
  if (auto r = orlix::net::ResolveReference(*base, text)) {
    if (!orlix::net::ParseUrl(r->String())) __builtin_trap();
  }
  (void)orlix::net::QueryUnescape(text);
  return 0;
}

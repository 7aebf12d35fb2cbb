// Feeds connect requests as the pipe delivers them to server pinning and the
// configuration builder: any outbound shapes, modes and split lists.
#include <cstddef>
#include <cstdint>

#include "common/net/resolver.h"
#include "service/ipc/records.h"
#include "service/tunnel/pin.h"
#include "service/xcfg/build.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlix;
  ipc::ConnectParams params;
  if (!json::DecodeText(std::string_view(reinterpret_cast<const char*>(data), size), params)) return 0;
  net::FixedResolver resolver({{"a.example", {"192.0.2.1", "2001:db8::1", "::ffff:192.0.2.2"}},
                               {"b.example", {"2001:db8::2"}}});
  xcfg::BuildOptions options;
  options.Interface = "eth0";
  auto pinned = tunnel::PinServers(resolver, params.outbounds, options);
  if (pinned) params.outbounds = *pinned;
  (void)xcfg::Build(options, params);
  return 0;
}

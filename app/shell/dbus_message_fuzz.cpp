// Feeds arbitrary bytes to the D-Bus message reader and, for what reads, to
// the portal's answer reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/shell/dbus_message.h"
#include "app/shell/portal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace orlix::shell;
  if (size >= dbus::kFixedHeaderLength) (void)dbus::MessageLength(bytes.substr(0, dbus::kFixedHeaderLength));
  auto m = dbus::Unmarshal(bytes);
  if (!m) return 0;
  (void)dbus::Unmarshal(dbus::Marshal(*m));
  (void)portal::DialogAnswer(*m);
  return 0;
}

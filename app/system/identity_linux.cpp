/*
 * Reads the identity facts of a Linux machine from small system files and uname, and leaves
 * fallbacks and wording to the shared rules. An unreadable file becomes an absent value, never an
 * error.
 */
#include <sys/utsname.h>

#include "app/system/identity.h"
#include "app/system/platform.h"
#include "app/system/system.h"

namespace orlix::system {
namespace {

constexpr size_t kMaxSmallFile = 64 * 1024;

std::optional<std::string> smallFile(const char* path) {
  auto text = ReadUserFile(path, kMaxSmallFile);
  if (!text) return std::nullopt;
  return *text;
}

}  // namespace

std::string machineText() { return MachineText(smallFile("/etc/machine-id"), HostName()); }

std::string deviceModel() {
  auto vendor = smallFile("/sys/class/dmi/id/sys_vendor");
  auto product = smallFile("/sys/class/dmi/id/product_name");
  // One readable file is enough to count as opened; the missing half is passed as empty text.
  return ModelText(vendor || product, vendor.value_or(""), product.value_or(""), "Linux PC ", HostName());
}

std::string osVersion() {
  auto release = smallFile("/etc/os-release");
  if (!release) release = smallFile("/usr/lib/os-release");
  utsname u{};
  std::string kernel = ::uname(&u) == 0 ? u.release : "";
  return LinuxVersionText(release ? OsReleasePrettyName(*release) : std::nullopt, kernel);
}

}  // namespace orlix::system

// The system proxy of GNOME-family desktops, through their settings tool:
// the same settings the desktop's own network panel writes.

#include <sys/stat.h>

#include "app/system/platform.h"
#include "app/system/process_linux.h"
#include "app/system/proxy.h"
#include "app/system/system.h"
#include "common/strings.h"

namespace orlix::system {
namespace {

constexpr std::string_view kUnsupported = "system proxy is not supported on this desktop";

// gsettings writes through the session bus; without one its changes are lost
// with a warning and a success code, so the bus is looked for first.
bool haveSessionBus() {
  // A set variable is taken as enough; nothing connects to the address here.
  if (EnvValue("DBUS_SESSION_BUS_ADDRESS")) return true;
  auto runtime = EnvValue("XDG_RUNTIME_DIR");
  if (!runtime) return false;
  struct stat st {};
  // The usual socket place counts when no address is set, but a plain file there does not.
  return ::stat((*runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Listing the keys fails when the tool or this schema is absent, so one call answers for both.
bool proxySettingsAvailable() {
  if (!haveSessionBus()) return false;
  auto keys = RunProgram({"gsettings", "list-keys", "org.gnome.system.proxy"});
  return keys && keys->exit_code == 0;
}

Result<void> set(const std::string& schema, const std::string& key, const std::string& value) {
  auto r = RunProgram({"gsettings", "set", schema, key, value});
  if (!r) return Fail(Errorf("system proxy: %w", r.error()));
  if (r->exit_code != 0) return Fail(Sprintf("system proxy: gsettings set %s %s failed", schema, key));
  return {};
}

// Returns the printed text raw: strings still have their quotes and the line end, which the caller
// strips.
std::optional<std::string> get(const std::string& schema, const std::string& key) {
  auto r = RunProgram({"gsettings", "get", schema, key});
  if (!r || r->exit_code != 0) return std::nullopt;
  return r->out;
}

}  // namespace

Result<void> setSystemProxy(bool on, std::string_view address) {
  if (!proxySettingsAvailable()) return Fail(std::string(kUnsupported));
  // Turning off changes the mode alone; host, port and ignore list keep their values.
  if (!on) return set("org.gnome.system.proxy", "mode", GVariantString("none"));
  auto hp = SplitHostPort(address);
  if (!hp) return Fail(Sprintf("system proxy: bad address %q", address));
  for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
    if (auto r = set(schema, "host", GVariantString(hp->host)); !r) return r;
    if (auto r = set(schema, "port", std::to_string(hp->port)); !r) return r;
  }
  if (auto r = set("org.gnome.system.proxy", "ignore-hosts", GVariantStringList(GnomeIgnoreHosts())); !r) return r;
  // The mode goes last: the proxy is switched on only after address and exceptions are in place,
  // and a failure above leaves the mode as it was.
  return set("org.gnome.system.proxy", "mode", GVariantString("manual"));
}

// Needs mode manual and the same address for HTTP and HTTPS; a value that cannot be read counts as
// not ours.
bool systemProxyIsOurs(std::string_view address) {
  if (!haveSessionBus()) return false;
  auto mode = get("org.gnome.system.proxy", "mode");
  if (!mode || ParseGVariantString(*mode) != "manual") return false;
  for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
    auto host = get(schema, "host");
    auto port = get(schema, "port");
    auto h = host ? ParseGVariantString(*host) : std::nullopt;
    if (!h || !port) return false;
    if (!ProxyIsOurs(true, *h + ":" + std::string(TrimSpace(*port)), address)) return false;
  }
  return true;
}

}  // namespace orlix::system

#include "app/shell/portal_linux.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "app/shell/dbus_linux.h"
#include "app/shell/portal.h"
#include "common/format.h"

namespace orlix::shell {

namespace {

using dbus::Connection;
using dbus::Message;

// Whether somebody owns the portal's name or the bus can start it.
bool PortalOnBus(Connection& bus) {
  auto owned = bus.CallBus("NameHasOwner", {dbus::String(portal::kName)});
  if (owned && owned->Signature() == "b" && owned->body[0].number == 1) return true;
  auto startable = bus.CallBus("ListActivatableNames", {});
  if (!startable || startable->Signature() != "as") return false;
  const auto& names = startable->body[0].items;
  return std::any_of(names.begin(), names.end(), [](const dbus::Value& v) { return v.text == portal::kName; });
}

// Errors that say the portal does not offer a file chooser at all.
bool NoFileChooser(const Error& e) {
  const std::string& kind = e.Kind();
  return kind == "org.freedesktop.DBus.Error.UnknownMethod" || kind == "org.freedesktop.DBus.Error.UnknownInterface" ||
         kind == "org.freedesktop.DBus.Error.UnknownObject" || kind == "org.freedesktop.DBus.Error.ServiceUnknown";
}

std::string NewToken() {
  static std::atomic<unsigned> counter{0};
  return Sprintf("orlix%d_%d", static_cast<int>(::getpid()), ++counter);
}

Result<void> Listen(Connection& bus, const std::string& rule) {
  auto r = bus.CallBus("AddMatch", {dbus::String(rule)});
  if (!r) return Fail(Errorf("file dialog: %w", r.error()));
  return {};
}

}  // namespace

std::optional<Result<std::string>> AskThroughPortal(const FileDialog& dialog, bool save) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return std::nullopt;
  auto bus = Connection::Open(address);
  if (!bus || !PortalOnBus(*bus)) return std::nullopt;

  // Listening before the call: the portal may answer before its reply
  // reaches us, on the path it was told to use through the token.
  std::string token = NewToken();
  std::string request = portal::RequestPath(bus->unique_name(), token);
  if (auto l = Listen(*bus, portal::ResponseRule(request)); !l) return Fail(l.error());
  // A portal that goes away mid-dialog would never answer.
  std::string gone = Sprintf("type='signal',sender='%s',interface='%s',member='NameOwnerChanged',arg0='%s'",
                             dbus::kBusName, dbus::kBusName, portal::kName);
  if (auto l = Listen(*bus, gone); !l) return Fail(l.error());

  auto reply = bus->Call(portal::FileChooserCall(dialog, save, token));
  if (!reply && NoFileChooser(reply.error())) return std::nullopt;
  if (!reply) return Fail(Errorf("file dialog: %w", reply.error()));
  const std::string* handle = reply->body.empty() ? nullptr : reply->body[0].Text("o");
  if (handle == nullptr) return Fail(Sprintf("file dialog: the desktop portal answered with %q", reply->Signature()));
  // Older portals choose the path themselves.
  if (*handle != request) {
    request = *handle;
    if (auto l = Listen(*bus, portal::ResponseRule(request)); !l) return Fail(l.error());
  }
  const std::string owner = reply->sender;

  for (;;) {
    auto m = bus->Next();
    if (!m) return Fail(Errorf("file dialog: %w", m.error()));
    if (m->type != dbus::Type::kSignal) continue;
    if (m->sender == dbus::kBusName && m->member == "NameOwnerChanged") {
      if (m->Signature() == "sss" && m->body[0].text == portal::kName && m->body[2].text != owner)
        return Fail("file dialog: the desktop portal went away");
      continue;
    }
    // Anybody may send a signal to us directly: only the portal's counts.
    if (m->sender != owner || m->path != request || m->interface != portal::kRequest || m->member != "Response")
      continue;
    return portal::DialogAnswer(*m);
  }
}

}  // namespace orlix::shell

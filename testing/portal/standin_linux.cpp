// A desktop portal's file chooser for tests, on the test's own session bus.
// Owns the portal's name, prints "ready", then one line per dialog call:
//   OpenFile|SaveFile title=T name=CURRENT_NAME filters=NAME:GLOB,GLOB;... current=NAME modal=0|1
// and answers as the dialog's title says:
//   "pick URI"       the user chose URI
//   "cancel"         the user cancelled
//   "fail"           the portal failed
//   "elsewhere URI"  the reply names another request path than the caller's
//                    token asks for, and URI comes there once the caller
//                    listens on it (an older portal's way)
//   "forged URI"     another program of the bus sends the caller a Response
//                    naming URI on the caller's request path, then the
//                    portal says the user cancelled
//   "never"          the user never answers
//   "quit"           the portal ends in the middle of the dialog
// Answers are broadcast, so they reach only a caller that listens. With
// --no-file-chooser it is a portal without that interface: every dialog
// call is answered UnknownMethod. Started by the bus, it finds the bus
// through DBUS_STARTER_ADDRESS.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "app/shell/dbus_linux.h"
#include "app/shell/portal.h"

namespace {

using namespace orlix::shell;
using dbus::Connection;
using dbus::Message;
using orlix::Fail;

int Die(const std::string& what) {
  std::fprintf(stderr, "portal stand-in: %s\n", what.c_str());
  return 1;
}

std::string Describe(const Message& call) {
  const dbus::Value& options = call.body[2];
  std::string s = call.member + " title=" + call.body[1].text;
  const dbus::Value* name = options.Find("current_name");
  s += " name=" + (name ? name->text : "");
  s += " filters=";
  if (const dbus::Value* filters = options.Find("filters")) {
    for (const auto& f : filters->items) {
      s += f.items[0].text + ":";
      for (const auto& g : f.items[1].items) s += g.items[1].text + ",";
      s += ";";
    }
  }
  const dbus::Value* current = options.Find("current_filter");
  s += " current=" + (current ? current->items[0].text : "");
  const dbus::Value* modal = options.Find("modal");
  s += " modal=" + std::to_string(modal ? modal->number : 0);
  return s;
}

// Waits until somebody asks the bus for signals on `path`.
orlix::Result<void> WaitForListener(const std::string& address, const std::string& path,
                                    const std::function<orlix::Result<void>()>& before) {
  auto monitor = Connection::Open(address);
  if (!monitor) return Fail(monitor.error());
  Message become;
  become.destination = dbus::kBusName;
  become.path = dbus::kBusPath;
  become.interface = "org.freedesktop.DBus.Monitoring";
  become.member = "BecomeMonitor";
  become.body = {dbus::Strings({"type='method_call',interface='org.freedesktop.DBus',member='AddMatch'"}),
                 dbus::Uint32(0)};
  if (auto r = monitor->Call(become); !r) return Fail(r.error());
  if (auto r = before(); !r) return r;
  for (;;) {
    auto m = monitor->Next();
    if (!m) return Fail(m.error());
    if (m->member == "AddMatch" && m->Signature() == "s" && m->body[0].text.find(path) != std::string::npos) return {};
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool file_chooser = !(argc > 1 && std::string_view(argv[1]) == "--no-file-chooser");
  const char* address = std::getenv("DBUS_STARTER_ADDRESS");
  if (address == nullptr) address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) return Die("no DBUS_SESSION_BUS_ADDRESS");
  auto bus = Connection::Open(address);
  if (!bus) return Die(bus.error().Text());
  auto owned = bus->CallBus("RequestName", {dbus::String(portal::kName), dbus::Uint32(4)});
  if (!owned || owned->Signature() != "u" || owned->body[0].number != 1) return Die("the portal's name is taken");
  std::printf("ready\n");
  std::fflush(stdout);

  for (;;) {
    auto m = bus->Next();
    if (!m) return 0;  // the bus is gone
    if (m->type != dbus::Type::kMethodCall || m->interface != portal::kFileChooser || m->Signature() != "ssa{sv}")
      continue;
    if (!file_chooser) {
      Message unknown;
      unknown.type = dbus::Type::kError;
      unknown.destination = m->sender;
      unknown.reply_serial = m->serial;
      unknown.error_name = "org.freedesktop.DBus.Error.UnknownMethod";
      unknown.body = {dbus::String("No such interface “org.freedesktop.portal.FileChooser”")};
      if (auto s = bus->Send(unknown); !s) return Die(s.error().Text());
      continue;
    }
    std::printf("%s\n", Describe(*m).c_str());
    std::fflush(stdout);

    std::string title = m->body[1].text;
    std::string verb = title.substr(0, title.find(' '));
    std::string uri = verb.size() < title.size() ? title.substr(verb.size() + 1) : "";
    const dbus::Value* token = m->body[2].Find("handle_token");
    std::string request = portal::RequestPath(m->sender, token ? token->text : "none");
    if (verb == "elsewhere") request = std::string(portal::kPath) + "/request/elsewhere/x1";

    Message reply;
    reply.type = dbus::Type::kMethodReturn;
    reply.destination = m->sender;
    reply.reply_serial = m->serial;
    reply.body = {dbus::ObjectPath(request)};
    auto send_reply = [&]() -> orlix::Result<void> {
      if (auto s = bus->Send(reply); !s) return Fail(s.error());
      return {};
    };
    if (verb == "elsewhere") {
      if (auto w = WaitForListener(address, request, send_reply); !w) return Die(w.error().Text());
    } else if (auto s = send_reply(); !s) {
      return Die(s.error().Text());
    }
    if (verb == "never") continue;
    if (verb == "quit") return 0;

    auto response = [&](uint32_t code) {
      Message r;
      r.type = dbus::Type::kSignal;
      r.path = request;
      r.interface = portal::kRequest;
      r.member = "Response";
      std::vector<std::pair<std::string, dbus::Value>> results;
      if (code == 0) results.emplace_back("uris", dbus::Strings({uri}));
      r.body = {dbus::Uint32(code), dbus::Dict(std::move(results))};
      return r;
    };
    if (verb == "forged") {
      auto other = Connection::Open(address);
      if (!other) return Die(other.error().Text());
      Message forgery = response(0);
      forgery.destination = m->sender;
      if (auto s = other->Send(forgery); !s) return Die(s.error().Text());
      // Once the bus answers this, it has passed the forgery on.
      if (auto r = other->CallBus("GetId", {}); !r) return Die(r.error().Text());
    }
    uint32_t code = verb == "pick" || verb == "elsewhere" ? 0 : verb == "cancel" || verb == "forged" ? 1 : 2;
    if (auto s = bus->Send(response(code)); !s) return Die(s.error().Text());
  }
}

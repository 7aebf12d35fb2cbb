// A StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on
// the session bus (a private one of the test's), takes registrations and
// prints each as "item BUS-NAME OBJECT-PATH" on its own line. GIO is loaded
// at run time; only its few functions used here are declared.

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Matches the memory layout of GIO's GDBusInterfaceVTable: three callbacks, then eight reserved
// pointers. GIO reads it by that layout, so the order and size must stay.
struct VTable {
  void (*method_call)(void*, const char*, const char*, const char*, const char*, void*, void*, void*);
  void* (*get_property)(void*, const char*, const char*, const char*, const char*, void**, void*);
  int (*set_property)(void*, const char*, const char*, const char*, const char*, void*, void**, void*);
  void* padding[8];
};

// These pointers are null until Get fills them in main. The signatures are written by hand with
// void* for GLib's types, and the compiler cannot check them against the library.
void* (*bus_get_sync)(int, void*, void**);
void* (*node_info_new_for_xml)(const char*, void**);
void* (*node_info_lookup_interface)(void*, const char*);
unsigned (*register_object)(void*, const char*, void*, const VTable*, void*, void*, void**);
unsigned (*own_name_on_connection)(void*, const char*, int, void*, void*, void*, void*);
void (*return_value)(void*, void*);
void (*variant_get)(void*, const char*, ...);
void* (*variant_new)(const char*, ...);
void* (*variant_new_strv)(const char* const*, long);
void* (*main_loop_new)(void*, int);
void (*main_loop_run)(void*);

// In order of registration; nothing is removed, and a repeated registration is listed again. The
// callbacks run from the main loop on one thread, so there is no lock.
std::vector<std::string> items;

// GIO checks incoming calls against this description, so a method or property has to be declared
// here before the callbacks below can see it.
constexpr const char* kXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>)";

void MethodCall(void*, const char* sender, const char*, const char*, const char* method, void* params, void* invocation,
                void*) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    // "&s" borrows the string from `params` instead of copying it, so it must not be freed; `item`
    // takes its own copy.
    variant_get(params, "(&s)", &service);
    // An item registers by object path or by bus name. "/a/b" from sender ":1.7" gives ":1.7
    // /a/b", while "x.y" gives "x.y /StatusNotifierItem".
    std::string item = service[0] == '/' ? std::string(sender) + " " + service
                                         : std::string(service) + " /StatusNotifierItem";
    items.push_back(item);
    std::printf("item %s\n", item.c_str());
    std::fflush(stdout);
  }
  // Every call gets an empty reply, host registrations included; without one the caller would wait
  // until its timeout.
  return_value(invocation, nullptr);
}

void* GetProperty(void*, const char*, const char*, const char*, const char* name, void**, void*) {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return variant_new("b", 1);
  if (std::strcmp(name, "ProtocolVersion") == 0) return variant_new("i", 0);
  // The one property left is the item list. The pointers borrow from `items`, and
  // g_variant_new_strv copies the strings, so `list` may go once it returns.
  std::vector<const char*> list;
  for (const auto& i : items) list.push_back(i.c_str());
  return variant_new_strv(list.data(), static_cast<long>(list.size()));
}

// F is deduced from the pointer being filled, which gives the cast its type. A missing symbol is
// named on stderr, and the && chain in main stops there.
template <class F>
bool Get(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  if (fn == nullptr) std::fprintf(stderr, "no %s\n", name);
  return fn != nullptr;
}

}  // namespace

int main() {
  void* gio = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  void* glib = ::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (gio == nullptr || glib == nullptr) return 1;
  bool ok = Get(gio, bus_get_sync, "g_bus_get_sync") && Get(gio, node_info_new_for_xml, "g_dbus_node_info_new_for_xml") &&
            Get(gio, node_info_lookup_interface, "g_dbus_node_info_lookup_interface") &&
            Get(gio, register_object, "g_dbus_connection_register_object") &&
            Get(gio, own_name_on_connection, "g_bus_own_name_on_connection") &&
            Get(gio, return_value, "g_dbus_method_invocation_return_value") && Get(glib, variant_get, "g_variant_get") &&
            Get(glib, variant_new, "g_variant_new") && Get(glib, variant_new_strv, "g_variant_new_strv") &&
            Get(glib, main_loop_new, "g_main_loop_new") && Get(glib, main_loop_run, "g_main_loop_run");
  if (!ok) return 1;
  void* error = nullptr;
  void* bus = bus_get_sync(2, nullptr, &error);  // the session bus
  if (bus == nullptr) return 1;
  void* node = node_info_new_for_xml(kXml, &error);
  void* iface = node_info_lookup_interface(node, "org.kde.StatusNotifierWatcher");
  // The setter can be null because the XML declares each property read-only.
  static const VTable vtable{&MethodCall, &GetProperty, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name appear
  // finds the object there. An id of 0 means failure.
  if (register_object(bus, "/StatusNotifierWatcher", iface, &vtable, nullptr, nullptr, &error) == 0) return 1;
  // The + turns the lambda into a plain function pointer, which the cast below needs. "ready" is
  // flushed at once, as stdout to a pipe is otherwise held in a buffer.
  auto acquired = +[](void*, const char*, void*) {
    std::printf("ready\n");
    std::fflush(stdout);
  };
  own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", 0, reinterpret_cast<void*>(acquired), nullptr, nullptr,
                         nullptr);
  // Nothing quits this loop. The process runs until it is killed or the bus goes away, since GIO's
  // shared connection exits the process on close by default.
  main_loop_run(main_loop_new(nullptr, 0));
  return 0;
}

/*
 * Fills the tray's function tables from shared libraries at run time and asks the session bus
 * whether a tray host is present. Each load function opens its libraries through Loader, looks up
 * the symbols and returns the first error as text. A table may be used only after its load
 * returned empty text, since a failed load can leave null pointers in it. HaveWatcher calls
 * through the GLib table, so LoadGLib must have succeeded first.
 */
#include "app/tray/glib_linux.h"

#include <dlfcn.h>

namespace orlix::tray {

namespace {

constexpr int kSessionBus = 2;  // G_BUS_TYPE_SESSION

// There is no dlclose on purpose of lifetime: the function pointers outlive the Loader, and the
// library has to stay mapped for them.
class Loader {
 public:
  explicit Loader(const char* library) : name_(library), handle_(::dlopen(library, RTLD_NOW | RTLD_GLOBAL)) {
    if (handle_ == nullptr) error_ = std::string(library) + ": not found";
  }
  template <class F>
  void Get(F& fn, const char* symbol) {
    // Cleared first, so a missing library or symbol leaves null and not an old pointer.
    fn = nullptr;
    if (handle_ == nullptr) return;
    fn = reinterpret_cast<F>(::dlsym(handle_, symbol));
    // Keeps the first failure; later missing symbols do not overwrite it.
    if (fn == nullptr && error_.empty()) error_ = std::string(name_) + ": no " + symbol;
  }
  const std::string& error() const { return error_; }

 private:
  const char* name_;
  void* handle_;
  std::string error_;
};

}  // namespace

std::string LoadGLib(GLibApi& api) {
  Loader glib("libglib-2.0.so.0"), gobject("libgobject-2.0.so.0"), gio("libgio-2.0.so.0");
  glib.Get(api.idle_add, "g_idle_add");
  glib.Get(api.variant_new, "g_variant_new");
  glib.Get(api.variant_get, "g_variant_get");
  glib.Get(api.variant_unref, "g_variant_unref");
  glib.Get(api.error_free, "g_error_free");
  gobject.Get(api.signal_connect_data, "g_signal_connect_data");
  gobject.Get(api.object_unref, "g_object_unref");
  gio.Get(api.bus_get_sync, "g_bus_get_sync");
  gio.Get(api.connection_call_sync, "g_dbus_connection_call_sync");
  for (const auto* l : {&glib, &gobject, &gio})
    if (!l->error().empty()) return l->error();
  return {};
}

std::string LoadGtk(GtkApi& api) {
  Loader gtk("libgtk-3.so.0");
  gtk.Get(api.init_check, "gtk_init_check");
  gtk.Get(api.main, "gtk_main");
  gtk.Get(api.main_quit, "gtk_main_quit");
  gtk.Get(api.menu_new, "gtk_menu_new");
  gtk.Get(api.menu_item_new_with_label, "gtk_menu_item_new_with_label");
  gtk.Get(api.separator_menu_item_new, "gtk_separator_menu_item_new");
  gtk.Get(api.menu_shell_append, "gtk_menu_shell_append");
  gtk.Get(api.menu_item_set_label, "gtk_menu_item_set_label");
  gtk.Get(api.widget_show, "gtk_widget_show");
  return gtk.error();
}

std::string LoadIndicator(IndicatorApi& api) {
  Loader ind("libayatana-appindicator3.so.1");
  ind.Get(api.create, "app_indicator_new");
  ind.Get(api.set_status, "app_indicator_set_status");
  ind.Get(api.set_menu, "app_indicator_set_menu");
  ind.Get(api.set_icon_full, "app_indicator_set_icon_full");
  ind.Get(api.set_icon_theme_path, "app_indicator_set_icon_theme_path");
  ind.Get(api.set_title, "app_indicator_set_title");
  return ind.error();
}

bool HaveWatcher(const GLibApi& api) {
  void* error = nullptr;
  void* bus = api.bus_get_sync(kSessionBus, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) api.error_free(error);
    return false;
  }
  // The call takes over the floating reference of the new variant, so it is not released here. It
  // blocks for at most 2000 ms.
  void* reply = api.connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "NameHasOwner", api.variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                         nullptr, 0, 2000, nullptr, &error);
  // An int because "(b)" writes a gboolean, which is int-sized; a bool would be overrun. It stays
  // 0 when the call fails, which reads as no watcher.
  int has = 0;
  if (reply != nullptr) {
    api.variant_get(reply, "(b)", &has);
    api.variant_unref(reply);
  } else if (error != nullptr) {
    api.error_free(error);
  }
  api.object_unref(bus);
  return has != 0;
}

}  // namespace orlix::tray

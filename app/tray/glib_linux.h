#pragma once
// The few functions of GLib, GIO and GTK 3 (and the desktop's
// AppIndicator library) the Linux tray uses, declared here and loaded when
// the tray starts: a machine without them still runs the app, only without
// an icon.

#include <string>

namespace orlix::tray {

struct GLibApi {
  // GLib, GObject
  unsigned (*idle_add)(int (*fn)(void*), void* data);
  unsigned long (*signal_connect_data)(void* instance, const char* signal, void (*handler)(), void* data,
                                       void (*destroy)(void*, void*), int flags);
  void (*object_unref)(void* object);
  // GIO and GVariant
  void* (*bus_get_sync)(int bus_type, void* cancellable, void** error);
  void* (*connection_call_sync)(void* connection, const char* bus_name, const char* object_path,
                                const char* interface_name, const char* method_name, void* parameters,
                                const void* reply_type, int flags, int timeout_msec, void* cancellable, void** error);
  void* (*variant_new)(const char* format, ...);
  void (*variant_get)(void* value, const char* format, ...);
  void (*variant_unref)(void* value);
  void (*error_free)(void* error);
};

struct GtkApi {
  int (*init_check)(int* argc, char*** argv);
  void (*main)();
  void (*main_quit)();
  void* (*menu_new)();
  void* (*menu_item_new_with_label)(const char* label);
  void* (*separator_menu_item_new)();
  void (*menu_shell_append)(void* menu, void* item);
  void (*menu_item_set_label)(void* item, const char* label);
  void (*widget_show)(void* widget);
};

struct IndicatorApi {
  void* (*create)(const char* id, const char* icon_name, int category);
  void (*set_status)(void* indicator, int status);
  void (*set_menu)(void* indicator, void* menu);
  void (*set_icon_full)(void* indicator, const char* icon_name, const char* description);
  void (*set_icon_theme_path)(void* indicator, const char* path);
  void (*set_title)(void* indicator, const char* title);
};

// Each loads its libraries once; empty text on success, else why not.
std::string LoadGLib(GLibApi& api);
std::string LoadGtk(GtkApi& api);
std::string LoadIndicator(IndicatorApi& api);

// True when the session bus has a StatusNotifierWatcher.
bool HaveWatcher(const GLibApi& api);

}  // namespace orlix::tray

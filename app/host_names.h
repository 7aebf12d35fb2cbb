#pragma once
// The app's command line, the names its two processes signal each other by,
// the tray's texts and the browser settings the window process hands to its
// shell.

#include <string>
#include <string_view>
#include <vector>

namespace orlix::app {

struct Flags {
  bool window = false;   // "--window": run as the window process
  bool tray = false;     // "--tray": the host starts without a window
  bool updated = false;  // "--updated"
  bool connect = false;  // "--connect"
};

// The arguments after the program's name, in any order and letter case;
// others are ignored.
Flags ParseFlags(const std::vector<std::string>& args);

// ".dev" when ORLIX_DEV is set to a non-empty text, else "".
std::string DevSuffix();

// "Local\ORLIX.net.host.show" (with the dev suffix).
std::string HostEventName();
// "Local\ORLIX.net.window." + name (with the dev suffix).
std::string WindowEventName(std::string_view name);
// "net.orlix.desktop" (with the dev suffix).
std::string SingleInstanceId();

// The window's commands from the tray host, in the order they are created.
inline constexpr const char* kWindowCommands[] = {"show", "connect", "toggle", "quit"};

struct TrayTitles {
  std::string connect, disconnect, open, quit;
};
// English for "en", Russian for anything else.
TrayTitles TrayTitlesFor(std::string_view lang);
// The `lang` of a settings document; "" when there is none.
std::string SettingsLang(std::string_view settings);

// The service's pipe; ORLIX_PIPE_NAME names another one for a development
// run beside an installed service (as the service's debug mode does).
std::string PipeName();

inline constexpr const char* kProxyAddress = "127.0.0.1:10809";

// The whole values of ORLIX_WV2_ARGS and ORLIX_WV2_DISABLE_FEATURES.
inline constexpr const char* kBrowserArgs =
    "--in-process-gpu --renderer-process-limit=1 --disable-site-isolation-trials --disable-background-networking "
    "--disable-component-update --disable-extensions --no-first-run --js-flags=--max-old-space-size=32,--lite-mode "
    "--enable-low-end-device-mode --enable-features=NetworkServiceInProcess2";
inline constexpr const char* kDisabledFeatures =
    "AutofillServerCommunication,Translate,OptimizationHints,MediaRouter,SpareRendererForSitePerProcess,"
    "BackForwardCache,msWebOOUI,msPdfOOUI,SpellCheck";

}  // namespace orlix::app

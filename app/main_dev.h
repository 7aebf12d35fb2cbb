#pragma once
// The development settings of the window process: where a development run
// finds its backend (hosts with ports, the resolver table, the authority its
// certificates come from, the site, the bot, the speed-test download) and,
// for tests, a loopback debugging port on the window's browser (0: one the
// browser picks and writes into DevToolsActivePort of its profile). They come
// from the JSON file named by ORLIX_DEV_SETTINGS, and only in a development
// build: a release build has the product's built-in hosts and trust, and
// nothing can move them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app/app.h"
#include "common/error.h"

namespace orlix::app {

inline constexpr const char* kDevSettingsVariable = "ORLIX_DEV_SETTINGS";

struct DevSettings {
  Options options;
  std::vector<std::string> browserArgs;
};

// The settings a document gives; only hosts and browserDebugPort may be left
// out.
Result<DevSettings> ParseDevSettings(std::string_view document);

// The settings of ORLIX_DEV_SETTINGS: nothing when the variable is unset or
// in a release build; an error when the file cannot be read or is not
// usable (a development run must never fall back to the product's hosts).
Result<std::optional<DevSettings>> DevelopmentSettings();

}  // namespace orlix::app

/*
 * Turns command-line arguments, environment variables and the settings text into flags, names and
 * tray titles. ORLIX_DEV adds one suffix to the event names and the instance id, which keeps a
 * development run apart from an installed one; the pipe name ignores it and has a variable of its
 * own.
 */
#include "app/host_names.h"

#include <cstdlib>

#include "common/json.h"
#include "common/strings.h"
#include "service/ipc/records.h"

namespace orlix::app {

// Compares whole arguments in lower case: "--WINDOW" sets window, while "--window=1" sets nothing.
Flags ParseFlags(const std::vector<std::string>& args) {
  Flags f;
  for (const auto& a : args) {
    std::string lower = ToLower(a);
    if (lower == "--window") f.window = true;
    if (lower == "--tray") f.tray = true;
    if (lower == "--updated") f.updated = true;
    if (lower == "--connect") f.connect = true;
  }
  return f;
}

std::string DevSuffix() {
  const char* v = std::getenv("ORLIX_DEV");
  return v != nullptr && *v != '\0' ? ".dev" : "";
}

std::string PipeName() {
  const char* v = std::getenv("ORLIX_PIPE_NAME");
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(ipc::kPipeName);
}

std::string HostEventName() { return "Local\\ORLIX.net.host.show" + DevSuffix(); }

std::string WindowEventName(std::string_view name) {
  return "Local\\ORLIX.net.window." + std::string(name) + DevSuffix();
}

std::string SingleInstanceId() { return "net.orlix.desktop" + DevSuffix(); }

TrayTitles TrayTitlesFor(std::string_view lang) {
  if (lang == "en") return {"Connect", "Disconnect", "Open ORLIX.net", "Quit"};
  return {"Подключить", "Отключить", "Открыть ORLIX.net", "Выход"};
}

// Text that does not parse, a document that is no object and a lang that is no string give "", for
// which TrayTitlesFor picks Russian.
std::string SettingsLang(std::string_view settings) {
  auto v = json::Parse(settings);
  if (!v || !v->is_object()) return "";
  auto it = v->find("lang");
  return it != v->end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace orlix::app

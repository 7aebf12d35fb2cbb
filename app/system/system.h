#pragma once
// The app's contact with the local machine and the signed-in user: the data
// folder and its files (log, protected session, settings), the device
// identity, start with the session, the system proxy, installed programs and
// opening things with the desktop. Plain functions; both app processes use
// them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/records.h"
#include "common/error.h"
#include "common/format.h"
#include "common/json.h"

namespace orlix::system {

// The data folder, created (with parents) on every call; failures to create
// it are not reported.
std::filesystem::path appDataDir();
// "logs/app.log" in the data folder; the folder is made once per process.
std::filesystem::path appLogPath();

// One line in the app log; failures are silent.
void appLogLine(std::string_view message);
template <class... A>
void appLog(std::string_view fmt, const A&... args) {
  appLogLine(Sprintf(fmt, args...));
}

// Protects (true) or unprotects (false) bytes for the current user.
Result<std::string> dpapi(std::string_view bytes, bool protect);

// None deletes the session file.
Result<void> saveSession(const std::optional<api::Session>& session);
// No session, no error, for a missing, foreign or damaged file.
std::optional<api::Session> loadSession();

// Writes `bytes` to a temporary file beside `target`, then renames it over.
Result<void> replaceUserFile(const std::filesystem::path& target, std::string_view bytes);

// The trimmed object text, or none when `bytes` is not one JSON object.
std::optional<std::string> settingsObject(std::string_view bytes);
// The settings document, "{}" when missing or unusable.
std::string loadSettings();
// "bad settings" unless `bytes` is one JSON object; the file is then unchanged.
Result<void> saveSettings(std::string_view bytes);

std::string hwid();
std::string deviceModel();
std::string osVersion();

Result<void> setAutostart(bool on);
bool autostartOn();

// `address` is host and port joined by a colon.
Result<void> setSystemProxy(bool on, std::string_view address);
bool systemProxyIsOurs(std::string_view address);

struct AppEntry {
  std::string name;
  std::string path;
};
json::Value ToJson(const AppEntry& e);
Result<void> FromJson(const json::Value& v, AppEntry& e);

std::vector<AppEntry> installedApps();

// Opens a URL, file or folder with the desktop; the outcome is not reported.
void shellOpen(std::string_view target);
// A Telegram desktop program handles "tg" links.
bool tgInstalled();
std::filesystem::path desktopDir();
bool dirExists(const std::filesystem::path& path);

}  // namespace orlix::system

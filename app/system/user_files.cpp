// The files of the data folder the app owns: the protected session and the
// settings document, both replaced whole.

#include <random>

#include "app/system/platform.h"
#include "app/system/system.h"
#include "common/fs.h"
#include "common/strings.h"

namespace orlix::system {
namespace {

// A session is a few hundred bytes and settings a few kilobytes; anything
// far larger is not ours and is not read into memory.
constexpr size_t kMaxSessionFile = 1024 * 1024;
constexpr size_t kMaxSettingsFile = 8 * 1024 * 1024;

std::filesystem::path sessionPath() { return appDataDir() / "session.bin"; }
std::filesystem::path settingsPath() { return appDataDir() / "settings.json"; }

}  // namespace

Result<void> replaceUserFile(const std::filesystem::path& target, std::string_view bytes) {
  std::random_device rd;
  std::filesystem::path tmp = target;
  tmp += fs::FromUtf8("." + std::to_string(rd()) + ".tmp");
  auto r = WriteNewFile(tmp, bytes);
  if (r) r = fs::RenameReplacing(tmp, target);
  std::error_code ec;
  std::filesystem::remove(tmp, ec);
  return r;
}

Result<void> saveSession(const std::optional<api::Session>& session) {
  std::filesystem::path path = sessionPath();
  if (!session) {
    // Signed out already counts as done: only a file that stays is an error.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return Fail(Error(Sprintf("remove %s: %s", fs::ToUtf8(path), ec.message()), ec.value()));
    return {};
  }
  auto sealed = dpapi(json::Dump(api::ToJson(*session)), true);
  if (!sealed) return Fail(Errorf("protect session: %w", sealed.error()));
  return replaceUserFile(path, *sealed);
}

std::optional<api::Session> loadSession() {
  auto sealed = ReadUserFile(sessionPath(), kMaxSessionFile);
  if (!sealed) return std::nullopt;
  auto plain = dpapi(*sealed, false);
  if (!plain) return std::nullopt;
  api::Session s;
  if (!json::DecodeText(*plain, s)) return std::nullopt;
  if (s.username.empty() && s.telegramId == 0) return std::nullopt;
  return s;
}

std::optional<std::string> settingsObject(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  bytes = TrimSpace(bytes);
  if (bytes.empty() || bytes.front() != '{') return std::nullopt;
  if (!json::Parse(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string loadSettings() {
  auto bytes = ReadUserFile(settingsPath(), kMaxSettingsFile);
  if (!bytes) return "{}";
  return settingsObject(*bytes).value_or("{}");
}

Result<void> saveSettings(std::string_view bytes) {
  auto object = settingsObject(bytes);
  if (!object) return Fail("bad settings");
  return replaceUserFile(settingsPath(), *object);
}

bool dirExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace orlix::system

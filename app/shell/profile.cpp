#include "app/shell/profile.h"

#include "common/format.h"
#include "common/fs.h"
#include "common/json.h"

namespace orlix::shell {

Result<void> PrepareProfile(const std::filesystem::path& dir) {
  auto made = fs::MakeDirs(dir / "Default");
  if (!made) return Fail(Errorf("profile: %w", made.error()));
  std::filesystem::path prefs = dir / "Default" / "Preferences";
  json::Value doc = json::Value::object();
  // A file the browser wrote keeps all it holds; one that is damaged or too
  // large to be its own is replaced, as the browser would do.
  if (auto text = fs::ReadFile(prefs, 16u << 20)) {
    if (auto v = json::Parse(*text); v && v->is_object()) doc = std::move(*v);
  }
  if (!doc["translate"].is_object()) doc["translate"] = json::Value::object();
  if (doc["translate"].value("enabled", true) == false) return {};
  doc["translate"]["enabled"] = false;
  if (auto w = fs::WriteFileAtomic(prefs, json::Dump(doc)); !w) return Fail(Errorf("profile: %w", w.error()));
  return {};
}

}  // namespace orlix::shell

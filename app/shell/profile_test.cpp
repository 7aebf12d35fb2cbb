/*
 * Runs PrepareProfile on a fresh temporary folder for each starting state of the preferences file,
 * then reads the file back to see what was changed and what was kept.
 */
#include "app/shell/profile.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/json.h"
#include "testing/spine/spine.h"

namespace orlix::shell {
namespace {

TEST(Profile, TranslationIsOffAndTheBrowsersOwnPreferencesStay) {
  struct Case {
    const char* what;
    std::optional<std::string> before;
    // Compared with the "profile" key afterwards; null where the old content could not be used.
    json::Value kept;  // a key that must survive, or null
  } cases[] = {
      {"a first start", std::nullopt, nullptr},
      {"the browser's own file", R"({"profile":{"name":"x"},"translate":{"enabled":true}})", {{"name", "x"}}},
      {"a damaged file", "{\"profile\":", nullptr},
      {"not an object", "[1,2]", nullptr},
      {"translate of the wrong type", R"({"translate":5,"profile":{"name":"y"}})", {{"name", "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spine::TempDir dir;
    auto prefs = dir.path() / "webview" / "Default" / "Preferences";
    // With no earlier content the folder is not made either, so PrepareProfile has to create it.
    if (c.before) {
      ASSERT_TRUE(fs::MakeDirs(prefs.parent_path()));
      ASSERT_TRUE(fs::WriteFileAtomic(prefs, *c.before));
    }
    ASSERT_TRUE(PrepareProfile(dir.path() / "webview"));
    // A file that cannot be read becomes empty text, which does not parse and fails the assert
    // below.
    auto doc = json::Parse(fs::ReadFile(prefs, 1 << 20).value_or(""));
    ASSERT_TRUE(doc && doc->is_object());
    EXPECT_EQ((*doc)["translate"]["enabled"], false);
    if (!c.kept.is_null()) {
      EXPECT_EQ((*doc)["profile"], c.kept);
    }
    ASSERT_TRUE(PrepareProfile(dir.path() / "webview")) << "a second start finds it ready";
  }
}

}  // namespace
}  // namespace orlix::shell

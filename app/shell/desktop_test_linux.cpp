// The clipboard through xclip on a real X display of the test's own, and the
// clear errors where the desktop offers no tool.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/shell/platform.h"
#include "common/fs.h"
#include "testing/shell/eventually.h"
#include "testing/spine/spine.h"

namespace orlix::shell {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Desktop, TheClipboardHoldsTheTextOnARealDisplay) {
  spine::TempDir dir;
  spine::ChildProcess x("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp"}, {}, dir.path() / "x.out",
                        dir.path() / "x.err");
  std::string display;
  ASSERT_TRUE(orlix::testing::Eventually([&] {
    std::string s = fs::ReadFile(dir.path() / "x.out", 64).value_or("");
    if (s.find('\n') == std::string::npos) return false;
    display = ":" + s.substr(0, s.find('\n'));
    return true;
  }));
  ScopedEnv d("DISPLAY", display.c_str());
  ScopedEnv w("WAYLAND_DISPLAY", nullptr);
  const std::string text = "tg://proxy?server=127.0.0.1&port=1443 — «Привет»";
  ASSERT_TRUE(PutOnClipboard(text));
  auto r = spine::RunProgram("/usr/bin/xclip", {"-selection", "clipboard", "-out"}, {{"DISPLAY", display}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, text);
}

TEST(Desktop, WithoutTheToolsTheCallsFailClearly) {
  ScopedEnv path("PATH", "/nonexistent");
  ScopedEnv d("DISPLAY", ":99");
  auto clip = PutOnClipboard("x");
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error().Text(), "the clipboard needs wl-copy or xclip on this desktop");
  auto open = AskOpenFile({"Загрузить настройки", "", {{"Настройки ORLIX.net (*.json)", "*.json"}}});
  ASSERT_FALSE(open) << "never an empty answer that would look like a cancel";
  EXPECT_EQ(open.error().Text(), "file dialogs need zenity on this desktop");
}

}  // namespace
}  // namespace orlix::shell

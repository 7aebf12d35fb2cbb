// File dialogs through the desktop portal, else zenity; the clipboard
// through wl-copy (Wayland) or xclip (X11). Without them the call fails with
// a clear error rather than pretending the user cancelled.

#include <cstdlib>

#include "app/shell/platform.h"
#include "app/shell/portal_linux.h"
#include "app/shell/tool_linux.h"
#include "common/format.h"

namespace orlix::shell {

namespace {

// A variable that is set but empty counts as absent, so DISPLAY="" does not select xclip.
bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Success with an empty string means the user cancelled; every failure comes back as an error, so
// callers must test both.
Result<std::string> Ask(const FileDialog& dialog, bool save) {
  // Whatever the portal answered is final, a cancel or an error included, so the user is not shown
  // a second dialog. Only when it gives no answer at all does zenity get its turn.
  if (auto portal = AskThroughPortal(dialog, save)) return *portal;
  if (!HaveTool("zenity")) return Fail("file dialogs need zenity on this desktop");
  std::vector<std::string> argv{"zenity", "--file-selection", "--title=" + dialog.title};
  if (save) {
    argv.push_back("--save");
    argv.push_back("--confirm-overwrite");
    if (!dialog.defaultName.empty()) argv.push_back("--filename=" + dialog.defaultName);
  }
  for (const auto& f : dialog.filters) argv.push_back(Sprintf("--file-filter=%s | %s", f.name, f.pattern));
  auto r = RunTool(argv);
  if (!r) return Fail(Errorf("file dialog: %w", r.error()));
  if (r->exit_code == 1) return std::string();  // cancelled
  if (r->exit_code != 0) return Fail(Sprintf("file dialog: zenity ended with %d", r->exit_code));
  // zenity ends the path with a newline, which would otherwise become part of the file name.
  std::string path = r->out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

}  // namespace

Result<std::string> AskOpenFile(const FileDialog& dialog) { return Ask(dialog, false); }
Result<std::string> AskSaveFile(const FileDialog& dialog) { return Ask(dialog, true); }

Result<void> PutOnClipboard(std::string_view text) {
  std::vector<std::string> argv;
  // A Wayland desktop often sets DISPLAY as well, so Wayland is tried first; without wl-copy the
  // X11 branch can still serve.
  if (Set("WAYLAND_DISPLAY") && HaveTool("wl-copy")) {
    argv = {"wl-copy"};
  } else if (Set("DISPLAY") && HaveTool("xclip")) {
    argv = {"xclip", "-selection", "clipboard", "-in"};
  } else {
    return Fail("the clipboard needs wl-copy or xclip on this desktop");
  }
  // Both tools leave a process behind to serve the selection, and it would keep an output pipe
  // open.
  auto r = RunTool(argv, text, Output::kDiscard);
  if (!r) return Fail(Errorf("clipboard: %w", r.error()));
  if (r->exit_code != 0) return Fail(Sprintf("clipboard: %s ended with %d", argv[0], r->exit_code));
  return {};
}

}  // namespace orlix::shell

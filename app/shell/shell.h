#pragma once
// The window shell: one window showing the carried web page, one bound object
// whose operations the page calls, page events, window, dialog and clipboard
// calls. Nothing above the shell knows which browser draws the window.

#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/asset.h"
#include "common/error.h"
#include "common/json.h"

namespace orlix::shell {

// A bound call's answer: the JSON result, or the text the page's promise is
// rejected with.
using Answer = std::expected<json::Value, std::string>;

// The bound object: `method` with the page's arguments as a JSON array.
// Called on a task of its own for every page call, so calls overlap.
using Dispatch = std::function<Answer(std::string_view method, const json::Value& args)>;

struct FileFilter {
  std::string name;     // "Программы (*.exe)"
  std::string pattern;  // "*.exe"
};

struct FileDialog {
  std::string title;
  std::string defaultName;  // save dialogs: the proposed file name
  std::vector<FileFilter> filters;
};

// What the bound object may ask of the window while it runs. Every call is
// safe from any task; calls after the window ended do nothing.
class Context {
 public:
  virtual ~Context() = default;
  // Shows and focuses the window, then restores it if minimised.
  virtual void Show() = 0;
  virtual void Minimise() = 0;
  virtual void ToggleMaximise() = 0;
  virtual bool IsMaximised() = 0;
  // Asks the window to close; the before-close hook decides.
  virtual void Quit() = 0;
  // A page event: the page's listeners for `name` receive `data`.
  virtual void Emit(std::string_view name, const json::Value& data) = 0;
  // The chosen path, or empty when the user cancelled.
  virtual Result<std::string> OpenFile(const FileDialog& dialog) = 0;
  virtual Result<std::string> SaveFile(const FileDialog& dialog) = 0;
  virtual Result<void> SetClipboard(std::string_view text) = 0;
};

struct Options {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  bool resizable = true;
  bool frameless = false;
  uint8_t background[4] = {0, 0, 0, 255};  // red, green, blue, alpha
  std::span<const Asset> assets;
  std::filesystem::path userData;  // the browser's own profile folder
  // The browser program; empty: the system's own is looked up.
  std::filesystem::path browser;
  // Extra browser arguments and disabled features, added to the shell's own.
  std::vector<std::string> browserArgs;
  std::vector<std::string> disabledFeatures;
  // A second start with the same id hands over to the first, which runs
  // onSecondInstance; empty: no lock.
  std::string singleInstanceId;
  std::function<void()> onSecondInstance;
  Dispatch bind;
  std::function<void(Context&)> onStartup;
  std::function<void()> onShutdown;
  // True lets the window close; false refuses it.
  std::function<bool()> beforeClose;
};

// Runs the window until it ends. Fails when no usable browser exists.
Result<void> Run(const Options& options);

}  // namespace orlix::shell

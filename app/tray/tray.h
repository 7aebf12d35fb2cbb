#pragma once
// The notification-area icon with its tooltip, click and menu. Calls that
// change it are safe from any thread; its callbacks run on the icon's loop.

#include <functional>
#include <memory>
#include <string>

namespace orlix::tray {

enum class Icon { kOff, kOn };

using ItemId = int;

class Tray {
 public:
  virtual ~Tray() = default;
  // Runs the icon's loop until Quit; `on_ready` runs on it first.
  virtual void Run(std::function<void()> on_ready) = 0;
  // Makes Run return. Safe from any thread, also before Run.
  virtual void Quit() = 0;

  virtual void SetIcon(Icon icon) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  // A click (and a double click) on the icon itself.
  virtual void OnClick(std::function<void()> fn) = 0;
  virtual ItemId AddItem(const std::string& title, std::function<void()> on_click) = 0;
  virtual void AddSeparator() = 0;
  virtual void SetTitle(ItemId item, const std::string& title) = 0;
};

// The desktop's own tray. Linux: a StatusNotifierItem when the session bus
// has a watcher; otherwise the loop runs without an icon and `log` says so.
std::unique_ptr<Tray> NewSystemTray(std::function<void(const std::string&)> log);

}  // namespace orlix::tray

#pragma once
// A tray that keeps what it was told and lets a test click it: the model the
// tray host's tests run against. Clicks run on the loop, as on a desktop.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "app/tray/tray.h"

namespace orlix::tray {

class TrayModel final : public Tray {
 public:
  struct Item {
    std::string title;  // empty for a separator
    bool separator = false;
  };
  struct State {
    Icon icon = Icon::kOff;
    std::string tooltip;
    std::vector<Item> items;
    bool running = false;
  };

  void Run(std::function<void()> on_ready) override;
  void Quit() override;
  void SetIcon(Icon icon) override;
  void SetTooltip(const std::string& text) override;
  void OnClick(std::function<void()> fn) override;
  ItemId AddItem(const std::string& title, std::function<void()> on_click) override;
  void AddSeparator() override;
  void SetTitle(ItemId item, const std::string& title) override;

  State Snapshot();
  // Blocks until the loop ran `on_ready`; false when it ended first.
  bool WaitReady();
  // Waits for the loop's end.
  void WaitEnded();
  // Runs the icon's click, or the item titled `title`, on the loop and
  // returns once it ran; false when there is no such item or loop.
  bool Click();
  bool ClickItem(const std::string& title);
  // Waits until the state satisfies `pred`, at most `limit`.
  bool WaitFor(const std::function<bool(const State&)>& pred, std::chrono::milliseconds limit);

 private:
  bool post(std::function<void()> fn);

  std::mutex mu_;
  std::condition_variable cv_;
  State state_;
  std::function<void()> click_;
  std::vector<std::function<void()>> actions_;  // by item id, empty for separators
  std::deque<std::function<void()>> posted_;
  bool ready_ = false, quit_ = false, ended_ = false;
};

}  // namespace orlix::tray

// Without a tray the desktop offers, the host still runs: its loop waits for
// Quit, the window opens from a second start or a signal, and the app log
// says why there is no icon.

#include <condition_variable>
#include <mutex>

#include "app/tray/tray.h"

namespace orlix::tray {

namespace {

class NoTray final : public Tray {
 public:
  explicit NoTray(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
  void Run(std::function<void()> on_ready) override {
    if (log_) log_("tray: no StatusNotifierItem watcher on the session bus; running without an icon");
    if (on_ready) on_ready();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return quit_; });
  }
  void Quit() override {
    std::lock_guard lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }
  void SetIcon(Icon) override {}
  void SetTooltip(const std::string&) override {}
  void OnClick(std::function<void()>) override {}
  ItemId AddItem(const std::string&, std::function<void()>) override { return next_++; }
  void AddSeparator() override {}
  void SetTitle(ItemId, const std::string&) override {}

 private:
  std::function<void(const std::string&)> log_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  ItemId next_ = 0;
};

}  // namespace

std::unique_ptr<Tray> NewSystemTray(std::function<void(const std::string&)> log) {
  return std::make_unique<NoTray>(std::move(log));
}

}  // namespace orlix::tray

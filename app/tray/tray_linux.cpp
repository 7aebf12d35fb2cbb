// The Linux tray: a StatusNotifierItem through the desktop's AppIndicator
// library when the session bus has a watcher for it. Otherwise (no bus, no
// watcher, no display, no library) the host still runs: its loop waits for
// Quit, the window opens from a second start, and the app log says why
// there is no icon. Desktops open the menu on a click, so the icon's own
// click is the menu's.

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <span>
#include <vector>

#include "app/tray/glib_linux.h"
#include "app/tray/tray.h"
#include "app/shell/asset.h"
#include "common/fs.h"

std::span<const orlix::shell::Asset> TrayIconFiles();

namespace orlix::tray {

namespace {

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
const char* IconName(Icon icon) { return icon == Icon::kOn ? "orlix-tray-on" : "orlix-tray-off"; }

// Takes the tray's place when no icon can be shown: the host makes the same calls as before, and
// what it sets is dropped.
class NoTray final : public Tray {
 public:
  NoTray(std::function<void(const std::string&)> log, std::string why) : log_(std::move(log)), why_(std::move(why)) {}
  void Run(std::function<void()> on_ready) override {
    if (log_) log_("tray: " + why_ + "; running without an icon");
    if (on_ready) on_ready();
    std::unique_lock lock(mu_);
    // The predicate is tested before sleeping, so a Quit that came before Run, or from on_ready,
    // ends the loop at once.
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
  std::string why_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  ItemId next_ = 0;
};

// The icons' files, written where the indicator library can name them.
std::string IconFolder() {
  // An unset, empty or relative value falls back to the temporary directory, with the user id in
  // the name to keep users apart. For user 1000 that gives /run/user/1000/orlix-tray when the
  // variable is /run/user/1000, else orlix-tray-1000 under the temporary directory.
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir = run != nullptr && run[0] == '/' ? std::filesystem::path(run) / "orlix-tray"
                                                              : std::filesystem::temp_directory_path() /
                                                                    ("orlix-tray-" + std::to_string(::getuid()));
  if (!fs::MakeDirs(dir)) return {};
  ::chmod(dir.c_str(), 0700);
  for (const auto& a : TrayIconFiles()) {
    // One failed write gives up the whole folder; Run takes the empty string as no theme path.
    if (!fs::WriteFileAtomic(dir / std::string(a.path), a.data)) return {};
  }
  return dir.string();
}

// Items, titles and icon changes may come from other threads, or before the loop starts: each
// becomes a closure that post hands to GLib, and the GTK calls happen when the loop gets to it.
// Run calls GTK directly, being the loop's own thread.
class IndicatorTray final : public Tray {
 public:
  IndicatorTray(GLibApi glib, GtkApi gtk, IndicatorApi ind) : glib_(glib), gtk_(gtk), ind_(ind) {}

  void Run(std::function<void()> on_ready) override {
    std::string icons = IconFolder();
    indicator_ = ind_.create("orlix-net", IconName(Icon::kOff), kCategoryApplicationStatus);
    if (!icons.empty()) ind_.set_icon_theme_path(indicator_, icons.c_str());
    menu_ = gtk_.menu_new();
    ind_.set_menu(indicator_, menu_);
    ind_.set_status(indicator_, kStatusActive);
    if (on_ready) on_ready();
    {
      std::lock_guard lock(mu_);
      running_ = true;
      // main_quit works on a loop that is already running, so an earlier Quit is queued here to
      // take effect once main starts. The lock covers both steps: a Quit from another thread
      // either sets quit_ before this test or sees running_ and posts for itself.
      if (quit_) post([this] { gtk_.main_quit(); });
    }
    gtk_.main();
    std::lock_guard lock(mu_);
    running_ = false;
  }

  void Quit() override {
    std::lock_guard lock(mu_);
    quit_ = true;
    if (running_) post([this] { gtk_.main_quit(); });
  }

  void SetIcon(Icon icon) override {
    post([this, icon] { ind_.set_icon_full(indicator_, IconName(icon), "ORLIX.net"); });
  }
  void SetTooltip(const std::string& text) override {
    post([this, text] { ind_.set_title(indicator_, text.c_str()); });
  }
  void OnClick(std::function<void()>) override {}
  ItemId AddItem(const std::string& title, std::function<void()> on_click) override {
    std::lock_guard lock(mu_);
    ItemId id = static_cast<ItemId>(items_.size());
    // The closure and the signal keep the raw pointer; the Item has its own heap block, so it
    // stays put when items_ grows.
    items_.push_back(std::make_unique<Item>(Item{this, nullptr, std::move(on_click)}));
    Item* item = items_.back().get();
    // Posted under the lock so that menu order matches id order when threads add items at once.
    post([this, item, title] {
      item->widget = gtk_.menu_item_new_with_label(title.c_str());
      glib_.signal_connect_data(item->widget, "activate", reinterpret_cast<void (*)()>(&IndicatorTray::activated), item,
                                nullptr, 0);
      gtk_.menu_shell_append(menu_, item->widget);
      gtk_.widget_show(item->widget);
    });
    return id;
  }
  void AddSeparator() override {
    std::lock_guard lock(mu_);
    // The empty slot uses up an id: after one item and a separator the next AddItem returns 2.
    // SetTitle finds null there and does nothing.
    items_.push_back(nullptr);
    post([this] {
      void* sep = gtk_.separator_menu_item_new();
      gtk_.menu_shell_append(menu_, sep);
      gtk_.widget_show(sep);
    });
  }
  void SetTitle(ItemId id, const std::string& title) override {
    Item* item = nullptr;
    {
      std::lock_guard lock(mu_);
      if (id >= 0 && static_cast<size_t>(id) < items_.size()) item = items_[id].get();
    }
    // The widget is read inside the closure, since it is null until AddItem's closure, queued
    // earlier, has run.
    if (item != nullptr) post([this, item, title] { gtk_.menu_item_set_label(item->widget, title.c_str()); });
  }

 private:
  struct Item {
    IndicatorTray* tray;
    void* widget;
    std::function<void()> action;
  };

  static void activated(void*, Item* item) {
    // Runs on the loop's thread without mu_, so an action may call Quit or SetTitle.
    if (item->action) item->action();
  }

  // GTK is used from its loop's thread only; everything else asks it there.
  void post(std::function<void()> fn) {
    // A C callback carries one pointer, so the function moves to the heap and the callback deletes
    // it after its single run.
    auto* heap = new std::function<void()>(std::move(fn));
    glib_.idle_add(
        [](void* p) -> int {
          auto* f = static_cast<std::function<void()>*>(p);
          (*f)();
          delete f;
          return 0;  // once
        },
        heap);
  }

  GLibApi glib_;
  GtkApi gtk_;
  IndicatorApi ind_;
  void* indicator_ = nullptr;
  void* menu_ = nullptr;
  std::mutex mu_;  // guards items_, running_, quit_
  std::vector<std::unique_ptr<Item>> items_;
  bool running_ = false, quit_ = false;
};

}  // namespace

std::unique_ptr<Tray> NewSystemTray(std::function<void(const std::string&)> log) {
  GLibApi glib{};
  GtkApi gtk{};
  IndicatorApi ind{};
  // A loader returns an empty string for success, otherwise the reason that NoTray logs. The order
  // matters: HaveWatcher needs GLib loaded, and init_check needs GTK.
  if (std::string e = LoadGLib(glib); !e.empty()) return std::make_unique<NoTray>(std::move(log), e);
  if (!HaveWatcher(glib)) return std::make_unique<NoTray>(std::move(log), "no StatusNotifierItem watcher on the session bus");
  if (std::string e = LoadIndicator(ind); !e.empty()) return std::make_unique<NoTray>(std::move(log), e);
  if (std::string e = LoadGtk(gtk); !e.empty()) return std::make_unique<NoTray>(std::move(log), e);
  if (!gtk.init_check(nullptr, nullptr)) return std::make_unique<NoTray>(std::move(log), "no display for the tray's menu");
  return std::make_unique<IndicatorTray>(glib, gtk, ind);
}

}  // namespace orlix::tray

// The notification-area icon: Shell_NotifyIcon on a hidden window of the
// tray's own loop. The icon comes back when Explorer restarts.

#include <windows.h>
#include <shellapi.h>

#include <mutex>
#include <vector>

#include "app/tray/tray.h"
#include "app/tray/tray_resources.h"
#include "common/win/wide.h"

namespace orlix::tray {

namespace {

constexpr UINT kCallback = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
// Menu command ids are this plus the item's index. TrackPopupMenu returns 0 when nothing is
// chosen, so ids must stay above 0.
constexpr UINT kFirstItem = 1000;
constexpr const wchar_t* kClass = L"ORLIX.net.tray";

// Run's thread owns the window and handles its messages; other threads change the fields under mu_
// or post to the window. Actions run on the loop's thread with mu_ released.
class ShellTray final : public Tray {
 public:
  ~ShellTray() override = default;

  void Run(std::function<void()> on_ready) override {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ShellTray::proc;
    wc.hInstance = inst;
    wc.lpszClassName = kClass;
    RegisterClassW(&wc);
    // A hidden top-level window hears Explorer's restart (a broadcast); where
    // none can be made (a session without a desktop), a message-only one
    // still carries the icon's clicks.
    HWND hwnd = CreateWindowExW(0, kClass, L"ORLIX.net", 0, 0, 0, 0, 0, nullptr, nullptr, inst, this);
    if (hwnd == nullptr) hwnd = CreateWindowExW(0, kClass, L"ORLIX.net", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, this);
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    icons_[0] = loadIcon(inst, kIconOff);
    icons_[1] = loadIcon(inst, kIconOn);
    {
      std::lock_guard lock(mu_);
      hwnd_ = hwnd;
      // Either Quit finds hwnd_ set and posts, or it set quit_ first and the post happens here;
      // the lock leaves no gap between the two. The message waits in the queue, so on_ready still
      // runs before the loop ends.
      if (quit_) PostMessageW(hwnd, kQuit, 0, 0);
    }
    addIcon();
    if (on_ready) on_ready();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    NOTIFYICONDATAW nid = base();
    Shell_NotifyIconW(NIM_DELETE, &nid);
    {
      std::lock_guard lock(mu_);
      // From here Quit and modifyLocked see null and leave the window alone, before it is
      // destroyed.
      hwnd_ = nullptr;
    }
    DestroyWindow(hwnd);
    for (HICON i : icons_) DestroyIcon(i);
  }

  void Quit() override {
    std::lock_guard lock(mu_);
    quit_ = true;
    if (hwnd_ != nullptr) PostMessageW(hwnd_, kQuit, 0, 0);
  }

  void SetIcon(Icon icon) override {
    std::lock_guard lock(mu_);
    on_ = icon == Icon::kOn;
    modifyLocked();
  }
  void SetTooltip(const std::string& text) override {
    std::lock_guard lock(mu_);
    tip_ = win::Wide(text);
    modifyLocked();
  }
  void OnClick(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    click_ = std::move(fn);
  }
  ItemId AddItem(const std::string& title, std::function<void()> on_click) override {
    std::lock_guard lock(mu_);
    items_.push_back({win::Wide(title), std::move(on_click)});
    return static_cast<ItemId>(items_.size() - 1);
  }
  void AddSeparator() override {
    std::lock_guard lock(mu_);
    // The missing action is what makes showMenu draw a line; the entry still uses up an id.
    items_.push_back({L"", nullptr});
  }
  void SetTitle(ItemId item, const std::string& title) override {
    std::lock_guard lock(mu_);
    if (item >= 0 && static_cast<size_t>(item) < items_.size()) items_[item].title = win::Wide(title);
  }

 private:
  struct Item {
    std::wstring title;  // empty with no action: a separator
    std::function<void()> action;
  };

  static HICON loadIcon(HINSTANCE inst, int id) {
    int size = GetSystemMetrics(SM_CXSMICON);
    HANDLE h = LoadImageW(inst, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    return h != nullptr ? static_cast<HICON>(h) : LoadIconW(nullptr, IDI_APPLICATION);
  }

  NOTIFYICONDATAW base() {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd_;
    nid.uID = 1;
    return nid;
  }

  // Builds the icon from the stored state, so the same call serves the first start and Explorer's
  // restart, and settings made before Run show up.
  void addIcon() {
    std::lock_guard lock(mu_);
    NOTIFYICONDATAW nid = fillLocked();
    nid.uFlags |= NIF_MESSAGE;
    nid.uCallbackMessage = kCallback;
    Shell_NotifyIconW(NIM_ADD, &nid);
  }

  NOTIFYICONDATAW fillLocked() {
    NOTIFYICONDATAW nid = base();
    nid.uFlags = NIF_ICON | NIF_TIP;
    nid.hIcon = icons_[on_ ? 1 : 0];
    // Cuts a long tooltip to the array's size and ends it with a null.
    lstrcpynW(nid.szTip, tip_.c_str(), ARRAYSIZE(nid.szTip));
    return nid;
  }

  void modifyLocked() {
    if (hwnd_ == nullptr) return;  // shown as set once the icon is added
    NOTIFYICONDATAW nid = fillLocked();
    Shell_NotifyIconW(NIM_MODIFY, &nid);
  }

  void showMenu(HWND hwnd) {
    HMENU menu = CreatePopupMenu();
    {
      // The menu is built afresh at each opening, so SetTitle has no live menu to update. The lock
      // ends before TrackPopupMenu, which goes on handling messages until the menu closes, and
      // their handlers may need mu_.
      std::lock_guard lock(mu_);
      for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].action) {
          AppendMenuW(menu, MF_STRING, kFirstItem + i, items_[i].title.c_str());
        } else {
          AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        }
      }
    }
    POINT at;
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if our window is
    // in front while it is open.
    SetForegroundWindow(hwnd);
    UINT cmd = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr);
    // Gives the window a message after the menu, without which the next menu may close as soon as
    // it opens.
    PostMessageW(hwnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
    // Command 1002 runs the item with index 2; a dismissed menu gives 0 and runs nothing.
    if (cmd >= kFirstItem) runItem(cmd - kFirstItem);
  }

  void runItem(size_t i) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      // Copied so that the action runs without mu_: it may call Quit or SetTitle, which lock it.
      if (i < items_.size()) fn = items_[i].action;
    }
    if (fn) fn();
  }

  void click() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      fn = click_;
    }
    if (fn) fn();
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // The last argument of CreateWindowExW arrives here. Messages that come before it is stored
      // find null below and take the default path.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<ShellTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == kCallback) {
      switch (LOWORD(lp)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
          self->click();
          break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          self->showMenu(hwnd);
          break;
      }
      return 0;
    }
    // TPM_RETURNCMD and TPM_NONOTIFY keep showMenu's choice from coming here as well; this serves
    // commands sent to the window directly.
    if (msg == WM_COMMAND && LOWORD(wp) >= kFirstItem) {
      self->runItem(LOWORD(wp) - kFirstItem);
      return 0;
    }
    if (msg == kQuit) {
      // PostQuitMessage acts on the calling thread's queue, so Quit has to come through the window
      // to reach the loop's.
      PostQuitMessage(0);
      return 0;
    }
    // The id is 0 until registered, and the WM_NULL that showMenu posts is 0 too; the second test
    // keeps such a match from adding an icon.
    if (msg == self->taskbar_created_ && msg != 0) {
      self->addIcon();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  std::mutex mu_;  // guards everything below but the icons, which the loop owns
  HWND hwnd_ = nullptr;
  bool quit_ = false;
  bool on_ = false;
  std::wstring tip_ = L"ORLIX.net";
  std::function<void()> click_;
  std::vector<Item> items_;
  HICON icons_[2] = {nullptr, nullptr};
  UINT taskbar_created_ = 0;
};

}  // namespace

std::unique_ptr<Tray> NewSystemTray(std::function<void(const std::string&)>) { return std::make_unique<ShellTray>(); }

}  // namespace orlix::tray

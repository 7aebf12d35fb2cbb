/*
 * Plays a desktop tray with a mutex, one condition variable and a queue of functions. Setters
 * record what they are told; Run takes functions off the queue on the thread that called it, and a
 * click puts one there and waits for it to finish. Snapshot and WaitFor show the recorded state to
 * other threads. Clicks are refused until on_ready has returned, and again after Quit.
 */
#include "app/tray/tray_model.h"

namespace orlix::tray {

void TrayModel::Run(std::function<void()> on_ready) {
  {
    std::lock_guard lock(mu_);
    state_.running = true;
  }
  if (on_ready) on_ready();
  std::unique_lock lock(mu_);
  ready_ = true;
  cv_.notify_all();
  for (;;) {
    cv_.wait(lock, [&] { return quit_ || !posted_.empty(); });
    // Quit alone does not break the loop while work is queued: with two clicks waiting, both run
    // first and their callers get true.
    if (posted_.empty()) break;
    auto fn = std::move(posted_.front());
    posted_.pop_front();
    // fn may call Quit, SetTitle or other methods that take mu_, which is not recursive.
    lock.unlock();
    fn();
    lock.lock();
  }
  state_.running = false;
  ended_ = true;
  cv_.notify_all();
}

void TrayModel::Quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
  cv_.notify_all();
}

void TrayModel::SetIcon(Icon icon) {
  std::lock_guard lock(mu_);
  state_.icon = icon;
  cv_.notify_all();
}

void TrayModel::SetTooltip(const std::string& text) {
  std::lock_guard lock(mu_);
  state_.tooltip = text;
  cv_.notify_all();
}

void TrayModel::OnClick(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  click_ = std::move(fn);
}

ItemId TrayModel::AddItem(const std::string& title, std::function<void()> on_click) {
  std::lock_guard lock(mu_);
  state_.items.push_back({title, false});
  actions_.push_back(std::move(on_click));
  return static_cast<ItemId>(actions_.size() - 1);
}

void TrayModel::AddSeparator() {
  std::lock_guard lock(mu_);
  state_.items.push_back({"", true});
  // Keeps actions_ in step with state_.items, so that one index serves both.
  actions_.emplace_back();
}

void TrayModel::SetTitle(ItemId item, const std::string& title) {
  std::lock_guard lock(mu_);
  if (item >= 0 && static_cast<size_t>(item) < state_.items.size()) state_.items[item].title = title;
  cv_.notify_all();
}

TrayModel::State TrayModel::Snapshot() {
  std::lock_guard lock(mu_);
  return state_;
}

bool TrayModel::WaitReady() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ready_ || ended_; });
  return ready_;
}

void TrayModel::WaitEnded() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ended_; });
}

bool TrayModel::post(std::function<void()> fn) {
  auto done = std::make_shared<bool>(false);
  std::unique_lock lock(mu_);
  if (!ready_ || quit_) return false;
  posted_.push_back([this, fn = std::move(fn), done] {
    fn();
    std::lock_guard l(mu_);
    *done = true;
    cv_.notify_all();
  });
  cv_.notify_all();
  // Waiting releases mu_ for the loop to run fn. A call from the loop's own thread would wait for
  // itself.
  cv_.wait(lock, [&] { return *done || ended_; });
  return *done;
}

bool TrayModel::Click() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    fn = click_;
  }
  return fn && post(fn);
}

bool TrayModel::ClickItem(const std::string& title) {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < state_.items.size(); ++i) {
      // No break here: of two items with the same title, the later one's action is taken.
      if (!state_.items[i].separator && state_.items[i].title == title) fn = actions_[i];
    }
  }
  return fn && post(fn);
}

bool TrayModel::WaitFor(const std::function<bool(const State&)>& pred, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // pred runs with mu_ held, so it must not call the model's methods.
  return cv_.wait_for(lock, limit, [&] { return pred(state_); });
}

}  // namespace orlix::tray

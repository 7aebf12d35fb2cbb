// The desktop's small tools: links, the clipboard, file dialogs and the
// settings files, local state, and the market relay.
#include "app/app/args.h"
#include "app/app/core.h"
#include "app/app/discord.h"
#include "app/app/links.h"
#include "app/market/market.h"
#include "common/fs.h"

namespace orlix::app {
namespace {

// Shared by the export and import dialogs, so that a file saved through one is offered by the
// other.
const shell::FileFilter kSettingsFilter{"Настройки ORLIX.net (*.json)", "*.json"};

Error NoWindow() { return Error("the window is not open"); }

}  // namespace

// The Telegram check goes in as a callable, which leaves it to openTarget whether to ask the
// system at all. With no target nothing is opened, and the caller is not told.
void App::Core::OpenURL(const std::string& url) {
  auto target = openTarget(url, [] { return system::tgInstalled(); }, options.endpoints.telegramLinkHosts);
  if (target) system::shellOpen(*target);
}

void App::Core::OpenInBrowser(const std::string& url) {
  if (auto target = browserTarget(url)) system::shellOpen(*target);
}

// The clipboard is reached through the window, so copying fails with NoWindow while there is none.
Result<void> App::Core::CopyText(const std::string& text) {
  auto* w = window();
  if (w == nullptr) return Fail(NoWindow());
  return w->SetClipboard(text);
}

Result<std::string> App::Core::PickExe() {
  auto* w = window();
  if (w == nullptr) return Fail(NoWindow());
  return w->OpenFile({"Программа для раздельного туннелирования", "", {{"Программы (*.exe)", "*.exe"}}});
}

Result<std::string> App::Core::ExportSettings(const std::string& text) {
  auto* w = window();
  if (w == nullptr) return Fail(NoWindow());
  auto path = w->SaveFile({"Сохранить настройки", "orlix-settings.json", {kSettingsFilter}});
  if (!path) return Fail(path.error());
  // An empty path counts as success: nothing is written, and the caller gets an empty string,
  // which it can tell from both an error and the path of a saved file.
  if (path->empty()) return std::string();
  if (auto r = fs::WriteFileAtomic(fs::FromUtf8(*path), text); !r) return Fail(r.error());
  return *path;
}

Result<std::string> App::Core::ImportSettings() {
  auto* w = window();
  if (w == nullptr) return Fail(NoWindow());
  auto path = w->OpenFile({"Загрузить настройки", "", {kSettingsFilter}});
  if (!path) return Fail(path.error());
  if (path->empty()) return std::string();
  return fs::ReadFile(fs::FromUtf8(*path), kLongText);
}

Result<void> App::Core::SaveSettings(const std::string& text) { return system::saveSettings(text); }

Result<void> App::Core::SetAutostart(bool on) { return system::setAutostart(on); }

Result<void> App::Core::RestartDiscord() { return restartDiscord(); }

std::vector<system::AppEntry> App::Core::InstalledApps() { return system::installedApps(); }

// Needs a session: when sess() fails, its error is returned before the market is asked. CasinoSpin
// and CatShop keep the same order.
Result<json::Value> App::Core::CasinoState() {
  auto s = sess();
  if (!s) return Fail(s.error());
  return market::CasinoState(*api, *s);
}

Result<json::Value> App::Core::CasinoSpin(int64_t stake) {
  auto s = sess();
  if (!s) return Fail(s.error());
  return market::CasinoSpin(*api, *s, stake);
}

// Unlike the casino and the shop, this call takes no session, so it does not fail for want of one.
Result<json::Value> App::Core::CatMarket() { return market::CatMarket(*api); }

Result<json::Value> App::Core::CatShop(const std::string& action, const std::optional<std::string>& skin,
                                       const std::optional<std::string>& box, std::optional<int64_t> hours) {
  auto s = sess();
  if (!s) return Fail(s.error());
  return market::CatShop(*api, *s, action, skin, box, hours);
}

// The Pictures object is made anew for each call, over the cat-art directory in the app's data.
Result<std::string> App::Core::CatArt(const std::string& id, const std::string& pictureVersion) {
  return market::Pictures(system::appDataDir() / "cat-art").CatArt(*api, id, pictureVersion);
}

}  // namespace orlix::app

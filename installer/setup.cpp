/*
 * Answers the page's calls by method name and reports progress through the attached window. Call
 * requires an array of arguments and dispatches; the private methods check the contents. dir_ and
 * window_ are copied out under mu_, so the lock is not held during dialogs, installs or window
 * calls. Install and uninstall share run_mu_, and busy_ tells MayClose that one is running.
 */
#include "installer/setup.h"

#include "common/strings.h"
#include "installer/folder.h"
#include "installer/names.h"

namespace orlix::installer {
namespace {

constexpr auto kQuitAfterLaunch = std::chrono::milliseconds(400);
constexpr char kFolderDialogTitle[] = "Папка для ORLIX.net";

shell::Answer Nothing() { return json::Value(); }

shell::Answer BadArguments(std::string_view method) {
  return std::unexpected(std::string(method) + ": bad arguments");
}

// Marks an install or uninstall as running for as long as it lives.
class Busy {
 public:
  explicit Busy(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~Busy() { flag_ = false; }

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

Setup::Setup(Machine& machine, Modes& modes, Clock& clock, const Switches& switches, std::string dir)
    : machine_(machine), modes_(modes), clock_(clock), switches_(switches), dir_(std::move(dir)) {}

void Setup::Attach(shell::Context* window) {
  std::lock_guard lock(mu_);
  window_ = window;
}

std::string Setup::Dir() const {
  std::lock_guard lock(mu_);
  return dir_;
}

shell::Context* Setup::window() const {
  std::lock_guard lock(mu_);
  return window_;
}

void Setup::emit(const Step& step) {
  json::Value data = {{"id", step.id}, {"state", step.state}, {"detail", step.detail}, {"pct", step.pct}};
  // Without a window the step is dropped and the work carries on.
  if (auto* w = window()) w->Emit("step", data);
}

shell::Answer Setup::Call(std::string_view method, const json::Value& args) {
  if (!args.is_array()) return BadArguments(method);
  if (method == "Info") return info();
  if (method == "ChooseDir") return chooseDir();
  if (method == "Install") return install(args);
  if (method == "Uninstall") return uninstall(args);
  if (method == "Launch") return launch();
  if (method == "OpenURL") return openUrl(args);
  if (method == "Quit" || method == "Minimize") {
    if (auto* w = window()) method == "Quit" ? w->Quit() : w->Minimise();
    return Nothing();
  }
  return std::unexpected("no method " + std::string(method));
}

shell::Answer Setup::info() {
  std::string installed = machine_.InstalledVersion();
  return json::Value{{"mode", ModeOf(switches_.uninstall, installed)},
                     {"version", kVersion},
                     {"installed", installed},
                     {"dir", Dir()}};
}

shell::Answer Setup::chooseDir() {
  const std::string current = Dir();
  auto chosen = machine_.ChooseFolder(kFolderDialogTitle, ParentDir(current));
  // A failed dialog and a cancelled one look the same to the page: it gets the current folder
  // back.
  if (!chosen || chosen->empty()) return current;
  std::lock_guard lock(mu_);
  // Picking "D:\Apps" gives "D:\Apps\ORLIX.net", while "D:\Apps\orlix.net" stays as picked.
  dir_ = ChosenDir(*chosen);
  return dir_;
}

shell::Answer Setup::install(const json::Value& args) {
  bool desktop = false;
  if (args.size() != 1 || !args[0].is_object()) return BadArguments("Install");
  // The key may be missing, which means no desktop choice was made and counts as false; a value
  // that is not a boolean is refused.
  if (auto d = args[0].find("desktop"); d != args[0].end()) {
    if (!d->is_boolean()) return BadArguments("Install");
    desktop = d->get<bool>();
  }
  // A second call is turned away at once instead of waiting. It returns before Busy is made, so it
  // cannot clear the flag of the run in progress.
  std::unique_lock run(run_mu_, std::try_to_lock);
  if (!run) return std::unexpected("setup: already running");
  Busy busy(busy_);
  auto r = modes_.Install(Dir(), desktop, [this](const Step& s) { emit(s); });
  if (!r) return std::unexpected(r.error().Text());
  return Nothing();
}

shell::Answer Setup::uninstall(const json::Value& args) {
  if (args.size() != 1 || !args[0].is_boolean()) return BadArguments("Uninstall");
  std::unique_lock run(run_mu_, std::try_to_lock);
  if (!run) return std::unexpected("setup: already running");
  Busy busy(busy_);
  std::string dir = machine_.InstalledDir();
  // The registered folder wins over the one held here, which serves only when none is registered.
  if (dir.empty()) dir = Dir();
  // Nothing comes back from this call, so the page learns how the phases went from the step events
  // alone.
  modes_.Uninstall(dir, args[0].get<bool>(), [this](const Step& s) { emit(s); });
  return Nothing();
}

shell::Answer Setup::launch() {
  machine_.LaunchAsUser(Dir());
  // Blocks the calling thread for 400 ms before the window is told to quit.
  clock_.Sleep(kQuitAfterLaunch);
  if (auto* w = window()) w->Quit();
  return Nothing();
}

shell::Answer Setup::openUrl(const json::Value& args) {
  if (args.size() != 1 || !args[0].is_string()) return BadArguments("OpenURL");
  const std::string url = args[0].get<std::string>();
  // Other schemes are ignored without an error, so the page sees success either way. The test is
  // case-sensitive.
  if (url.starts_with("https://")) machine_.OpenURL(url);
  return Nothing();
}

}  // namespace orlix::installer

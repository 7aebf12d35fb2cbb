#pragma once
// What the tests of App put around it: a home folder of their own with the
// desktop's settings service and link handlers, the fake backend on two API
// hosts, a window that records what it was asked, and the App itself.

#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/api/backend_fixture.h"
#include "app/app/app.h"
#include "app/shell/shell.h"
#include "common/json.h"
#include "testing/backend/fake_backend.h"

namespace orlix::app::testing {

// The window double: window calls and page events are recorded, dialogs
// answer what the test queued (an empty path is a cancel), the clipboard
// keeps its text.
class RecordingWindow final : public shell::Context {
 public:
  void Show() override { record("Show"); }
  void Minimise() override { record("Minimise"); }
  void ToggleMaximise() override { record("ToggleMaximise"); }
  bool IsMaximised() override { return false; }
  void Quit() override { record("Quit"); }
  void Emit(std::string_view name, const json::Value& data) override {
    record("Emit " + std::string(name) + " " + json::Dump(data));
  }
  Result<std::string> OpenFile(const shell::FileDialog& d) override { return dialog(d); }
  Result<std::string> SaveFile(const shell::FileDialog& d) override { return dialog(d); }
  Result<void> SetClipboard(std::string_view text) override {
    std::lock_guard lock(mu_);
    clipboard_ = std::string(text);
    return {};
  }

  void QueueDialogAnswer(Result<std::string> answer);
  std::vector<std::string> Calls();
  std::vector<shell::FileDialog> Dialogs();
  std::string Clipboard();

 private:
  void record(std::string call);
  Result<std::string> dialog(const shell::FileDialog& d);

  std::mutex mu_;
  std::vector<std::string> calls_;
  std::deque<Result<std::string>> answers_;
  std::vector<shell::FileDialog> dialogs_;
  std::string clipboard_;
};

// The process's desktop for the tests: set up once, before the first test,
// since the code under test reads the environment on many threads.
class Desktop {
 public:
  static Desktop& Get();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dataDir() const;     // the app's data folder
  std::filesystem::path desktopDir() const;  // where reports go
  // Every target the desktop was asked to open, in order.
  std::vector<std::string> Opened();
  // Waits (up to 10 s) until `target` was opened; the list of all opened.
  bool WaitOpened(const std::string& target);
  void ClearOpened();
  // Whether a program is registered for "tg" links.
  void SetTelegramInstalled(bool on);
  // The system proxy as the desktop's settings have it: ours, or set by
  // someone else to `other`, or off.
  bool ProxyIsOurs();
  void SetForeignProxy(const std::string& address);
  void SetOurProxy();
  void ClearProxy();
  // Removes the app's files (session, settings, logs, picture cache).
  void ResetAppData();
  // Ends what the desktop started and removes its folder.
  void Close();

 private:
  Desktop();
  // Where the stand-in handlers write what they were given.
  std::filesystem::path recordFile() const;
  std::filesystem::path root_;
  struct Platform;
  std::shared_ptr<Platform> platform_;
};

// The backend of the tests on the two API hosts of api::Backend.
struct World {
  api::Backend hosts;
  orlix::testing::FakeBackend backend;
  RecordingWindow window;

  World();
  // An App on the fake backend and the service of `pipe`; started in the
  // recording window unless told otherwise.
  std::unique_ptr<App> MakeApp(const std::string& pipe, bool start = true, Endpoints endpoints = {});
  Options AppOptions(const std::string& pipe, Endpoints endpoints = {});
  // Calls `method` and returns the answer; the test fails on a rejection.
  json::Value Ok(App& app, std::string_view method, json::Value args = json::Value::array());
  // Calls `method` and returns the rejection text; the test fails on success.
  std::string Rejected(App& app, std::string_view method, json::Value args = json::Value::array());
  // Every text the page was given: answers and rejections, as JSON.
  std::string PageSaw();

  std::mutex mu;
  std::string pageSaw;
};

// A pipe name no service listens on.
std::string NoServicePipe();

// Connect options of the page: the mode, all else off.
json::Value ConnectOptions(const std::string& mode = "proxy");

// Polls `done` every 10 ms for up to 10 s.
bool Eventually(const std::function<bool()>& done);

// A stand-in of the service on a pipe of its own, for what the real one
// cannot show: it answers each method from a table, and holds a call of a
// method until the test lets it go.
class StandInService {
 public:
  StandInService();
  ~StandInService();
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  const std::string& pipe() const { return pipe_; }
  void Answer(const std::string& method, json::Value result);
  // The next calls of `method` wait until Release.
  void Hold(const std::string& method);
  void Release(const std::string& method);
  // True while a call of `method` waits.
  bool Holding(const std::string& method);
  // The methods called so far, in order of arrival.
  std::vector<std::string> Calls();
  // The params of the last call of `method` (null when none came).
  json::Value LastParams(const std::string& method);

 private:
  struct State;
  std::string pipe_;
  std::shared_ptr<State> state_;
};

}  // namespace orlix::app::testing

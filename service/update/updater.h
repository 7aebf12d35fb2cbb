#pragma once
// The self-updater: finds the newest published installer, downloads it into
// a folder only the system can touch, checks its SHA-256 against the
// published digest and hands over to it in quiet mode.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/net/http_client.h"
#include "service/ipc/records.h"
#include "service/components/components.h"
#include "service/update/release.h"
#include "service/update/settings.h"

namespace orlix::update {

using State = ipc::UpdateState;

// What the updater reaches the outside through; tests replace parts of it.
struct Environment {
  Settings settings;
  // Null means the real clock.
  Clock* clock = nullptr;
  // Resolver and trusted roots of both HTTP clients; their time-outs are
  // the updater's own.
  net::ClientOptions http;
};

class Updater final : public server::Updater {
 public:
  using IdleFunc = std::function<bool()>;
  using RunFunc = std::function<Result<void>(const std::string& program, const std::vector<std::string>& args)>;

  static std::unique_ptr<Updater> New(std::string current, std::filesystem::path data_dir, IdleFunc idle,
                                      Environment env = {});

  const std::string Current;
  const std::filesystem::path DataDir;
  // Whether an automatic install may run now; absent means always.
  const IdleFunc Idle;
  // Starts the installer; runDetached unless a test says otherwise.
  RunFunc Run;

  struct CheckResult {
    ipc::UpdateState state;
    std::optional<Error> error;
  };

  ipc::UpdateState State() override;
  void SetAuto(bool on) override;
  // One check; the error is also visible in the state.
  CheckResult CheckNow();
  ipc::UpdateState Check() override { return CheckNow().state; }
  void Loop(std::stop_token stop) override;
  Result<void> Download() override;
  Result<void> Install(bool automatic) override;
  // Waits up to 5 h 59 min for an idle moment and installs then.
  void installWhenIdle(std::stop_token stop);

  // The installer's path in the download folder.
  std::filesystem::path InstallerPath(const std::string& version) const;

 private:
  Updater(std::string current, std::filesystem::path data_dir, IdleFunc idle, Environment env);
  Result<std::optional<Release>> latest();
  Result<std::filesystem::path> fetch(const Release& rel);
  std::string userAgent() const { return "ORLIX.net-Windows/" + Current; }

  Settings settings_;
  RealClock real_clock_;
  Clock& clock_;
  net::ClientOptions http_options_;
  net::Client httpc_;

  std::mutex mu_;
  ipc::UpdateState st_;
  std::optional<Release> rel_;
  std::filesystem::path file_;
  bool busy_ = false;
};

// Checks that the file's SHA-256 (lower-case hex) is `digest`.
Result<void> verifyFile(const std::filesystem::path& path, const std::string& digest);

}  // namespace orlix::update

/*
 * Adapts Runner to the interface the server uses for the Discord bypass, fixing the log file and
 * media domain to their defaults. Calls pass straight through; the only conversion is the runner's
 * state pair into a RunState.
 */
#include "service/zapret/component.h"

#include "service/zapret/args.h"
#include "service/zapret/runner.h"

namespace orlix::zapret {

namespace {

class DiscordComponent final : public server::DiscordRunner {
 public:
  DiscordComponent(const std::filesystem::path& dir, Clock& clock)
      : runner_({.Dir = dir, .LogFile = DefaultLogFile(), .MediaDomain = kDefaultMediaDomain}, clock) {}

  Result<void> Start() override { return runner_.Start(); }
  void Stop() override { runner_.Stop(); }
  RunState State() override {
    auto [state, err] = runner_.State();
    return {state, err};
  }

 private:
  Runner runner_;
};

}  // namespace

std::unique_ptr<server::DiscordRunner> NewDiscordRunner(const std::filesystem::path& dir, Clock& clock) {
  return std::make_unique<DiscordComponent>(dir, clock);
}

}  // namespace orlix::zapret

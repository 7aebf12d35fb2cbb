#pragma once
// A private D-Bus session bus whose settings service keeps its database in a
// folder of the test's own, so desktop settings can be written for real.

#include <filesystem>
#include <string>

namespace orlix::systemtest {

class SessionBus {
 public:
  // `config_home` becomes the bus's (and so the settings service's)
  // XDG_CONFIG_HOME.
  explicit SessionBus(const std::filesystem::path& config_home);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  int pid_ = -1;
};

}  // namespace orlix::systemtest

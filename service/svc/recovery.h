#pragma once
// The Windows recovery actions where the service manager has one restart
// delay only (systemd before 254): a restart 2 s after the first failure,
// 5 s after the second, 15 s after the third and each later one, the count
// starting again after an hour without a failure. The manager waits its own
// delay; the service waits the rest before it starts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orlix::svc {

// The unit's RestartSec.
inline constexpr std::chrono::seconds kManagerRestartDelay{2};

// What the runtime folder keeps across restarts ("recovery"): whether a run
// is going on, and the failures counted so far with the time of the last.
struct RecoveryRecord {
  bool running = false;
  int failures = 0;
  int64_t last_failure = 0;  // seconds since 1970
};

std::string FormatRecovery(const RecoveryRecord& r);
// None for a text that is not a record.
std::optional<RecoveryRecord> ParseRecovery(std::string_view text);

// The record of a run that starts now: a record still "running" means the
// last run ended without an orderly stop, a failure.
RecoveryRecord StartRun(const std::optional<RecoveryRecord>& before, int64_t now);

// How long a start waits on top of the manager's delay.
std::chrono::seconds ExtraRestartDelay(const RecoveryRecord& started, const std::optional<RecoveryRecord>& before);

}  // namespace orlix::svc

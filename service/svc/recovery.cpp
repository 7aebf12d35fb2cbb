/*
 * Derives the new run's record and its waiting time from the record the previous run left, without
 * reading a clock or a file itself. A caller parses the old text, passes it with the time to
 * StartRun, and gives both records to ExtraRestartDelay: the new one holds the count, the old one
 * tells whether there was a failure at all.
 */
#include "service/svc/recovery.h"

#include <charconv>

#include "common/format.h"

namespace orlix::svc {

namespace {

constexpr int64_t kResetPeriod = 3600;

std::chrono::seconds RecoveryDelay(int failures) {
  if (failures <= 1) return std::chrono::seconds(2);
  if (failures == 2) return std::chrono::seconds(5);
  return std::chrono::seconds(15);
}

template <class T>
bool ParseNumber(std::string_view& text, T& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A number too large for its type ends here too, as from_chars reports it as an error.
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

std::string FormatRecovery(const RecoveryRecord& r) {
  return Sprintf("%d %d %d\n", r.running ? 1 : 0, r.failures, r.last_failure);
}

std::optional<RecoveryRecord> ParseRecovery(std::string_view text) {
  int running = 0;
  RecoveryRecord r;
  if (!ParseNumber(text, running) || !ParseNumber(text, r.failures) || !ParseNumber(text, r.last_failure))
    return std::nullopt;
  // Exactly the newline that FormatRecovery writes must be left, so a cut-off record or a fourth
  // number is refused.
  if (text != "\n" || (running != 0 && running != 1) || r.failures < 0 || r.last_failure < 0) return std::nullopt;
  r.running = running == 1;
  return r;
}

RecoveryRecord StartRun(const std::optional<RecoveryRecord>& before, int64_t now) {
  RecoveryRecord r;
  r.running = true;
  if (!before) return r;
  // An orderly stop keeps the count, so a failure soon after the next start continues it.
  r.failures = before->failures;
  r.last_failure = before->last_failure;
  if (!before->running) return r;
  // A negative age means the clock went back and counts as not recent.
  bool recent = r.failures > 0 && now - r.last_failure >= 0 && now - r.last_failure < kResetPeriod;
  r.failures = recent ? r.failures + 1 : 1;
  r.last_failure = now;
  return r;
}

std::chrono::seconds ExtraRestartDelay(const RecoveryRecord& started, const std::optional<RecoveryRecord>& before) {
  if (!before || !before->running) return std::chrono::seconds(0);
  return RecoveryDelay(started.failures) - kManagerRestartDelay;
}

}  // namespace orlix::svc

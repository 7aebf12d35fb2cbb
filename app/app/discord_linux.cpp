/*
 * Ends the user's running Discord processes, waits a moment and starts the launcher found on PATH.
 * Processes are found by reading /proc, matching both the name and the owner. The launcher is
 * spawned detached from the app, in a session of its own and without the app's open files, while a
 * background thread waits for its exit.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app/discord.h"
#include "common/detached.h"
#include "common/format.h"
#include "common/strings.h"

extern char** environ;

namespace orlix::app {
namespace {

// Discord's own program on Linux, as the process list names it.
constexpr const char* kProcessName = "Discord";
// Its launcher, which starts a new instance (or updates one first).
constexpr const char* kLauncher = "discord";

// The first number after "Uid:" is the real user id: "Uid: 1000 1000 1000 1000" matches when
// getuid() is 1000. A process that has ended meanwhile has no readable status and counts as not
// ours.
bool OwnedByUs(const std::filesystem::path& proc) {
  std::ifstream status(proc / "status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    auto fields = Fields(std::string_view(line).substr(4));
    return !fields.empty() && fields[0] == std::to_string(::getuid());
  }
  return false;
}

void KillDiscord() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Only all-digit names in /proc are processes; this skips entries such as "self" and keeps
    // std::stoi below from meeting other text.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm;
    std::getline(std::ifstream(entry.path() / "comm"), comm);
    if (comm == kProcessName && OwnedByUs(entry.path())) ::kill(std::stoi(pid), SIGKILL);
  }
}

std::optional<std::filesystem::path> FindOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty entries, which a shell would take as the current directory, are skipped:
    // "/usr/bin::/opt/bin" tries two directories.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / program;
      // X_OK also holds for a directory that may be entered, hence the check for a regular file.
      if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

Result<void> restartDiscord() {
  KillDiscord();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto launcher = FindOnPath(kLauncher);
  if (!launcher) return Fail("Discord не найден");

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the app's end does not end Discord.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Standard input, output and error stay open; descriptors from 3 up are closed in the child.
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  std::string program = launcher->string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &files, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and need not set errno.
  if (rc != 0) return Fail(Error(Sprintf("start %s: %s", program, std::strerror(rc)), rc));
  // Without a wait the ended launcher would stay a zombie while the app runs; waiting on this
  // thread would block the caller.
  RunDetached([pid] { ::waitpid(pid, nullptr, 0); });
  return {};
}

}  // namespace orlix::app

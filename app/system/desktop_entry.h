#pragma once
// Desktop entry files (the XDG ".desktop" format): the keys the app reads
// from installed programs, the Exec line split as launchers split it, and the
// autostart entry the app writes for itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::system {

struct DesktopEntry {
  std::string type;
  std::string name;
  std::string exec;  // with the string escapes undone, quoting kept
  bool hidden = false;
  bool no_display = false;
  // Flatpak's exported entries name the application they run.
  std::string flatpak;
};

// The "Desktop Entry" group of a file; none when the group is missing.
std::optional<DesktopEntry> ParseDesktopEntry(std::string_view text);

// The arguments of an Exec value: blanks separate them, double quotes group
// them with backslash escapes inside. None when a quote is left open.
std::optional<std::vector<std::string>> SplitExec(std::string_view exec);

// One argument as an Exec value holds it, before the file's string escapes.
std::string QuoteExecArg(std::string_view arg);
// The value text as the file stores it: backslashes and line breaks escaped.
std::string EscapeValue(std::string_view value);

// The per-user autostart entry that starts `program` with "--tray" while
// `program` is there.
std::string AutostartEntry(std::string_view program);

// The program an Exec line starts: the first argument after an "env" prefix
// and its variable assignments. For "flatpak run" the command and the
// application id are given too.
struct ExecProgram {
  std::string program;
  std::string flatpak_app;
  std::string flatpak_command;  // from --command=, empty when not given
};
std::optional<ExecProgram> ProgramOfExec(const std::vector<std::string>& args);

// The "command" of a flatpak application's metadata file.
std::optional<std::string> FlatpakMetadataCommand(std::string_view metadata);

}  // namespace orlix::system

/*
 * Turns desktop entry text into fields and arguments, and a program path back into entry text.
 * Reading undoes two layers in turn: ParseDesktopEntry removes the string escapes of a value, then
 * SplitExec removes the quoting of the command line, and ProgramOfExec picks the program from the
 * arguments. AutostartEntry applies the same layers the other way round. The functions share no
 * state, and the readers report unusable input as an empty optional.
 */
#include "app/system/desktop_entry.h"

#include "common/strings.h"

namespace orlix::system {
namespace {

// The string escapes of a value: \s \n \t \r \\.
std::string UnescapeValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash with nothing after it is kept; the length check also keeps the read of the next
    // character inside the value.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash, so a \$ inside a quoted Exec argument is still
      // there for SplitExec to undo.
      default: out += '\\', out += v[i]; break;
    }
  }
  return out;
}

bool IsTrue(std::string_view v) { return TrimSpace(v) == "true"; }

// Calls `fn(key, value)` for each entry line of `group`; false when the
// group is missing.
template <class Fn>
bool ForEachKey(std::string_view text, std::string_view group, Fn fn) {
  bool in_group = false, found = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // On a last line without a line break, substr(0, npos) has already taken the whole rest, and
    // the empty remainder ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = TrimSpace(line);
    if (t.empty() || t.front() == '#') continue;
    if (t.front() == '[') {
      // The header of another group turns this off again, so keys of later groups do not leak into
      // the wanted one.
      in_group = t.size() >= 2 && t.back() == ']' && t.substr(1, t.size() - 2) == group;
      found = found || in_group;
      continue;
    }
    if (!in_group) continue;
    // The first equals sign splits the line, so Exec=env A=b app gives the value env A=b app.
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    fn(TrimSpace(t.substr(0, eq)), TrimSpace(t.substr(eq + 1)));
  }
  return found;
}

bool NeedsQuoting(std::string_view arg) {
  if (arg.empty()) return true;
  return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

}  // namespace

std::optional<DesktopEntry> ParseDesktopEntry(std::string_view text) {
  DesktopEntry e;
  bool found = ForEachKey(text, "Desktop Entry", [&](std::string_view key, std::string_view value) {
    if (key == "Type") e.type = UnescapeValue(value);
    else if (key == "Name") e.name = UnescapeValue(value);
    else if (key == "Exec") e.exec = UnescapeValue(value);
    else if (key == "Hidden") e.hidden = IsTrue(value);
    else if (key == "NoDisplay") e.no_display = IsTrue(value);
    else if (key == "X-Flatpak") e.flatpak = UnescapeValue(value);
  });
  if (!found) return std::nullopt;
  return e;
}

std::optional<std::vector<std::string>> SplitExec(std::string_view exec) {
  std::vector<std::string> args;
  std::string cur;
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() &&
                 std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        cur += exec[++i];
      } else {
        cur += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      // A moved-from string has an unspecified value, so it is cleared before the next argument is
      // collected.
      if (in_arg) args.push_back(std::move(cur)), cur.clear();
      in_arg = false;
    } else if (c == '"') {
      // Setting in_arg here lets "" produce an empty argument. A quote in the middle of a word
      // joins: a"b c"d becomes ab cd.
      quoted = in_arg = true;
    } else {
      cur += c;
      in_arg = true;
    }
  }
  if (quoted) return std::nullopt;
  if (in_arg) args.push_back(std::move(cur));
  return args;
}

std::string QuoteExecArg(std::string_view arg) {
  std::string out;
  bool quote = NeedsQuoting(arg);
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";  // a lone percent sign would be a field code
      continue;
    }
    if (quote && std::string_view("\"`$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string EscapeValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string AutostartEntry(std::string_view program) {
  // Quoting comes before escaping, the reverse of reading: a $ in the path becomes \$ in
  // QuoteExecArg and \\$ in the file. TryExec holds a bare path, so it is escaped but not quoted.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=ORLIX.net\n"
         "Exec=" + EscapeValue(QuoteExecArg(program) + " --tray") + "\n"
         // Once the program is removed, the session skips the entry.
         "TryExec=" + EscapeValue(program) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<ExecProgram> ProgramOfExec(const std::vector<std::string>& args) {
  size_t i = 0;
  auto base = [](std::string_view p) {
    size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
  };
  if (i < args.size() && base(args[i]) == "env") {
    ++i;
    while (i < args.size() && args[i].find('=') != std::string::npos && args[i].front() != '=') ++i;
  }
  if (i >= args.size() || args[i].empty()) return std::nullopt;
  ExecProgram p{args[i], "", ""};
  if (base(p.program) == "flatpak" && i + 1 < args.size() && args[i + 1] == "run") {
    // Options before the application id are skipped. The first argument without a dash is the id,
    // and whatever follows it belongs to the application.
    for (size_t j = i + 2; j < args.size(); ++j) {
      std::string_view a = args[j];
      if (a.starts_with("--command=")) {
        p.flatpak_command = a.substr(10);
      } else if (!a.starts_with("-")) {
        p.flatpak_app = a;
        break;
      }
    }
    if (p.flatpak_app.empty()) return std::nullopt;
  }
  return p;
}

std::optional<std::string> FlatpakMetadataCommand(std::string_view metadata) {
  std::optional<std::string> command;
  ForEachKey(metadata, "Application", [&](std::string_view key, std::string_view value) {
    if (key == "command" && !value.empty()) command = std::string(value);
  });
  return command;
}

}  // namespace orlix::system

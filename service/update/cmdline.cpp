#include "service/update/sys.h"

namespace orlix::update {
namespace {

// The rules of CommandLineToArgvW: backslashes are literal unless they come
// before a double quote, where each pair becomes one backslash.
void AppendQuoted(std::string& out, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    out += arg;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string out;
  AppendQuoted(out, program);
  for (const auto& a : args) {
    out += ' ';
    AppendQuoted(out, a);
  }
  return out;
}

}  // namespace orlix::update

#include "service/svc/unit.h"

#include "common/format.h"

namespace orlix::svc {

namespace {

constexpr std::string_view kProgramMark = "@PROGRAM@";

// systemd splits the command line at blanks, expands "%" specifiers and "$"
// variables and undoes backslash escapes; quotes group words. A path free of
// all of these but blanks is written as it is, quoted when it has a blank.
bool Nameable(std::string_view program) {
  if (program.empty() || program.front() != '/') return false;
  for (unsigned char c : program) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '%' || c == '$') return false;
  }
  return true;
}

}  // namespace

Result<std::string> UnitFile(std::string_view program) {
  if (!Nameable(program)) return Fail(Errorf("unit: program path %q cannot be named in a unit file", program));
  std::string command(program);
  if (command.find(' ') != std::string::npos) command = "\"" + command + "\"";
  std::string text(UnitTemplate());
  size_t at = text.find(kProgramMark);
  while (at != std::string::npos) {
    text.replace(at, kProgramMark.size(), command);
    at = text.find(kProgramMark, at + command.size());
  }
  return text;
}

}  // namespace orlix::svc

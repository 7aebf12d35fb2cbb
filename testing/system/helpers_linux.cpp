/*
 * Reads and changes the environment through the C library and finds the child program beside the
 * test.
 */
#include <cstdlib>

#include "testing/system/helpers.h"
#include "testing/spine/spine.h"

namespace orlix::systemtest {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // An unset variable gives nullopt, a set but empty one "", so a restore can tell them apart.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

std::filesystem::path SystemChildExe() { return spine::TestProgramDir() / "system_child"; }

}  // namespace orlix::systemtest
